// The simulated EC's firmware: how it tells writes from reads, how it notices interleaved
// transactions, and the faults it injects, driven through the real transaction protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ec/ec_transaction.h"
#include "sim/simulated_ec.h"

namespace orvane::testing {
namespace {

// Drives the simulated EC through the real transaction protocol and checks both what the host gets
// back and what the EC counted. Driver joins the protocol to the wait that the profile asks for,
// and its Write and Read report a failed transfer as false or nullopt. Most tests pair
// SimulatedEc(true) with kCountedProfile, or SimulatedEc(false) with kTimedProfile, so that both
// sides agree on whether writes carry a mark. Tests that need accesses the protocol would not make
// call the EC's ports directly. Faults are set on the EC between transfers, and Stats() then tells
// misfits from transfers the host gave up.
struct Driver {
    Driver(sim::SimulatedEc& ec, const BuildProfile& profile) {
        if (profile.waitKind == WaitKind::Timed) {
            wait = std::make_unique<TimedWait>(ec, timer, timedOut);
        } else {
            wait = std::make_unique<CountedWait>(ec);
        }
        // The wait has to exist by now, because it is dereferenced here.
        protocol = std::make_unique<EcProtocol>(ec, *wait, profile);
    }
    // Splits the address into high and low byte, so 0x0120 becomes 0x01 and 0x20. No write mark is
    // added here; marking is left to the protocol and its profile.
    bool Write(std::uint16_t address, std::uint8_t value) {
        EcByteRecord record{static_cast<std::uint8_t>(address >> 8),
                            static_cast<std::uint8_t>(address & 0xFF), value};
        return protocol->EcTransfer(EcDirection::Write, record);
    }
    // A failed transfer gives nullopt, which keeps it apart from a register that really holds
    // 0x00.
    std::optional<std::uint8_t> Read(std::uint16_t address) {
        std::uint8_t value = 0;
        if (!protocol->EcReadByte(address, value))
            return std::nullopt;
        return value;
    }

    // Members are destroyed in reverse order: the protocol goes first, then the wait, then the
    // flag and timer that a timed wait was given. Keep this order.
    ThreadTimer timer;
    std::atomic<std::uint8_t> timedOut{0};
    std::unique_ptr<EcWait> wait;
    std::unique_ptr<EcProtocol> protocol;
};

TEST(SimulatedEc, MarkedWritesLandAtTheAddressWithoutTheMark) {
    sim::SimulatedEc ec(true);
    Driver driver(ec, kCountedProfile);
    ASSERT_TRUE(driver.Write(0x0120, 0x0A));
    EXPECT_EQ(ec.Get(0x0120), 0x0A);
    // With the mark, 0x0120 travels as 0x8120; the zero here shows that the mark was stripped
    // before storing.
    EXPECT_EQ(ec.Get(0x8120), 0x00);
    EXPECT_EQ(driver.Read(0x0120), 0x0A);
    // The counted build cannot reach the upper half: the high bit reads as a write mark.
    EXPECT_EQ(driver.Read(0x8120), std::nullopt);
}

// Within a transaction the firmware's control side waits: a register set meanwhile is set once
// the transaction ends, and the transaction reads the old value whenever the set was called.
TEST(SimulatedEc, TheControlSideActsBetweenTransactions) {
    sim::SimulatedEc ec(true);
    Driver driver(ec, kCountedProfile);
    ec.Set(0x0710, 1);
    ec.BeginTransaction();
    std::atomic<bool> setting{false};
    std::thread control([&] {
        setting = true;
        ec.Set(0x0710, 2);
    });
    // The flag is raised just before Set is called, so it proves only that the thread has got that
    // far. The expectations hold even if Set comes later, since the transaction is already open.
    while (!setting)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the set is likely waiting
    EXPECT_EQ(driver.Read(0x0710), 1);
    EXPECT_EQ(driver.Read(0x0710), 1);
    // Must come before the join: the control thread cannot finish its Set while the transaction is
    // open, so joining first would hang.
    ec.EndTransaction();
    control.join();
    EXPECT_EQ(ec.Get(0x0710), 2);
    EXPECT_EQ(driver.Read(0x0710), 2);
    EXPECT_EQ(ec.Stats().interleaved, 0u);
}

TEST(SimulatedEc, UnmarkedWritesAreToldByTheDataByte) {
    sim::SimulatedEc ec(false);
    Driver driver(ec, kTimedProfile);
    ASSERT_TRUE(driver.Write(0x0120, 0x0A));
    ASSERT_TRUE(driver.Write(0x8120, 0x5C));  // the full 16-bit space is writable
    EXPECT_EQ(ec.Get(0x0120), 0x0A);
    EXPECT_EQ(ec.Get(0x8120), 0x5C);
    EXPECT_EQ(driver.Read(0x8120), 0x5C);
    EXPECT_EQ(driver.Read(0x0120), 0x0A);
    const auto stats = ec.Stats();
    // Only transfers over the ports count; the two Get calls above leave the read count at 2.
    EXPECT_EQ(stats.writes, 2u);
    EXPECT_EQ(stats.reads, 2u);
    EXPECT_EQ(stats.interleaved, 0u);
}

TEST(SimulatedEc, CountsAccessesThatDoNotFitTheTransferInProgress) {
    struct Step {
        std::uint16_t port;
        std::uint8_t value;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::uint64_t interleaved;
    };
    // The first case stops once the address 0x0010 is complete, and a byte left unread is no
    // misfit by itself. The last case repeats those steps and adds a command, which raises the
    // count to 1.
    const std::vector<Case> cases = {
        {"clean read", {{kEcCommandPort, 0x88}, {kEcDataPort, 0x00}, {kEcDataPort, 0x10}}, 0},
        {"second command after the high byte",
         {{kEcCommandPort, 0x88}, {kEcDataPort, 0x00}, {kEcCommandPort, 0x88}},
         1},
        {"data byte with no transfer", {{kEcDataPort, 0x42}}, 1},
        {"command while a read byte waits",
         {{kEcCommandPort, 0x88}, {kEcDataPort, 0x00}, {kEcDataPort, 0x10}, {kEcCommandPort, 0x88}},
         1},
    };
    for (const Case& c : cases) {
        sim::SimulatedEc ec(true);
        for (const Step& s : c.steps) {
            // The status is read but ignored, so the next write goes out even when the EC is not
            // ready for it.
            ec.ReadPort(kEcCommandPort);
            ec.WritePort(s.port, s.value);
        }
        EXPECT_EQ(ec.Stats().interleaved, c.interleaved) << c.name;
    }
}

// The marked-write build cannot read the upper half: the firmware takes the address for a
// write and the driver's read times out. That is the host's own transfer running out, never
// an interleaving, also for the transfer that follows it.
TEST(SimulatedEc, AReadTheFirmwareTookForAWriteIsNoInterleaving) {
    sim::SimulatedEc ec(true);
    ec.Set(0x0010, 0x0F);
    Driver driver(ec, kCountedProfile);
    // The high byte 0x80 carries the mark, so the firmware expects a data byte for 0x0010 while
    // the driver waits for an answer. Neither comes.
    EXPECT_EQ(driver.Read(0x8010), std::nullopt);
    EXPECT_EQ(driver.Read(0x0010), 0x0F);
    ASSERT_TRUE(driver.Write(0x0011, 0x01));
    const auto stats = ec.Stats();
    EXPECT_EQ(stats.interleaved, 0u);
    // The next command gives up the half-done write. It never reaches the register, so 0x0010
    // still reads 0x0F and only the write to 0x0011 is counted.
    EXPECT_EQ(stats.abandoned, 1u);
    EXPECT_EQ(stats.reads, 1u);
    EXPECT_EQ(stats.writes, 1u);
}

TEST(SimulatedEc, DataReadWithNothingToReadIsAMisfit) {
    sim::SimulatedEc ec(true);
    ec.ReadPort(kEcDataPort);
    EXPECT_EQ(ec.Stats().interleaved, 1u);
}

struct FaultCase {
    const char* name;
    std::function<void(sim::SimulatedEc&)> inject;
    bool readSucceeds;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FaultCase's namespace.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, CountedReadUnderFaultAndRecoveryAfterClear) {
    sim::SimulatedEc ec(true);
    ec.Set(0x0715, 0x3C);
    Driver driver(ec, kCountedProfile);
    GetParam().inject(ec);
    const auto value = driver.Read(0x0715);
    EXPECT_EQ(value.has_value(), GetParam().readSucceeds);
    // A read that succeeds under a fault must still give the stored value; for StaleByte that
    // means 0xEE was discarded.
    if (value) {
        EXPECT_EQ(*value, 0x3C);
    }
    ec.ClearFaults();
    EXPECT_EQ(driver.Read(0x0715), 0x3C);  // the next drain and command restart the exchange
    EXPECT_EQ(ec.Stats().interleaved, 0u);
}

// The case names become test names, so they must be unique and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        FaultCase{"OutputStuckFull",
                  [](sim::SimulatedEc& ec) {
                      ec.WithFaults([](sim::EcFaults& f) { f.outputStuckFull = true; });
                  },
                  false},
        FaultCase{"CommandIgnored",
                  [](sim::SimulatedEc& ec) {
                      ec.WithFaults([](sim::EcFaults& f) { f.commandIgnored = true; });
                  },
                  false},
        FaultCase{"DataLost",
                  [](sim::SimulatedEc& ec) {
                      ec.WithFaults([](sim::EcFaults& f) { f.dataLost = true; });
                  },
                  false},
        FaultCase{"DataLostAtThisAddress",
                  [](sim::SimulatedEc& ec) {
                      ec.WithFaults([](sim::EcFaults& f) { f.dataLostAt.insert(0x0715); });
                  },
                  false},
        FaultCase{"DataLostElsewhere",
                  [](sim::SimulatedEc& ec) {
                      // One address beyond the 0x0715 that the test reads, so the loss must not
                      // touch it.
                      ec.WithFaults([](sim::EcFaults& f) { f.dataLostAt.insert(0x0716); });
                  },
                  true},
        FaultCase{"StaleByte", [](sim::SimulatedEc& ec) { ec.InjectStaleByte(0xEE); }, true},
        FaultCase{"SilentNow",
                  [](sim::SimulatedEc& ec) {
                      ec.WithFaults([](sim::EcFaults& f) { f.silentAfterReads = 0; });
                  },
                  false},
        FaultCase{"SlowWithinBudget",
                  [](sim::SimulatedEc& ec) {
                      // 4000 and 6000 lie on either side of what the counted wait tolerates; if
                      // that budget changes, these may have to move too.
                      ec.WithFaults([](sim::EcFaults& f) { f.slowPolls = 4000; });
                  },
                  true},
        FaultCase{"SlowBeyondBudget",
                  [](sim::SimulatedEc& ec) {
                      ec.WithFaults([](sim::EcFaults& f) { f.slowPolls = 6000; });
                  },
                  false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SimulatedEc, SlowAnswersInRealTimeAgainstTheTimedWait) {
    sim::SimulatedEc ec(false);
    ec.Set(0x0010, 0x07);
    Driver driver(ec, kTimedProfile);
    ec.WithFaults([](sim::EcFaults& f) { f.delayMicros = 100; });
    EXPECT_EQ(driver.Read(0x0010), 0x07);  // well inside 20 ms per wait
    // 60000 microseconds are 60 ms, three times the limit of one wait.
    ec.WithFaults([](sim::EcFaults& f) { f.delayMicros = 60000; });
    EXPECT_EQ(driver.Read(0x0010), std::nullopt);  // beyond 20 ms: the timer ends the wait
}

TEST(SimulatedEc, SilentAfterCountsFromTheMomentItIsSet) {
    sim::SimulatedEc ec(true);
    Driver driver(ec, kCountedProfile);
    ASSERT_TRUE(driver.Read(0x0000));
    // The read of 0x0000 came earlier and is not counted: 0x0001 and 0x0002 use up the two, and
    // 0x0003 gets no answer.
    ec.WithFaults([](sim::EcFaults& f) { f.silentAfterReads = 2; });
    EXPECT_TRUE(driver.Read(0x0001));
    EXPECT_TRUE(driver.Read(0x0002));
    EXPECT_FALSE(driver.Read(0x0003));
    // The silence covers writes as well, though the limit is counted in reads.
    EXPECT_FALSE(driver.Write(0x0003, 1));
}

}  // namespace
}  // namespace orvane::testing
