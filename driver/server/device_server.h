// The device socket's server: one thread that accepts, reads and closes connections with
// epoll and runs their requests back to back through the dispatch routine, so that thousands
// of idle or stalled connections cost a few hundred bytes each and hold up nobody, and the
// dispatch lock never passes between threads.
//
// Every connection is one open handle: its create request runs when it is accepted and its
// close request when it ends, through the same dispatch routine. A connection has at most one
// request with the server at a time; its next message is read once the reply is out, so a
// client that never reads its replies holds one reply, never the server.
//
// Fairness: connections are counted per account (the peer's uid, SO_PEERCRED); an account at
// its limit gets its new connection closed at once. Waiting requests are served one per
// account in turn, and within an account in arrival order, so however many connections one
// account keeps busy, another account's request waits behind at most one request of each.
//
// A connection the server ends (the client's end, an empty message, a reply it cannot take,
// an account over its limit) is closed at once: its peer sees end-of-file.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "device/orvane_device.h"
#include "wire/orvane_wire.h"

namespace orvane {

class DeviceServer {
  public:
    struct Limits {
        std::size_t perAccount = SIZE_MAX;  // connections one account may hold
        std::size_t total = 0;              // 0: what the process's descriptor limit allows
    };

    DeviceServer(OrvaneDevice& device, Limits limits);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Takes ownership of a listening descriptor and starts serving. False with `error` set when
    // the event loop cannot be set up (the descriptor is closed then).
    bool Start(int listenFd, std::string path, std::string& error);
    // Stops serving, removes the socket file, closes every connection (running their close
    // requests) and waits for the thread.
    void Stop();

  private:
    // Requests up to this size are kept inside the connection; every request the library
    // sends fits.
    static constexpr std::size_t kInlineRequest = 32;

    struct Account;
    struct Connection {
        int fd = -1;
        Account* account = nullptr;
        Connection* next = nullptr;  // in its account's queue
        std::size_t liveIndex = 0;   // its place in live_
        bool queued = false;         // its request waits in its account's queue
        bool ended = false;          // closed; released once out of the queue
        bool armed = false;          // epoll reports its messages
        bool watched = false;        // registered with epoll at all
        bool truncated = false;      // the message was longer than any valid one
        std::uint32_t size = 0;
        std::array<std::uint8_t, kInlineRequest> inlineRequest{};
        std::vector<std::uint8_t> largeRequest;  // only for messages that do not fit inline
        std::vector<std::uint8_t> pendingReply;  // only while the client does not read
    };
    struct Account {
        uid_t uid = 0;
        std::size_t connections = 0;
        Connection* head = nullptr;
        Connection* tail = nullptr;
        Account* next = nullptr;  // in the ring of accounts with work
        bool inRing = false;
    };

    void Run();
    void Recycle();
    void AcceptPending();
    void Admit(int fd);
    void OnEvent(Connection& c, std::uint32_t events);
    void ReadRequest(Connection& c);
    void ServeWaiting();
    Connection* NextWaiting();
    void RunRequest(Connection& c);
    void SendReply(Connection& c, const std::uint8_t* reply, std::size_t size);
    void SendPendingReply(Connection& c);
    void End(Connection& c);
    void Enqueue(Connection& c);
    void Watch(Connection& c, std::uint32_t events);
    void Unwatch(Connection& c);
    void Release(Connection& c);
    void Dispatch(std::uint32_t majorFunction);

    OrvaneDevice& device_;
    Limits limits_;
    int listenFd_ = -1;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    int spareFd_ = -1;  // given up to accept and close a connection when descriptors run out
    std::string path_;
    std::thread thread_;
    bool running_ = false;

    // Event-loop thread only (and Stop, once the thread has ended).
    std::unordered_map<uid_t, Account> accounts_;
    Account* ringHead_ = nullptr;
    Account* ringTail_ = nullptr;
    std::vector<Connection*> live_;      // every connection not yet released
    std::vector<Connection*> retired_;   // released while the events of a wait are handled
    std::vector<Connection*> spare_;     // released connections, kept for reuse
    std::size_t open_ = 0;               // connections whose descriptor is open
    std::vector<std::uint8_t> receive_;  // one buffer for every read
    std::vector<std::uint8_t> reply_;    // one buffer for every reply
    IoRequest io_;                       // reused for every request
};

}  // namespace orvane
