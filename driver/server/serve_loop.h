// One serving thread of the device socket: it waits on its share of the connections with
// epoll, reads their requests and runs them through the dispatch routine when the EC's turns
// (EcTurns, shared by all serving threads) give one of its accounts the EC, within an account
// in arrival order, and sends the replies. A turn is one transaction: a list read runs one
// read per turn, so between two reads of one account's list every other waiting account has
// its turn. While the turns' lane is open for the one account the thread has requests of, it
// runs them in the lane, with no call to the turns: each is posted on the LaneBoard and run by
// whichever thread holds the dispatch lock, this one or another.
// Thousands of idle or stalled connections cost a few hundred bytes each and hold up nobody.
//
// A connection has at most one request with the server at a time; its next message is read
// once the reply is out, so a client that never reads its replies holds one reply, never the
// thread. While the thread has a single connection and nothing else to do, it waits for that
// connection's next message in the receive itself, which saves the wait on the event set
// before each request; a new connection handed to it or the stop interrupts that wait. Its create
// request runs when the thread takes it in and its close request when it ends; a connection the
// thread ends is closed at once (its peer sees end-of-file).
#pragma once

#include <sys/epoll.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "device/orvane_device.h"
#include "orvane_wire.h"
#include "server/account_book.h"
#include "server/ec_turns.h"

namespace orvane {

class ServeLoop {
    struct Connection;

  public:
    // The requests of the lane that wait for the dispatch lock, one slot per serving thread.
    // Whoever holds the lock runs every one waiting before it lets go, so that under load the
    // lock and the EC's state stay with one thread (and processor) for a run of transactions
    // instead of passing from thread to thread with each one, and a thread that finds the lock
    // held waits for its own request to be done, awake, rather than for the lock. Each thread
    // still reads its own requests and sends its own replies. Shared by the serving threads of
    // one device; slots are added only before they start.
    class LaneBoard {
      public:
        LaneBoard() = default;
        LaneBoard(const LaneBoard&) = delete;
        LaneBoard& operator=(const LaneBoard&) = delete;
        // Once every serving thread has ended.
        void Clear() {
            slots_.clear();
            nextSlot_ = 0;
        }

      private:
        friend class ServeLoop;
        static constexpr int kIdle = 0;
        static constexpr int kWaiting = 1;  // posted, not yet run
        static constexpr int kDone = 2;     // run; `complete` set, a carried request's result too
        static constexpr int kClosed = 3;   // not run: the lane had closed
        // A small device control travels in the slot itself, its system buffer included, so
        // that the holder reads the request and writes the result on this one cache line
        // rather than on the posting thread's own.
        static constexpr std::size_t kCarriedBytes = 16;
        struct alignas(64) Slot {
            std::atomic<int> state{kIdle};
            uid_t uid = 0;
            ServeLoop* loop = nullptr;
            Connection* connection = nullptr;
            bool complete = false;
            bool carried = false;  // the request is the fields below, not the loop's
            std::uint8_t carriedSize = 0;
            std::uint32_t controlCode = 0;
            std::uint32_t inputLength = 0;
            std::uint32_t outputLength = 0;
            std::uint32_t status = 0;
            std::uint32_t information = 0;
            std::array<std::uint8_t, kCarriedBytes> buffer{};
        };
        static_assert(sizeof(Slot) == 64, "a slot is one cache line");
        std::vector<std::unique_ptr<Slot>> slots_;
        std::size_t nextSlot_ = 0;  // where a pass starts; under the dispatch lock
    };

    // The receive time-out of every connection: the longest a missed interruption can keep a
    // thread in the wait on its one connection.
    static constexpr int kSoleWaitLimitMs = 1000;

    ServeLoop(OrvaneDevice& device, AccountBook& accounts, EcTurns& turns, LaneBoard& board);
    ~ServeLoop();
    ServeLoop(const ServeLoop&) = delete;
    ServeLoop& operator=(const ServeLoop&) = delete;

    // Sets up the event loop; false with `error` set when it cannot be.
    bool Open(std::string& error);
    void Start();
    // From any thread: a new connection of `uid`, already counted in the account book. Its
    // descriptor blocks, with the receive time-out kSoleWaitLimitMs.
    void Hand(int fd, uid_t uid);
    // Ends the thread, then every connection (running their close requests).
    void Stop();

  private:
    // Requests up to this size are kept inside the connection; every request the library
    // sends fits.
    static constexpr std::size_t kInlineRequest = 32;

    struct Queue;
    struct Connection {
        int fd = -1;
        Queue* queue = nullptr;      // its account's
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
        // A list read under way: one read per turn, the connection back at the head of its
        // account's queue between them; its addresses and results in `listBuffer`.
        bool listing = false;
        orvane_read_list list{};
        std::vector<std::uint8_t> listBuffer;
    };
    // The waiting requests of one account on this thread.
    struct Queue {
        uid_t uid = 0;
        Connection* head = nullptr;
        Connection* tail = nullptr;
        bool hasWork = false;  // listed in withWork_
    };

    void Run();
    Connection* SoleIdleConnection();
    bool WaitOnSole(Connection& c);
    bool Interrupted();
    void Recycle();
    void TakeHanded();
    void Admit(int fd, uid_t uid);
    void OnEvent(Connection& c, std::uint32_t events);
    void ReadRequest(Connection& c);
    void TakeMessage(Connection& c, ssize_t n);
    void ServeWaiting();
    bool ServeInLane();
    // Under the dispatch lock: every request posted on the board whose lane is still open.
    void RunPostedInLane(const OrvaneDevice::DispatchGuard& held);
    void ListWaiting();
    Connection* TakeWaiting(uid_t uid);
    Connection* TakeLiveWaiting(uid_t uid);
    Connection* AnyWaiting();
    void Wake();
    int Wait(epoll_event* events, int most);
    bool RunRequest(Connection& c, const OrvaneDevice::DispatchGuard* held = nullptr);
    bool Prepare(Connection& c);
    bool RunPrepared(Connection& c, const OrvaneDevice::DispatchGuard* held);
    void Finish(Connection& c);
    void BuildReply(std::uint32_t status, const std::uint8_t* output, std::size_t count);
    void SendReply(Connection& c, const std::uint8_t* reply, std::size_t size);
    void SendPendingReply(Connection& c);
    void End(Connection& c);
    void Enqueue(Connection& c);
    void EnqueueFront(Connection& c);
    void Watch(Connection& c, std::uint32_t events);
    void Unwatch(Connection& c);
    void Release(Connection& c);
    void Dispatch(std::uint32_t majorFunction);

    OrvaneDevice& device_;
    AccountBook& accounts_;
    EcTurns& turns_;
    LaneBoard& board_;
    LaneBoard::Slot* slot_ = nullptr;
    std::size_t seat_ = 0;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> waitingOnSole_{false};  // blocked in the receive of its one connection

    std::mutex handedMutex_;
    std::vector<std::pair<int, uid_t>> handed_;  // connections given by other threads

    // This loop's thread only (and Stop, once the thread has ended).
    std::unordered_map<uid_t, Queue> queues_;
    std::vector<Queue*> withWork_;        // accounts with a request waiting here
    std::vector<uid_t> waitingAccounts_;  // their uids, as told to the turns
    bool yielded_ = false;                // stopped serving to look for new messages
    bool toldWaiting_ = false;            // the turns were last told of an account waiting here
    std::optional<EcTurns::Clock::time_point> retryAt_;  // a held-back account's turn
    std::vector<Connection*> live_;                      // every connection not yet released
    std::vector<Connection*> retired_;           // released while the events of a wait are handled
    std::vector<Connection*> spare_;             // released connections, kept for reuse
    std::vector<std::pair<int, uid_t>> taking_;  // handed connections being taken in
    // One buffer for every read and one for every reply, left uninitialised so that the pages
    // only the rare large message needs are never made resident.
    std::unique_ptr<std::uint8_t[]> receive_;
    std::unique_ptr<std::uint8_t[]> reply_;
    std::size_t replySize_ = 0;
    IoRequest io_;  // reused for every request
};

}  // namespace orvane
