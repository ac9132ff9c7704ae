// The device socket's server: one serving thread (ServeLoop) per processor the daemon may run
// on, each waiting with epoll on its share of the connections and running their requests back
// to back, so that thousands of idle or stalled connections cost a few hundred bytes each and
// hold up nobody, and the EC lock is wanted by a handful of threads, not one per connection.
// On one processor that is a single thread serving everything without a lock handoff; on
// several, the replies go out from several threads at once, because waking a client that
// waits on another processor is the dearest part of a request and one thread doing it for
// all clients caps the throughput.
//
// Every connection is one open handle: its create request runs when a serving thread takes it
// in and its close request when it ends, through the same dispatch routine.
//
// Fairness: a thread of its own accepts the connections and counts them per account (the
// peer's uid, SO_PEERCRED); an account at its limit gets its new connection closed at once.
// New connections are dealt to the serving threads in turn. The EC goes to the accounts in turn
// across all serving threads (EcTurns): every waiting account has one transaction before any has
// a second, root and the service accounts alternate with everyone else, and while the EC is
// shared an account holds it for at most a quarter of the time. However many connections one
// account keeps busy, another account's request waits behind at most one request of it.
//
// A connection the server ends (the client's end, an empty message, a reply it cannot take,
// an account over its limit) is closed at once: its peer sees end-of-file.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "device/orvane_device.h"
#include "server/account_book.h"
#include "server/ec_turns.h"
#include "server/serve_loop.h"

namespace orvane {

class DeviceServer {
  public:
    struct Limits {
        std::size_t perAccount = std::numeric_limits<std::size_t>::max();
        std::size_t total = 0;    // 0: what the process's descriptor limit allows
        std::size_t threads = 0;  // serving threads; 0: one per usable processor, at most 16
    };

    DeviceServer(OrvaneDevice& device, Limits limits);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Takes ownership of a listening descriptor and starts serving. False with `error` set when
    // the event loops cannot be set up.
    bool Start(int listenFd, std::string path, std::string& error);
    // Stops serving, removes the socket file, closes every connection (running their close
    // requests) and waits for the threads.
    void Stop();

  private:
    static Limits Resolve(Limits limits);
    void AcceptLoop();
    void AcceptPending();
    void Admit(int fd);
    bool IsServiceAccount(uid_t uid);

    OrvaneDevice& device_;
    const Limits limits_;
    AccountBook accounts_;
    EcTurns turns_;
    ServeLoop::LaneBoard board_;
    std::unordered_map<uid_t, bool> service_;  // accepting thread only
    std::vector<std::unique_ptr<ServeLoop>> loops_;
    std::size_t nextLoop_ = 0;  // the thread the next connection goes to
    int listenFd_ = -1;
    int spareFd_ = -1;  // given up to accept and close a connection when descriptors run out
    int stopFd_ = -1;   // ends the accepting thread
    std::thread acceptor_;
    std::string path_;
};

}  // namespace orvane
