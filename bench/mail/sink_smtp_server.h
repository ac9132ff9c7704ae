// A fast SMTP sink on 127.0.0.1 for the throughput benchmark: it answers every command with
// success, offers no AUTH, reads message data in large pieces and throws it away (optionally
// keeping the first mail's data in a file). Runs one connection at a time on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace mailbench {

class SinkSmtpServer {
  public:
    SinkSmtpServer();
    ~SinkSmtpServer();
    SinkSmtpServer(const SinkSmtpServer&) = delete;
    SinkSmtpServer& operator=(const SinkSmtpServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // The data of the next mail (without the end mark) is written to this file.
    void CaptureNextMail(const std::string& path) { capturePath_ = path; }
    std::uint64_t LastMailBytes() const { return lastMailBytes_.load(); }

  private:
    void Serve();
    void Session(int fd);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> lastMailBytes_{0};
    std::string capturePath_;
    std::thread thread_;
};

}  // namespace mailbench
