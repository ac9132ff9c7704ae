// Accepts connections on a listening socket and serves each on its own thread, so that a
// client that stalls, sends garbage or vanishes holds up nobody but itself.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orvane {

class SocketServer {
  public:
    // Serves one connection until it ends; must return once the descriptor is shut down.
    using Handler = std::function<void(int fd)>;

    SocketServer(Handler handler, std::size_t maxConnections = 512)
        : handler_(std::move(handler)), maxConnections_(maxConnections) {}
    ~SocketServer();

    // Takes ownership of a listening descriptor and starts accepting.
    void Start(int listenFd, std::string path);
    // Stops accepting, removes the socket file, ends every connection and waits for them.
    void Stop();

  private:
    struct Connection {
        int fd = -1;
        std::atomic<bool> done{false};
        std::thread thread;
    };
    void AcceptLoop();
    void Reap(bool all);

    Handler handler_;
    const std::size_t maxConnections_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::string path_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    bool stopped_ = true;
};

}  // namespace orvane
