#include "manager/core/guarded_ec_access.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tesl {

// What the caller and the worker share. The worker holds it too, so that a worker still held
// by a stalled driver when the access is destroyed finds everything it uses alive.
struct GuardedEcAccess::Shared {
    explicit Shared(std::unique_ptr<EcAccess> access) : inner(std::move(access)) {}

    std::unique_ptr<EcAccess> inner;
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> job;  // set while a call waits for the worker to take it
    bool busy = false;          // a call is with the worker (or waits for it)
    bool stopping = false;
    bool reachable = true;  // what the last call that ended said

    // The worker's result slot, valid once busy is false again.
    bool ok = false;
    std::uint8_t data = 0;
    std::string driverVersion;
    std::string libraryVersion;

    void RunWorker() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || job; });
            if (!job)
                return;
            auto work = std::move(job);
            job = nullptr;
            lock.unlock();
            work();
            lock.lock();
            busy = false;
            // Told after the lock is let go, so the waiting caller does not wake only to wait
            // for the lock (one wake-up of each thread per call, not two).
            lock.unlock();
            changed.notify_all();
            lock.lock();
        }
    }
};

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

GuardedEcAccess::GuardedEcAccess(std::unique_ptr<EcAccess> inner,
                                 std::chrono::milliseconds callBudget,
                                 std::chrono::milliseconds tickBudget)
    : shared_(std::make_shared<Shared>(std::move(inner))),
      callBudget_(callBudget),
      tickBudget_(tickBudget) {
    std::thread([shared = shared_] { shared->RunWorker(); }).detach();
}

GuardedEcAccess::~GuardedEcAccess() {
    std::unique_ptr<EcAccess> idle;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        // A worker with no call gives the access back: it is closed here, on its owner's
        // thread, before the program's end, not by the worker whenever that thread happens to
        // end (which may be while the library's statics go). A call still held by a stalled
        // driver keeps it; the worker closes it once the call returns.
        if (!shared_->busy)
            idle = std::move(shared_->inner);
        shared_->changed.notify_all();
    }
}

bool GuardedEcAccess::Open() {
    // Before any read, so the worker is idle; the open is not bounded (see the header).
    const bool opened = shared_->inner->Open();
    std::lock_guard lock(shared_->mutex);
    shared_->reachable = shared_->inner->Reachable();
    return opened;
}

bool GuardedEcAccess::Stalled() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->busy;
}

bool GuardedEcAccess::Reachable() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->reachable;
}

namespace {

// Hands one call to the worker and waits for it until `deadline`. False when the worker was
// still held by an earlier call or this one ran out of time.
template <typename Shared, typename Work>
bool RunBounded(Shared& shared, const std::shared_ptr<Shared>& owner, Clock::time_point deadline,
                Work work) {
    std::unique_lock lock(shared.mutex);
    if (shared.busy || Clock::now() >= deadline) {
        shared.reachable = false;
        return false;
    }
    shared.busy = true;
    shared.job = [owner, work] {
        Shared& s = *owner;
        work(s);
    };
    // As the worker does: the worker is told with the lock let go.
    lock.unlock();
    shared.changed.notify_all();
    lock.lock();
    if (!shared.changed.wait_until(lock, deadline, [&shared] { return !shared.busy; })) {
        shared.reachable = false;
        return false;
    }
    return shared.ok;
}

}  // namespace

bool GuardedEcAccess::ReadByte(std::uint16_t address, std::uint8_t& data) {
    const bool ok = RunBounded(*shared_, shared_, Clock::now() + callBudget_, [address](Shared& s) {
        std::uint8_t value = 0;
        const bool read = s.inner->ReadByte(address, value);
        const bool reachable = read || s.inner->Reachable();
        std::lock_guard lock(s.mutex);
        s.ok = read;
        s.data = value;
        s.reachable = reachable;
    });
    if (ok) {
        std::lock_guard lock(shared_->mutex);
        data = shared_->data;
    }
    return ok;
}

bool GuardedEcAccess::GetVersions(std::string& driverVersion, std::string& libraryVersion) {
    const bool ok = RunBounded(*shared_, shared_, Clock::now() + callBudget_, [](Shared& s) {
        std::string driver;
        std::string library;
        const bool got = s.inner->GetVersions(driver, library);
        const bool reachable = got || s.inner->Reachable();
        std::lock_guard lock(s.mutex);
        s.ok = got;
        s.driverVersion = std::move(driver);
        s.libraryVersion = std::move(library);
        s.reachable = reachable;
    });
    if (ok) {
        std::lock_guard lock(shared_->mutex);
        driverVersion = shared_->driverVersion;
        libraryVersion = shared_->libraryVersion;
    }
    return ok;
}

namespace {

// The reader a tick's job reads through on the worker: the wrapped access, until the tick's
// budget is spent; then every read fails at once as one that never reached the driver.
template <typename Shared>
class DeadlineReader final : public EcByteReader {
  public:
    DeadlineReader(Shared& shared, Clock::time_point deadline)
        : shared_(shared), deadline_(deadline) {}
    bool ReadByte(std::uint16_t address, std::uint8_t& data) override {
        bool read = false;
        bool reachable = false;
        if (Clock::now() < deadline_) {
            read = shared_.inner->ReadByte(address, data);
            reachable = read || shared_.inner->Reachable();
        }
        std::lock_guard lock(shared_.mutex);
        shared_.reachable = reachable;
        return read;
    }
    void ReadBytes(std::span<const std::uint16_t> addresses, std::span<ByteRead> out) override {
        bool reachable = false;
        if (Clock::now() < deadline_) {
            shared_.inner->ReadBytes(addresses, out);
            reachable =
                (!out.empty() && out.front().status == ListRead::Ok) || shared_.inner->Reachable();
        } else {
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = {i == 0 ? ListRead::Failed : ListRead::NotRun, 0};
        }
        std::lock_guard lock(shared_.mutex);
        shared_.reachable = reachable;
    }

  private:
    Shared& shared_;
    const Clock::time_point deadline_;
};

}  // namespace

bool GuardedEcAccess::RunTick(std::function<void(EcByteReader&)> reads) {
    const auto deadline = Clock::now() + tickBudget_;
    return RunBounded(*shared_, shared_, deadline, [deadline, reads = std::move(reads)](Shared& s) {
        DeadlineReader<Shared> reader(s, deadline);
        reads(reader);
        std::lock_guard lock(s.mutex);
        s.ok = true;
    });
}

}  // namespace tesl
