// The guard between the monitor and a driver that may stall: a call that is not answered
// within its budget fails, the calls after it fail without waiting while the driver still holds
// the first, and everything goes through again once the driver answers.
#include "manager/core/guarded_ec_access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tesl {
namespace {

using namespace std::chrono_literals;

// A driver that answers at once, or holds every call until it is let go.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool holding = false;
    std::atomic<int> calls{0};
    std::atomic<int> held{0};  // calls waiting at the gate right now

    void Pass() {
        ++calls;
        std::unique_lock lock(mutex);
        ++held;
        opened.wait(lock, [this] { return !holding; });
        --held;
    }
    void Hold() {
        std::lock_guard lock(mutex);
        holding = true;
    }
    void Release() {
        {
            std::lock_guard lock(mutex);
            holding = false;
        }
        opened.notify_all();
    }
};

class GatedEc final : public EcAccess {
  public:
    explicit GatedEc(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    bool Open() override { return true; }
    bool ReadByte(std::uint16_t address, std::uint8_t& data) override {
        gate_->Pass();
        data = static_cast<std::uint8_t>(address);
        return address != 0x0BAD;
    }
    bool GetVersions(std::string& driver, std::string& library) override {
        gate_->Pass();
        driver = "V1.4";
        library = "V1.2";
        return true;
    }

  private:
    std::shared_ptr<Gate> gate_;
};

struct GuardTest : ::testing::Test {
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::unique_ptr<GuardedEcAccess> ec =
        std::make_unique<GuardedEcAccess>(std::make_unique<GatedEc>(gate), 50ms, 120ms);

    bool WaitUntilFree() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (ec->Stalled()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
};

TEST_F(GuardTest, AnsweredCallsPassThrough) {
    std::uint8_t data = 0;
    ASSERT_TRUE(ec->ReadByte(0x0010, data));
    EXPECT_EQ(data, 0x10);
    EXPECT_FALSE(ec->ReadByte(0x0BAD, data));
    EXPECT_TRUE(ec->Reachable()) << "the driver answered, it only said no";
    std::string driver;
    std::string library;
    ASSERT_TRUE(ec->GetVersions(driver, library));
    EXPECT_EQ(driver, "V1.4");
    EXPECT_FALSE(ec->Stalled());
}

TEST_F(GuardTest, AStalledDriverCostsOneWaitAndThenFailsCallsAtOnce) {
    gate->Hold();
    std::uint8_t data = 0x77;
    EXPECT_FALSE(ec->ReadByte(0x0010, data));
    EXPECT_EQ(data, 0x77);
    EXPECT_FALSE(ec->Reachable());
    EXPECT_TRUE(ec->Stalled());
    std::string driver = "kept";
    std::string library;
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(ec->ReadByte(0x0011, data));
    EXPECT_FALSE(ec->GetVersions(driver, library));
    EXPECT_EQ(driver, "kept");
    EXPECT_EQ(gate->calls, 1) << "calls behind the stalled one never reach the driver";

    gate->Release();
    ASSERT_TRUE(WaitUntilFree());
    ASSERT_TRUE(ec->ReadByte(0x0012, data));
    EXPECT_EQ(data, 0x12);
    EXPECT_TRUE(ec->Reachable());
}

// A tick's reads are one job on the worker and share one budget: the caller waits at most that
// long, and once it is spent the job's remaining reads fail without reaching the driver. A job
// that ends late writes only into what it captured.
TEST_F(GuardTest, TheReadsOfOneTickAreOneJobWithOneBudget) {
    ec = std::make_unique<GuardedEcAccess>(std::make_unique<GatedEc>(gate), 10s, 60ms);
    gate->Hold();
    auto results = std::make_shared<std::vector<bool>>();
    EXPECT_FALSE(ec->RunTick([results](EcByteReader& reader) {
        std::uint8_t data = 0;
        for (int i = 0; i < 100; ++i)
            results->push_back(reader.ReadByte(0x0010, data));
    })) << "the caller gave up waiting";
    EXPECT_FALSE(ec->Reachable());
    gate->Release();
    ASSERT_TRUE(WaitUntilFree());
    EXPECT_EQ(gate->calls, 1) << "the reads after the spent budget never reached the driver";
    ASSERT_EQ(results->size(), 100u);
    EXPECT_EQ(std::count(results->begin(), results->end(), true), 1);

    std::uint8_t data = 0;
    int read = 0;
    EXPECT_TRUE(ec->RunTick([&](EcByteReader& reader) {
        read += reader.ReadByte(0x0010, data) ? 1 : 0;
        read += reader.ReadByte(0x0011, data) ? 1 : 0;
    })) << "a new tick has a new budget";
    EXPECT_EQ(read, 2);
    EXPECT_EQ(data, 0x11);
    EXPECT_TRUE(ec->Reachable());
}

// The program may end while the driver still holds a call: the access goes at once, and the
// worker finds what it needs alive when the driver lets the call go later.
TEST_F(GuardTest, DestroyingTheAccessNeverWaitsForAStalledDriver) {
    gate->Hold();
    std::uint8_t data = 0;
    EXPECT_FALSE(ec->ReadByte(0x0010, data));
    ec.reset();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (gate->held == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    gate->Release();
    while (gate->held != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(gate->held, 0);
}

}  // namespace
}  // namespace tesl
