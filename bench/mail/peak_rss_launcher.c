/* mail-bench-launch PROGRAM ARGS...: runs one program and prints its peak resident memory in
 * kB (ru_maxrss) on standard output; exits with the program's status. A small launcher keeps
 * the benchmark's own memory out of the child's figure, since Linux carries the pre-exec
 * high-water mark into ru_maxrss. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    pid_t pid = fork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid)
        return 2;
    printf("%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
