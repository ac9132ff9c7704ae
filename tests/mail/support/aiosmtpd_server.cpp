/*
 * Launches a Python SMTP server as a child process, learns its port from the first line it prints,
 * and ends the process when the object goes away. The constructor blocks until that line arrives
 * or startup fails, so either a port or an error text is set once it returns. The child's id and
 * the read end of its output pipe stay at -1 until acquired, which lets the destructor clean up
 * after a partial start.
 */
#include "tests/mail/support/aiosmtpd_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace mailtest {
namespace {

constexpr char kPython[] = "/usr/bin/python3";
constexpr int kStartTimeoutMs = 15000;

// Waits (bounded) for the child to end; true when it has.
bool Reap(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // WNOHANG keeps the deadline in force. A negative result also counts as ended, as when no
        // such child is left to wait for.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || done < 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

bool AiosmtpdAvailable() {
    return std::system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") == 0;
}

AiosmtpdServer::AiosmtpdServer(const AiosmtpdOptions& o) {
    std::vector<std::string> args = {kPython,        MAIL_TEST_SERVER_SCRIPT,
                                     "--mode",       o.mode,
                                     "--mechanisms", o.mechanisms,
                                     "--user",       o.user,
                                     "--password",   o.password,
                                     "--realm",      o.realm,
                                     "--outdir",     o.outdir};
    if (!o.cert.empty())
        args.insert(args.end(), {"--cert", o.cert, "--key", o.key});
    std::vector<char*> argv;
    // These pointers refer to the strings inside args, so args must not change from here until the
    // spawn.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on stdout loses the close-on-exec flag, so the child keeps just that copy of
    // the write end.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int rc = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
    // The parent's own write end must go too, or the read below would not see end of file when the
    // child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    output_ = pipeFds[0];
    if (rc != 0) {
        pid_ = -1;
        error_ = "python3 could not be started";
        return;
    }
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // One deadline covers all reads, since the line may come in pieces, such as "PORT 25" and then
    // "25\n".
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{output_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            error_ = "the server did not report its port";
            return;
        }
        char buffer[128];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0) {
            error_ = "the server ended before listening";
            return;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // For "PORT 2525\n" the number starts at offset 5 and atoi stops at the newline, giving 2525.
    if (text.rfind("PORT ", 0) == 0)
        port_ = static_cast<std::uint16_t>(std::atoi(text.c_str() + 5));
    if (port_ == 0)
        error_ = "unexpected output: " + text;
}

AiosmtpdServer::~AiosmtpdServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!Reap(pid_, std::chrono::seconds(5))) {
            kill(pid_, SIGKILL);
            Reap(pid_, std::chrono::seconds(5));
        }
    }
    if (output_ >= 0)
        ::close(output_);
}

}  // namespace mailtest
