// A scripted SMTP peer on 127.0.0.1 for exact-byte and fault tests of the client. It accepts
// one connection and plays its script step by step: send bytes, read one request line, read
// message data up to the end mark, switch to TLS, close, pause, or wait until the test
// releases it. After the script it keeps reading until the client hangs up, answering QUIT
// with 221, so a test can see whether a QUIT was sent. Every wait is bounded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace mailtest {

struct Step {
    enum class Kind { Send, Line, Data, StartTls, Close, Pause, Hold, Call };
    Kind kind;
    std::string text;  // bytes to send; for StartTls the certificate file
    std::string key;   // StartTls: the key file
    int ms = 0;        // Pause
    std::function<void()> call;

    static Step Send(std::string bytes) { return {Kind::Send, std::move(bytes), {}, 0, {}}; }
    static Step Line() { return {Kind::Line, {}, {}, 0, {}}; }
    static Step Data() { return {Kind::Data, {}, {}, 0, {}}; }
    static Step StartTls(std::string cert, std::string key) {
        return {Kind::StartTls, std::move(cert), std::move(key), 0, {}};
    }
    static Step Close() { return {Kind::Close, {}, {}, 0, {}}; }
    static Step Pause(int ms) { return {Kind::Pause, {}, {}, ms, {}}; }
    // Waits until Release() (bounded by a few seconds).
    static Step Hold() { return {Kind::Hold, {}, {}, 0, {}}; }
    // Runs an action of the test at this point of the conversation.
    static Step Call(std::function<void()> action) {
        return {Kind::Call, {}, {}, 0, std::move(action)};
    }
};

// Read one line, then answer with the given bytes.
inline std::vector<Step> Reply(std::string bytes) {
    return {Step::Line(), Step::Send(std::move(bytes))};
}

class ScriptedSmtpServer {
  public:
    explicit ScriptedSmtpServer(std::vector<Step> script);
    ~ScriptedSmtpServer();
    ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
    ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

    std::uint16_t Port() const { return port_; }
    void Release();
    // Waits for the script and the drain to end; afterwards the recordings are complete.
    void WaitDone();

    // Request lines read (by Line steps and while draining), without CR LF.
    std::vector<std::string> Lines() const;
    // The message data read by Data steps, end mark included.
    std::string Data() const;
    // Everything the client sent, decrypted, in order.
    std::string Received() const;
    int Connections() const { return connections_.load(); }
    // The server name the client sent in its TLS hello (empty when none).
    std::string ServerNameIndication() const;
    // A step that could not complete (a read that timed out, a failed TLS accept).
    std::string Failure() const;

  private:
    void Serve();
    void RunScript(int fd);
    bool ReadMore(int fd);
    bool ReadLine(int fd, std::string& line);
    bool SendAll(int fd, const std::string& bytes);
    void Drain(int fd);
    void Fail(const std::string& why);

    std::vector<Step> script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<int> connections_{0};

    SSL_CTX* tlsContext_ = nullptr;
    SSL* tls_ = nullptr;
    std::string pending_;  // received bytes not yet consumed by a step

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::vector<std::string> lines_;
    std::string data_;
    std::string received_;
    std::string failure_;
    std::string sni_;
};

}  // namespace mailtest
