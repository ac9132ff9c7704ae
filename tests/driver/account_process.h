// A forked child that runs under another account (uid and gid `uid`, no supplementary groups)
// and reports one line back, for tests of how the daemon treats several accounts. Needs root.
//
//   AccountProcess hog(41001, [&](AccountProcess::Link& link) {
//       ... open connections ...
//       link.Report("ready 600");
//       link.Hold();            // keeps them until the test lets it go
//       return 0;
//   });
//   EXPECT_EQ(hog.ReadReport(), "ready 600");
//   hog.Finish();               // lets it go, reaps it; its exit code
//
// The child ends by itself after kLifetime, so a failed test never leaves it behind.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace orvane::testing {

class AccountProcess {
  public:
    static constexpr unsigned kLifetimeSeconds = 120;
    static constexpr int kReportTimeoutMs = 60000;

    class Link {
      public:
        Link(int reportFd, int holdFd) : reportFd_(reportFd), holdFd_(holdFd) {}
        void Report(const std::string& line) const {
            const std::string text = line + "\n";
            [[maybe_unused]] const ssize_t n = write(reportFd_, text.data(), text.size());
        }
        // Blocks until the test calls Finish (or goes away).
        void Hold() const {
            char byte;
            while (read(holdFd_, &byte, 1) > 0) {
            }
        }

      private:
        int reportFd_;
        int holdFd_;
    };

    AccountProcess(uid_t uid, const std::function<int(Link&)>& body) {
        int report[2];
        int hold[2];
        if (pipe2(report, O_CLOEXEC) != 0)
            return;
        if (pipe2(hold, O_CLOEXEC) != 0) {
            close(report[0]);
            close(report[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            close(hold[1]);
            alarm(kLifetimeSeconds);
            // Every descriptor the system grants, for tests that hold many connections.
            rlimit limit{};
            if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
                limit.rlim_cur = limit.rlim_max;
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
                _exit(90);
            Link link(report[1], hold[0]);
            _exit(body(link));
        }
        close(report[1]);
        close(hold[0]);
        reportFd_ = report[0];
        holdFd_ = hold[1];
        if (pid_ < 0) {
            close(reportFd_);
            close(holdFd_);
            reportFd_ = holdFd_ = -1;
        }
    }
    ~AccountProcess() { Finish(); }
    AccountProcess(const AccountProcess&) = delete;
    AccountProcess& operator=(const AccountProcess&) = delete;

    bool Started() const { return pid_ > 0; }

    // The next line the child reported, without its newline; empty when it reported nothing
    // in time or ended first.
    std::string ReadReport() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kReportTimeoutMs);
        while (reportFd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            const std::size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            pollfd p{reportFd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = read(reportFd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        return {};
    }

    // Lets the child go on from Hold, waits for it and returns its exit code (-1: killed or
    // never started).
    int Finish() {
        if (pid_ <= 0)
            return exitCode_;
        close(holdFd_);
        close(reportFd_);
        holdFd_ = reportFd_ = -1;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            usleep(2000);
        }
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exitCode_;
    }

  private:
    pid_t pid_ = -1;
    int reportFd_ = -1;
    int holdFd_ = -1;
    int exitCode_ = -1;
    std::string pending_;
};

}  // namespace orvane::testing
