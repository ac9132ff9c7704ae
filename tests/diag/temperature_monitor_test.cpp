#include "tools/diag/core/temperature_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "tests/diag/fake_ec.h"
#include "tests/diag/stepped_pacer.h"

namespace pelmot {
namespace {

using testing::kTestWait;

class MonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ec.Open());
        ec.Set(0x0208, 45);
        ec.Set(0x020C, 200);
    }
    testing::FakeEc ec;
    testing::SteppedPacer pacer;
    testing::ReportLog log;
    TemperatureMonitor monitor{ec, [this](const TemperatureTexts& t) { log.Add(t); }, &pacer};
};

class MonitorIntervalTest : public MonitorTest, public ::testing::WithParamInterface<int> {};

TEST_P(MonitorIntervalTest, PollsAtOnceThenAfterTenSlicesPerSecond) {
    const int seconds = GetParam();
    monitor.Restart(seconds);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_EQ(log.Reports()[0].cpu, "45 oC");
    EXPECT_EQ(log.Reports()[0].system, "200 oC");

    // One slice short of the interval: the worker is still asleep.
    pacer.Grant(seconds * 10 - 1);
    ASSERT_TRUE(pacer.WaitConsumed(seconds * 10 - 1));
    EXPECT_EQ(log.Reports().size(), 1u);
    EXPECT_EQ(pacer.LastSlice(), std::chrono::milliseconds(100));

    ec.Set(0x0208, 46);
    pacer.Grant(1);
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_EQ(log.Reports()[1].cpu, "46 oC");
    monitor.Stop();
    const auto reads = ec.Reads();
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0], 0x0208);
    EXPECT_EQ(reads[1], 0x020C);
}

INSTANTIATE_TEST_SUITE_P(Intervals, MonitorIntervalTest, ::testing::Values(1, 5, 10));

TEST_F(MonitorTest, FailedReadsShowError) {
    ec.failReads = true;
    monitor.Restart(1);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_EQ(log.Reports()[0].cpu, "Error");
    EXPECT_EQ(log.Reports()[0].system, "Error");
}

TEST_F(MonitorTest, StopEndsASleepingWorkerAndNothingIsReadAfterwards) {
    monitor.Restart(10);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_TRUE(monitor.Running());
    monitor.Stop();
    EXPECT_FALSE(monitor.Running());
    const std::size_t reads = ec.Reads().size();
    pacer.Grant(1000);
    EXPECT_EQ(ec.Reads().size(), reads);
    monitor.Stop();  // a second stop is harmless
}

// A worker stuck in a slow EC read: a new selection must wait for it to end, however long
// that takes, so that two workers never run at once.
TEST_F(MonitorTest, RestartWaitsForTheRunningWorkerToEnd) {
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    bool firstReadEntered = false;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    ec.onRead = [&](std::uint16_t) {
        const int now = ++inFlight;
        int seen = maxInFlight.load();
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
        }
        std::unique_lock lock(gateMutex);
        if (!firstReadEntered) {
            firstReadEntered = true;
            gateChanged.notify_all();
            gateChanged.wait_for(lock, kTestWait, [&] { return gateOpen; });
        }
        --inFlight;
    };
    monitor.Restart(1);
    {
        std::unique_lock lock(gateMutex);
        ASSERT_TRUE(gateChanged.wait_for(lock, kTestWait, [&] { return firstReadEntered; }));
    }
    std::atomic<bool> restarted{false};
    std::thread selector([&] {
        monitor.Restart(5);
        restarted = true;
    });
    // Give a wrong implementation (one that waits a fixed 100 ms) the chance to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(restarted.load());
    {
        std::lock_guard lock(gateMutex);
        gateOpen = true;
    }
    gateChanged.notify_all();
    selector.join();
    EXPECT_TRUE(restarted.load());
    ASSERT_TRUE(log.WaitFor(2));
    monitor.Stop();
    EXPECT_EQ(maxInFlight.load(), 1);
}

TEST_F(MonitorTest, DestructionStopsTheWorker) {
    auto local = std::make_unique<TemperatureMonitor>(
        ec, [this](const TemperatureTexts& t) { log.Add(t); }, &pacer);
    local->Restart(1);
    ASSERT_TRUE(log.WaitFor(1));
    local.reset();
    const std::size_t reads = ec.Reads().size();
    pacer.Grant(100);
    EXPECT_EQ(ec.Reads().size(), reads);
}

// Runs one hour-long pause on a thread of its own. The thread shares the pacer, so a pause that
// never ends fails the waits below instead of hanging the test.
std::future<void> PauseOnItsOwnThread(const std::shared_ptr<SteadyPacer>& pacer) {
    std::packaged_task<void()> pause([pacer] { pacer->Pause(std::chrono::hours(1)); });
    std::future<void> ended = pause.get_future();
    std::thread(std::move(pause)).detach();
    return ended;
}

// Long enough to see that a pause is still under way.
constexpr std::chrono::milliseconds kStillPausing{200};

TEST(SteadyPacerTest, InterruptCutsThePauseShortUntilRearmed) {
    const auto pacer = std::make_shared<SteadyPacer>();
    auto first = PauseOnItsOwnThread(pacer);
    EXPECT_EQ(first.wait_for(kStillPausing), std::future_status::timeout) << "armed pause ended";
    pacer->Interrupt();
    ASSERT_EQ(first.wait_for(kTestWait), std::future_status::ready) << "interrupt did not wake";

    // Still interrupted: a new pause returns at once.
    ASSERT_EQ(PauseOnItsOwnThread(pacer).wait_for(kTestWait), std::future_status::ready);

    pacer->Rearm();
    auto rearmed = PauseOnItsOwnThread(pacer);
    EXPECT_EQ(rearmed.wait_for(kStillPausing), std::future_status::timeout)
        << "rearmed pause ended at once";
    pacer->Interrupt();
    ASSERT_EQ(rearmed.wait_for(kTestWait), std::future_status::ready);
}

}  // namespace
}  // namespace pelmot
