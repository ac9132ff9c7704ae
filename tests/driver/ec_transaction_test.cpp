// The EC transaction protocol at the port level, against a recording fake port.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ec/build_profile.h"
#include "ec/ec_transaction.h"
#include "ec/ec_wait.h"
#include "recording_port.h"

namespace orvane::testing {
namespace {

constexpr std::uint8_t kObf = kEcStatusOutputBufferFull;
constexpr std::uint8_t kIbf = kEcStatusInputBufferFull;

// One driver configuration wired to the fake port (and, for timed waits, the manual timer).
struct Rig {
    explicit Rig(const BuildProfile& p) : profile(p) {
        if (p.waitKind == WaitKind::Timed) {
            wait = std::make_unique<TimedWait>(port, timer, timedOut);
        } else {
            wait = std::make_unique<CountedWait>(port);
        }
        ec = std::make_unique<EcProtocol>(port, *wait, profile);
    }
    // Status answers for a read that succeeds at once: drain, three input waits, output wait.
    void ScriptQuickRead(std::uint8_t data) {
        port.Script(0x00, 4);
        port.Script(kObf, 1);
        port.dataScript.push_back(data);
    }

    const BuildProfile& profile;
    RecordingPort port;
    ManualTimer timer;
    std::atomic<std::uint8_t> timedOut{0};
    std::unique_ptr<EcWait> wait;
    std::unique_ptr<EcProtocol> ec;
};

struct WriteTraceCase {
    const BuildProfile* profile;
    std::uint8_t sentHigh;
    std::uint8_t recordHighAfter;
};

class WriteTrace : public ::testing::TestWithParam<WriteTraceCase> {};

TEST_P(WriteTrace, WriteOf0x0AToAddress0x0120) {
    Rig rig(*GetParam().profile);
    EcByteRecord record{0x01, 0x20, 0x0A};
    ASSERT_TRUE(rig.ec->EcTransfer(EcDirection::Write, record));
    const std::uint8_t high = GetParam().sentHigh;
    const std::vector<PortAccessRecord> expected = {
        In(kEcCommandPort, 0),  Out(kEcCommandPort, 0x88), In(kEcCommandPort, 0),
        Out(kEcDataPort, high), In(kEcCommandPort, 0),     Out(kEcDataPort, 0x20),
        In(kEcCommandPort, 0),  Out(kEcDataPort, 0x0A),    In(kEcCommandPort, 0)};
    EXPECT_EQ(rig.port.trace, expected);
    EXPECT_EQ(record.AddrHigh, GetParam().recordHighAfter);
    EXPECT_EQ(record.AddrLow, 0x20);
    EXPECT_EQ(record.Data, 0x0A);
}

INSTANTIATE_TEST_SUITE_P(Builds, WriteTrace,
                         ::testing::Values(WriteTraceCase{&kCountedProfile, 0x81, 0x81},
                                           WriteTraceCase{&kTimedProfile, 0x01, 0x01}));

TEST(CountedWait, ConditionFirstTrueOnTheLastBudgetedPollStillFails) {
    struct Case {
        std::size_t busyReads;  // status reads that still show the input buffer full
        bool succeeds;
    };
    // 4999 busy reads: true on read 5000, budget 1 left. 5000 busy reads: true on read 5001.
    for (const Case c : {Case{4999, true}, Case{5000, false}}) {
        Rig rig(kCountedProfile);
        rig.port.Script(0x00, 1);            // drain
        rig.port.Script(kIbf, c.busyReads);  // the EC is slow to take the command
        EcByteRecord record{0x00, 0x10, 0x00};
        EXPECT_EQ(rig.ec->EcTransfer(EcDirection::Write, record), c.succeeds) << c.busyReads;
        const auto writes = rig.port.Writes();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.size() > 1, c.succeeds);  // no address byte after a failed wait
        EXPECT_EQ(rig.port.statusReads, c.succeeds ? 1 + 5000 + 3 : 1 + 5001);
    }
}

TEST(Transaction, StaleByteIsDrainedAndTheFreshByteReturned) {
    for (const BuildProfile* profile : {&kCountedProfile, &kTimedProfile}) {
        Rig rig(*profile);
        rig.port.Script(kObf, 1);  // a byte left over from an earlier exchange
        rig.port.dataScript.push_back(0xEE);
        rig.ScriptQuickRead(0x42);
        std::uint8_t value = 0;
        ASSERT_TRUE(rig.ec->EcReadByte(0x0715, value));
        EXPECT_EQ(value, 0x42);
        EXPECT_EQ(rig.port.DataReads(), 2u);
        EXPECT_EQ(rig.port.trace.at(1), In(kEcDataPort, 0xEE));  // discarded before the command
        EXPECT_EQ(rig.port.trace.at(3), Out(kEcCommandPort, 0x88));
    }
}

TEST(Transaction, OutputBufferStuckFullSendsNoCommand) {
    Rig rig(kCountedProfile);
    rig.port.idleStatus = kObf;
    EcByteRecord record{0x00, 0x10, 0x55};
    EXPECT_FALSE(rig.ec->EcTransfer(EcDirection::Read, record));
    EXPECT_TRUE(rig.port.Writes().empty());
    EXPECT_EQ(rig.port.DataReads(), 5000u);
    EXPECT_EQ(rig.port.statusReads, 5001u);
    EXPECT_EQ(record.Data, 0x55);
}

TEST(TimedWait, OutputBufferStuckFullDrainsUntilTheTimerAndSendsNoCommand) {
    Rig rig(kTimedProfile);
    rig.port.idleStatus = kObf;
    // Time runs out while the 30th status read is under way: that pass sees the buffer still
    // full but TimedOut set, so it discards nothing.
    rig.port.onStatusRead = [&rig](std::size_t n) {
        if (n == 30)
            rig.timer.Fire();
    };
    EcByteRecord record{0x00, 0x10, 0x55};
    EXPECT_FALSE(rig.ec->EcTransfer(EcDirection::Read, record));
    EXPECT_TRUE(rig.port.Writes().empty());
    EXPECT_EQ(rig.port.statusReads, 30u);
    EXPECT_EQ(rig.port.DataReads(), 29u);
    EXPECT_EQ(record.Data, 0x55);
    EXPECT_EQ(rig.timedOut.load(), 0);
}

TEST(Transaction, CommandNeverTakenSendsNoAddress) {
    Rig rig(kCountedProfile);
    rig.port.Script(0x00, 1);
    rig.port.idleStatus = kIbf;
    EcByteRecord record{0x07, 0x15, 0x00};
    EXPECT_FALSE(rig.ec->EcTransfer(EcDirection::Read, record));
    EXPECT_EQ(rig.port.Writes(), (std::vector<PortAccessRecord>{Out(kEcCommandPort, 0x88)}));
}

TEST(Transaction, LostDataByteLeavesDataUnchanged) {
    for (const BuildProfile* profile : {&kCountedProfile, &kTimedProfile}) {
        Rig rig(*profile);
        // The timed rig's clock runs out on the 50th status read.
        rig.port.onStatusRead = [&rig](std::size_t n) {
            if (n == 50)
                rig.timer.Fire();
        };
        EcByteRecord record{0x07, 0x15, 0x77};
        EXPECT_FALSE(rig.ec->EcTransfer(EcDirection::Read, record));
        EXPECT_EQ(record.Data, 0x77);
        EXPECT_EQ(rig.port.Writes(),
                  (std::vector<PortAccessRecord>{Out(kEcCommandPort, 0x88), Out(kEcDataPort, 0x07),
                                                 Out(kEcDataPort, 0x15)}));
        EXPECT_EQ(rig.port.DataReads(), 0u);
    }
}

TEST(Transaction, FailedWriteKeepsTheMarkInTheRecord) {
    Rig rig(kCountedProfile);
    rig.port.Script(0x00, 4);
    rig.port.idleStatus = kIbf;  // the data byte is never taken
    EcByteRecord record{0x01, 0x20, 0x0A};
    EXPECT_FALSE(rig.ec->EcTransfer(EcDirection::Write, record));
    EXPECT_EQ(record.AddrHigh, 0x81);
}

TEST(TimedWait, EachWaitArmsTwentyMillisecondsAndCancels) {
    Rig rig(kTimedProfile);
    rig.ScriptQuickRead(0x42);
    std::uint8_t value = 0;
    ASSERT_TRUE(rig.ec->EcReadByte(0x0010, value));
    EXPECT_EQ(rig.timer.arms, 5);
    EXPECT_EQ(rig.timer.cancels, 5);
    EXPECT_EQ(rig.timer.lastDue, std::chrono::microseconds(20000));
}

TEST(TimedWait, ExpiryAfterTheConditionButBeforeTheCancelFailsTheWait) {
    Rig rig(kTimedProfile);
    // The status read that finds the input buffer empty races with the timer.
    rig.port.onStatusRead = [&rig](std::size_t n) {
        if (n == 2)
            rig.timer.Fire();
    };
    EcByteRecord record{0x00, 0x10, 0x00};
    EXPECT_FALSE(rig.ec->EcTransfer(EcDirection::Read, record));
    EXPECT_EQ(rig.port.Writes().size(), 1u);  // the command only
    EXPECT_EQ(rig.timedOut.load(), 0);        // cleared by the wait that saw it
}

TEST(TimedWait, LateExpiryFailsTheNextWaitAndOnlyThatOne) {
    Rig rig(kTimedProfile);
    rig.ScriptQuickRead(0x11);
    std::uint8_t value = 0;
    ASSERT_TRUE(rig.ec->EcReadByte(0x0010, value));
    rig.timer.FireLate();  // the expiry of the last wait arrives after its cancel
    rig.port.trace.clear();
    EXPECT_FALSE(rig.ec->EcReadByte(0x0010, value));  // fails although the EC is idle
    EXPECT_TRUE(rig.port.Writes().empty());
    rig.ScriptQuickRead(0x22);
    ASSERT_TRUE(rig.ec->EcReadByte(0x0010, value));
    EXPECT_EQ(value, 0x22);
}

TEST(TimedWait, RealTimerEndsAWaitOnAnEcThatNeverAnswers) {
    RecordingPort port;
    port.idleStatus = kIbf;
    ThreadTimer timer;
    std::atomic<std::uint8_t> timedOut{0};
    TimedWait wait(port, timer, timedOut);
    EXPECT_FALSE(wait.WaitFor(WaitCondition::InputBufferEmpty));
    EXPECT_EQ(timedOut.load(), 0);
}

TEST(ReadWord, FirstAddressGivesTheHighByteAndAFailureStopsTheWord) {
    Rig rig(kCountedProfile);
    rig.ScriptQuickRead(0x12);
    rig.ScriptQuickRead(0x34);
    std::uint16_t word = 0;
    ASSERT_TRUE(rig.ec->EcReadWord(0x0021, 0x0020, word));
    EXPECT_EQ(word, 0x1234);

    Rig failing(kCountedProfile);
    failing.port.idleStatus = kIbf;  // nothing answers
    word = 0;
    EXPECT_FALSE(failing.ec->EcReadWord(0x0021, 0x0020, word));
    EXPECT_EQ(word, 0);
    EXPECT_EQ(failing.port.Writes().size(), 1u);  // one command, no second read
}

}  // namespace
}  // namespace orvane::testing

namespace orvane::testing {
namespace {

TEST(ThreadTimer, ExpiryRunsOnAnotherThreadAndCancelPreventsIt) {
    std::atomic<int> fired{0};
    std::atomic<bool> otherThread{false};
    const auto caller = std::this_thread::get_id();
    {
        ThreadTimer timer;
        timer.Arm(std::chrono::microseconds(0), [&] {
            otherThread = std::this_thread::get_id() != caller;
            ++fired;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fired == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_EQ(fired, 1);
        EXPECT_TRUE(otherThread);

        timer.Arm(std::chrono::seconds(30), [&] { ++fired; });
        timer.Cancel();
    }  // the timer's thread ends here; a cancelled expiry never runs
    EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace orvane::testing
