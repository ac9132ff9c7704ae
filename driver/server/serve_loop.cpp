#include "server/serve_loop.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/debug_trace.h"

namespace orvane {
namespace {

constexpr int kEventsPerWait = 256;
// Requests served per pass of the loop before new messages are looked for, so that a request
// that just arrived waits behind at most this many; and the longest a pass goes on, however
// slow the transactions (a timed-build wait of 20 ms, each behind other threads' ones).
constexpr int kRequestsPerPass = 64;
constexpr std::chrono::microseconds kPassTime{1000};
// One byte more than the largest valid message, so that an oversized one is noticed.
constexpr std::size_t kReceiveSize = wire::kMaxMessageSize + 1;
// How a thread whose request is posted in the lane waits for it: it spins for a few
// microseconds, several transactions; then gives its processor up to others for a while; then
// naps, each nap twice the last up to a limit, until a holder has run its request or it gets
// the lock itself (a timed-build wait of milliseconds, a holder off the processor).
constexpr int kLaneSpins = 256;
constexpr std::chrono::microseconds kLaneYieldTime{50};
constexpr std::chrono::microseconds kLaneFirstNap{20};
constexpr std::chrono::microseconds kLaneLongestNap{1000};
// The longest a pass of posted lane requests goes on before the holder lets go of the lock.
constexpr std::chrono::microseconds kLaneRunLimit{1000};
// Released connections kept for reuse; more are freed, so a burst leaves little behind.
constexpr std::size_t kSpareConnections = 64;

// Tag of the one descriptor that is not a connection.
char g_wakeTag;

// Interrupts a thread's wait in a receive; its handler does nothing, and it is installed
// without SA_RESTART, so the receive returns EINTR.
constexpr int kInterruptSignal = SIGUSR2;

void Nothing(int) {}

void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// The wait of a posted lane request, one step at a time. It never sleeps on the dispatch lock:
// then the lock's holder would wake it, and a thread that wakes many different threads makes
// the scheduler place the threads it wakes away from their wakers. The serving threads would
// drift off their clients' processors, and every request and reply would then have to wake a
// halted processor, costing several times the request itself. Its naps end by themselves.
class LaneWait {
  public:
    void Step() {
        if (spins_ < kLaneSpins) {
            ++spins_;
            SpinPause();
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!yieldingSince_)
            yieldingSince_ = now;
        if (now - *yieldingSince_ < kLaneYieldTime) {
            sched_yield();
            return;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(nap_).count();
        const timespec nap{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
        nanosleep(&nap, nullptr);
        nap_ = std::min<std::chrono::microseconds>(nap_ * 2, kLaneLongestNap);
    }

  private:
    int spins_ = 0;
    std::optional<std::chrono::steady_clock::time_point> yieldingSince_;
    std::chrono::microseconds nap_ = kLaneFirstNap;
};

void InstallInterruptHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = Nothing;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(kInterruptSignal, &action, nullptr);
    });
}

using orvane::wire::GetU32;
using orvane::wire::PutU32;

// Fills the request in place from one message, with the checks of the wire format; false for
// a malformed message. The system buffer keeps its capacity from request to request, so a
// request allocates nothing.
bool DecodeInto(const std::uint8_t* message, std::size_t size, IoRequest& io) {
    if (size < wire::kRequestHeaderSize)
        return false;
    const std::uint32_t outputLength = GetU32(message + 8);
    const std::uint32_t inputLength = GetU32(message + 12);
    if (outputLength > wire::kMaxWireLength || inputLength > wire::kMaxWireLength ||
        size - wire::kRequestHeaderSize != inputLength) {
        return false;
    }
    io.majorFunction = GetU32(message);
    io.controlCode = GetU32(message + 4);
    io.outputBufferLength = outputLength;
    io.inputBufferLength = inputLength;
    io.systemBuffer.assign(std::max(outputLength, inputLength), 0);
    std::copy_n(message + wire::kRequestHeaderSize, inputLength, io.systemBuffer.begin());
    io.status = wire::kStatusSuccess;
    io.information = 0;
    return true;
}

}  // namespace

ServeLoop::ServeLoop(OrvaneDevice& device, AccountBook& accounts, EcTurns& turns, LaneBoard& board)
    : device_(device),
      accounts_(accounts),
      turns_(turns),
      board_(board),
      seat_(turns.AddSeat([this] { Wake(); })),
      receive_(new std::uint8_t[kReceiveSize]),
      reply_(new std::uint8_t[wire::kReplyHeaderSize + wire::kMaxWireLength]) {
    board_.slots_.push_back(std::make_unique<LaneBoard::Slot>());
    slot_ = board_.slots_.back().get();
    slot_->loop = this;
    InstallInterruptHandler();
}

ServeLoop::~ServeLoop() {
    Stop();
    for (int* fd : {&epollFd_, &wakeFd_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

bool ServeLoop::Open(std::string& error) {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.ptr = &g_wakeTag;
    if (epollFd_ < 0 || wakeFd_ < 0 || epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake) != 0) {
        error = std::string("cannot set up the device's event loop: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void ServeLoop::Start() {
    thread_ = std::thread([this] { Run(); });
}

void ServeLoop::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void ServeLoop::Hand(int fd, uid_t uid) {
    {
        std::lock_guard lock(handedMutex_);
        handed_.emplace_back(fd, uid);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    if (waitingOnSole_)
        pthread_kill(thread_.native_handle(), kInterruptSignal);
}

void ServeLoop::Stop() {
    if (thread_.joinable()) {
        stopping_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
        if (waitingOnSole_)
            pthread_kill(thread_.native_handle(), kInterruptSignal);
        thread_.join();
    }
    // Every open handle is closed; requests still waiting are dropped with their clients.
    for (Connection* c : std::vector<Connection*>(live_))
        End(*c);
    while (Connection* c = AnyWaiting())
        Release(*c);
    std::lock_guard lock(handedMutex_);
    for (const auto& [fd, uid] : handed_) {
        close(fd);
        accounts_.Leave(uid);
    }
    handed_.clear();
    Recycle();
    for (Connection* c : spare_)
        delete c;
    spare_.clear();
}

void ServeLoop::Run() {
    std::array<epoll_event, kEventsPerWait> events{};
    for (;;) {
        Recycle();
        if (Connection* sole = SoleIdleConnection()) {
            if (WaitOnSole(*sole))
                continue;
            if (stopping_)
                return;
        }
        const int count = Wait(events.data(), kEventsPerWait);
        if (count < 0 && errno != EINTR) {
            platform::DebugTrace(std::string("ORVANE: the device's event loop failed: ") +
                                 std::strerror(errno));
            return;
        }
        for (int i = 0; i < count; ++i) {
            const epoll_event& event = events[static_cast<std::size_t>(i)];
            if (event.data.ptr == &g_wakeTag) {
                std::uint64_t value;
                [[maybe_unused]] const ssize_t n = read(wakeFd_, &value, sizeof value);
                if (stopping_)
                    return;
                TakeHanded();
            } else {
                OnEvent(*static_cast<Connection*>(event.data.ptr), event.events);
            }
        }
        ServeWaiting();
    }
}

// The thread's only connection when it waits for its next message and nothing else is to be
// done.
ServeLoop::Connection* ServeLoop::SoleIdleConnection() {
    if (live_.size() != 1 || !withWork_.empty())
        return nullptr;
    Connection* c = live_.front();
    return !c->ended && c->armed && !c->queued && c->pendingReply.empty() ? c : nullptr;
}

bool ServeLoop::Interrupted() {
    if (stopping_)
        return true;
    std::lock_guard lock(handedMutex_);
    return !handed_.empty();
}

// Waits for the next message in the receive. Hand and Stop interrupt the wait once the flag is
// up; should that fall between the check and the receive, the socket's receive time-out ends
// the wait.
// True when it took a message (or the end) from the connection.
bool ServeLoop::WaitOnSole(Connection& c) {
    waitingOnSole_ = true;
    if (Interrupted()) {
        waitingOnSole_ = false;
        return false;
    }
    const ssize_t n = recv(c.fd, receive_.get(), kReceiveSize, MSG_TRUNC);
    waitingOnSole_ = false;
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return false;  // interrupted or the time-out: look at everything else
    TakeMessage(c, n);
    ServeWaiting();
    return true;
}

// Connections released while the events of one wait were handled may still be named by the
// later events of that wait; they are reused only once the wait's events are all handled.
void ServeLoop::Recycle() {
    for (Connection* c : retired_) {
        if (spare_.size() < kSpareConnections) {
            spare_.push_back(c);
        } else {
            delete c;
        }
    }
    retired_.clear();
}

void ServeLoop::TakeHanded() {
    {
        std::lock_guard lock(handedMutex_);
        taking_.swap(handed_);
    }
    for (const auto& [fd, uid] : taking_)
        Admit(fd, uid);
    taking_.clear();
}

void ServeLoop::Admit(int fd, uid_t uid) {
    Connection* c = nullptr;
    if (!spare_.empty()) {
        c = spare_.back();
        spare_.pop_back();
        *c = Connection{};
    } else {
        c = new Connection;
    }
    Queue& queue = queues_[uid];
    queue.uid = uid;
    c->fd = fd;
    c->queue = &queue;
    c->liveIndex = live_.size();
    live_.push_back(c);
    Dispatch(wire::kMajorCreate);
    Watch(*c, EPOLLIN);
}

void ServeLoop::Watch(Connection& c, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = &c;
    const int op = c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(epollFd_, op, c.fd, &event) != 0) {
        End(c);
        return;
    }
    c.watched = true;
    c.armed = (events & EPOLLIN) != 0;
}

void ServeLoop::Unwatch(Connection& c) {
    if (c.watched)
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
    c.watched = false;
    c.armed = false;
}

void ServeLoop::OnEvent(Connection& c, std::uint32_t events) {
    if (c.ended)
        return;
    if (!c.pendingReply.empty()) {
        if ((events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0)
            SendPendingReply(c);
        return;
    }
    if (c.queued) {
        // It sent more before its reply, or it left: either way it is heard from again once
        // the reply is out (a write it sent still runs; a lost peer shows when the reply
        // cannot go).
        Unwatch(c);
        return;
    }
    ReadRequest(c);
}

void ServeLoop::ReadRequest(Connection& c) {
    ssize_t n;
    do {
        n = recv(c.fd, receive_.get(), kReceiveSize, MSG_TRUNC | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    TakeMessage(c, n);
}

void ServeLoop::TakeMessage(Connection& c, ssize_t n) {
    if (n <= 0) {
        End(c);  // the client's end, an empty message or a broken connection
        return;
    }
    const auto size = static_cast<std::size_t>(n);
    c.truncated = size > wire::kMaxMessageSize;
    c.size = static_cast<std::uint32_t>(std::min(size, wire::kMaxMessageSize));
    if (c.truncated) {
        c.largeRequest.clear();
    } else if (c.size <= kInlineRequest) {
        std::copy_n(receive_.get(), c.size, c.inlineRequest.begin());
    } else {
        c.largeRequest.assign(receive_.get(), receive_.get() + c.size);
    }
    Enqueue(c);
}

void ServeLoop::Enqueue(Connection& c) {
    c.queued = true;
    c.next = nullptr;
    Queue& q = *c.queue;
    if (q.tail != nullptr) {
        q.tail->next = &c;
    } else {
        q.head = &c;
    }
    q.tail = &c;
    if (!q.hasWork) {
        q.hasWork = true;
        withWork_.push_back(&q);
    }
}

// Puts a connection whose list read is under way back first in its account's queue.
void ServeLoop::EnqueueFront(Connection& c) {
    c.queued = true;
    Queue& q = *c.queue;
    c.next = q.head;
    q.head = &c;
    if (q.tail == nullptr)
        q.tail = &c;
    if (!q.hasWork) {
        q.hasWork = true;
        withWork_.push_back(&q);
    }
}

// The first request of `uid` here, or null when it has none; the account leaves withWork_
// when it has no more.
ServeLoop::Connection* ServeLoop::TakeWaiting(uid_t uid) {
    const auto found = queues_.find(uid);
    if (found == queues_.end() || found->second.head == nullptr)
        return nullptr;
    Queue& q = found->second;
    Connection* c = q.head;
    q.head = c->next;
    if (q.head == nullptr) {
        q.tail = nullptr;
        q.hasWork = false;
        withWork_.erase(std::find(withWork_.begin(), withWork_.end(), &q));
    }
    c->queued = false;
    c->next = nullptr;
    return c;
}

// The same, releasing on the way the connections that ended while their request waited.
ServeLoop::Connection* ServeLoop::TakeLiveWaiting(uid_t uid) {
    Connection* c = TakeWaiting(uid);
    while (c != nullptr && c->ended) {
        Release(*c);
        c = TakeWaiting(uid);
    }
    return c;
}

ServeLoop::Connection* ServeLoop::AnyWaiting() {
    return withWork_.empty() ? nullptr : TakeWaiting(withWork_.front()->uid);
}

void ServeLoop::ListWaiting() {
    waitingAccounts_.clear();
    for (const Queue* q : withWork_)
        waitingAccounts_.push_back(q->uid);
}

// With requests waiting, the loop looks for new messages without sleeping after it stopped
// serving to do so; while the turns are elsewhere it sleeps until it is given one (its wake)
// or one of its held-back accounts becomes eligible (to the microsecond: a held-back account
// waits a few times its last transaction).
int ServeLoop::Wait(epoll_event* events, int most) {
    if (withWork_.empty() || (!yielded_ && !retryAt_))
        return epoll_wait(epollFd_, events, most, -1);
    timespec timeout{};
    if (!yielded_) {
        const auto left = *retryAt_ - EcTurns::Clock::now();
        if (left > EcTurns::Clock::duration::zero()) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
        }
    }
    return epoll_pwait2(epollFd_, events, most, &timeout, nullptr);
}

// Runs the requests the turns give this thread's accounts, one at a time: the EC is held for
// one request, then the turns choose again among the waiting accounts of every thread. The
// reply goes out after the turn is handed on, so that other threads use the EC meanwhile.
void ServeLoop::ServeWaiting() {
    yielded_ = false;
    std::optional<EcTurns::Finished> finished;
    Connection* answered = nullptr;  // its reply is built, not yet sent
    const auto passStart = EcTurns::Clock::now();
    for (int served = 0;;) {
        if (served > 0 && served < kRequestsPerPass &&
            EcTurns::Clock::now() - passStart >= kPassTime) {
            served = kRequestsPerPass;  // look for new messages now
        }
        if (!finished && answered == nullptr && !toldWaiting_) {
            if (withWork_.empty())
                return;  // nothing to run and nothing to tell the turns
            if (served < kRequestsPerPass && withWork_.size() == 1 &&
                turns_.LaneOpenFor(withWork_.front()->uid) && ServeInLane()) {
                ++served;
                continue;
            }
        }
        ListWaiting();
        if (served >= kRequestsPerPass && !waitingAccounts_.empty()) {
            // Give the turn up and look for new messages first.
            waitingAccounts_.clear();
            yielded_ = true;
        }
        const std::optional<uid_t> uid =
            turns_.Turn(seat_, waitingAccounts_, finished ? &*finished : nullptr, retryAt_);
        toldWaiting_ = !waitingAccounts_.empty();
        finished.reset();
        if (answered != nullptr) {
            SendReply(*answered, reply_.get(), replySize_);
            answered = nullptr;
        }
        if (!uid)
            return;
        Connection* c = TakeLiveWaiting(*uid);
        if (c == nullptr) {
            finished = EcTurns::Finished{*uid, {}, false};
            continue;
        }
        const auto start = EcTurns::Clock::now();
        const bool complete = RunRequest(*c);
        finished = EcTurns::Finished{*uid, EcTurns::Clock::now() - start, true};
        if (complete) {
            answered = c;
        } else {
            EnqueueFront(*c);  // the rest of its list goes on at its account's next turn
        }
        ++served;
    }
}

// The next transaction of the thread's one waiting account, in the lane; false (the request
// left waiting) when the lane turns out closed under the dispatch lock. The request is posted
// on the board; the thread that gets the lock runs it with every other one posted. Waiting
// for that is short, so it spins first (LaneWait).
bool ServeLoop::ServeInLane() {
    const uid_t uid = withWork_.front()->uid;
    Connection* c = TakeLiveWaiting(uid);
    if (c == nullptr)
        return true;
    if (!Prepare(*c)) {
        SendReply(*c, reply_.get(), replySize_);
        return true;
    }
    LaneBoard::Slot& slot = *slot_;
    slot.connection = c;
    slot.uid = uid;
    slot.carried = !c->listing && io_.majorFunction == wire::kMajorDeviceControl &&
                   io_.systemBuffer.size() <= LaneBoard::kCarriedBytes;
    if (slot.carried) {
        slot.controlCode = io_.controlCode;
        slot.inputLength = io_.inputBufferLength;
        slot.outputLength = io_.outputBufferLength;
        slot.carriedSize = static_cast<std::uint8_t>(io_.systemBuffer.size());
        std::copy(io_.systemBuffer.begin(), io_.systemBuffer.end(), slot.buffer.begin());
    }
    slot.state.store(LaneBoard::kWaiting, std::memory_order_release);
    LaneWait wait;
    while (slot.state.load(std::memory_order_acquire) == LaneBoard::kWaiting) {
        OrvaneDevice::DispatchGuard held = device_.TryHoldDispatchLock();
        if (held.owns_lock()) {
            RunPostedInLane(held);
        } else {
            wait.Step();
        }
    }
    const int state = slot.state.exchange(LaneBoard::kIdle, std::memory_order_acquire);
    if (state == LaneBoard::kClosed) {
        EnqueueFront(*c);
        return false;
    }
    if (slot.complete) {
        if (slot.carried) {
            std::copy_n(slot.buffer.begin(), slot.carriedSize, io_.systemBuffer.begin());
            io_.status = slot.status;
            io_.information = slot.information;
        }
        Finish(*c);
        SendReply(*c, reply_.get(), replySize_);
    } else {
        EnqueueFront(*c);  // the rest of its list goes on in the lane or at its turn
    }
    return true;
}

// Each transaction's EC time runs from the end of the one before (or the start of the pass);
// the pass's use is told to the turns once. A pass ends early after kLaneRunLimit.
void ServeLoop::RunPostedInLane(const OrvaneDevice::DispatchGuard& held) {
    auto start = EcTurns::Clock::now();
    const auto passStart = start;
    EcTurns::Clock::duration used{};
    EcTurns::Clock::duration last{};
    EcTurns::Clock::duration slowest{};
    // A pass cut short leaves the rest first for the next one.
    const std::size_t count = board_.slots_.size();
    const std::size_t first = board_.nextSlot_;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t index = (first + i) % count;
        LaneBoard::Slot& slot = *board_.slots_[index];
        if (slot.state.load(std::memory_order_acquire) != LaneBoard::kWaiting)
            continue;
        if (!turns_.LaneOpenFor(slot.uid)) {
            slot.state.store(LaneBoard::kClosed, std::memory_order_release);
            continue;
        }
        if (slot.carried) {
            slot.status =
                device_.DeviceControl(slot.controlCode, slot.buffer.data(), slot.carriedSize,
                                      slot.inputLength, slot.outputLength, slot.information, held);
            slot.complete = true;
        } else {
            slot.complete = slot.loop->RunPrepared(*slot.connection, &held);
        }
        const auto end = EcTurns::Clock::now();
        last = end - start;
        used += last;
        slowest = std::max(slowest, last);
        start = end;
        slot.state.store(LaneBoard::kDone, std::memory_order_release);
        if (end - passStart >= kLaneRunLimit) {
            board_.nextSlot_ = (index + 1) % count;
            break;  // the rest are run by their own threads, or by the next holder
        }
    }
    if (used != EcTurns::Clock::duration::zero())
        turns_.CountLaneUse(used, last, start);
    if (slowest >= EcTurns::kLaneLongest)
        turns_.CloseLaneAfterSlowUse();
}

void ServeLoop::Dispatch(std::uint32_t majorFunction) {
    io_.majorFunction = majorFunction;
    io_.controlCode = 0;
    io_.outputBufferLength = 0;
    io_.inputBufferLength = 0;
    io_.systemBuffer.clear();
    device_.DispatchRequest(io_);
}

// One transaction of the connection's request: the whole request, or the next read of its
// list. The whole request was read before the dispatch lock is taken, so a slow or broken
// client never holds the EC. True once the reply is left in reply_ for SendReply. With `held`,
// the caller holds the dispatch lock for the transaction.
bool ServeLoop::RunRequest(Connection& c, const OrvaneDevice::DispatchGuard* held) {
    if (!Prepare(c))
        return true;
    if (!RunPrepared(c, held))
        return false;
    Finish(c);
    return true;
}

// Decodes the connection's request into io_, or sets up its list read, without the dispatch
// lock: the lock is held for the transaction alone. False when the request is answered without
// the EC (malformed, or a list the wire format refuses), its reply left in reply_. A list under
// way is ready as it stands; a request decoded before is decoded again from its message, which
// is kept until the request is done.
bool ServeLoop::Prepare(Connection& c) {
    if (c.listing)
        return true;
    const std::uint8_t* message =
        c.size <= kInlineRequest ? c.inlineRequest.data() : c.largeRequest.data();
    if (c.truncated || !DecodeInto(message, c.size, io_)) {
        c.largeRequest = {};
        platform::DebugTrace("ORVANE: malformed request of " + std::to_string(c.size) +
                             " bytes refused");
        BuildReply(wire::kStatusInvalidParameter, nullptr, 0);
        return false;
    }
    if (!OrvaneDevice::IsReadList(io_))
        return true;
    c.largeRequest = {};
    if (OrvaneDevice::BeginReadList(io_, c.list) != wire::kStatusSuccess) {
        BuildReply(io_.status, nullptr, 0);
        return false;
    }
    // The list's entries are its 2n input bytes; nothing past them is written or sent.
    c.listBuffer.assign(io_.systemBuffer.begin(), io_.systemBuffer.begin() + io_.inputBufferLength);
    c.list.entries = c.listBuffer.data();
    c.listing = true;
    return true;
}

// The transaction of a prepared request, under the dispatch lock (`held`, or taken here):
// nothing else. False while its list has reads left.
bool ServeLoop::RunPrepared(Connection& c, const OrvaneDevice::DispatchGuard* held) {
    if (c.listing)
        return held != nullptr ? !device_.ReadListStep(c.list, *held)
                               : !device_.ReadListStep(c.list);
    if (held != nullptr) {
        device_.DispatchRequest(io_, *held);
    } else {
        device_.DispatchRequest(io_);
    }
    return true;
}

// The reply of a request whose transactions are done, left in reply_; after the lock is let go.
void ServeLoop::Finish(Connection& c) {
    if (!c.listing) {
        c.largeRequest = {};
        if (io_.status == wire::kStatusUnsuccessful) {
            char text[80];
            std::snprintf(text, sizeof text,
                          "ORVANE: control code 0x%08X failed: EC did not answer", io_.controlCode);
            platform::DebugTrace(text);
        }
        const std::size_t count = std::min<std::size_t>(
            {io_.information, io_.outputBufferLength, io_.systemBuffer.size()});
        BuildReply(io_.status, io_.systemBuffer.data(), count);
        return;
    }
    const std::uint32_t count = orvane_read_list_information(&c.list);
    for (std::uint32_t i = 0; i < c.list.count; ++i) {
        if (c.listBuffer[2 * i] == wire::kReadFailed) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "ORVANE: list read stopped at read %u of %u: EC did not answer", i + 1,
                          c.list.count);
            platform::DebugTrace(text);
            break;
        }
    }
    BuildReply(wire::kStatusSuccess, c.listBuffer.data(), count);
    c.listing = false;
    c.list = orvane_read_list{};
    c.listBuffer = {};
}

void ServeLoop::BuildReply(std::uint32_t status, const std::uint8_t* output, std::size_t count) {
    PutU32(reply_.get(), status);
    PutU32(reply_.get() + 4, static_cast<std::uint32_t>(count));
    if (count != 0)
        std::copy_n(output, count, reply_.get() + wire::kReplyHeaderSize);
    replySize_ = wire::kReplyHeaderSize + count;
}

void ServeLoop::SendReply(Connection& c, const std::uint8_t* reply, std::size_t size) {
    ssize_t sent;
    do {
        sent = send(c.fd, reply, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The client does not read its replies: keep this one, read nothing more from it
        // until it has room.
        c.pendingReply.assign(reply, reply + size);
        Watch(c, EPOLLOUT);
        return;
    }
    if (sent < 0) {
        End(c);  // the client went away; its loss alone
        return;
    }
    if (!c.armed)
        Watch(c, EPOLLIN);
}

void ServeLoop::SendPendingReply(Connection& c) {
    ssize_t sent;
    do {
        sent =
            send(c.fd, c.pendingReply.data(), c.pendingReply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (sent < 0) {
        End(c);
        return;
    }
    c.pendingReply = {};
    Watch(c, EPOLLIN);
}

void ServeLoop::End(Connection& c) {
    if (c.ended)
        return;
    c.ended = true;
    close(c.fd);  // also leaves the epoll set; the peer sees end-of-file now
    c.fd = -1;
    c.watched = false;
    c.armed = false;
    c.pendingReply = {};
    c.largeRequest = {};
    accounts_.Leave(c.queue->uid);
    Dispatch(wire::kMajorClose);
    // A connection still in its account's queue is released when its turn comes.
    if (!c.queued)
        Release(c);
}

void ServeLoop::Release(Connection& c) {
    Connection* last = live_.back();
    live_[c.liveIndex] = last;
    last->liveIndex = c.liveIndex;
    live_.pop_back();
    retired_.push_back(&c);
}

}  // namespace orvane
