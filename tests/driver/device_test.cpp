// The dispatch routine and the information blocks, in process, over the simulated EC.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

#include "device/dispatch_mutex.h"
#include "device/info_blocks.h"
#include "device/orvane_device.h"
#include "recording_port.h"
#include "sim/simulated_ec.h"

namespace orvane::testing {
namespace {

using wire::kStatusInvalidParameter;
using wire::kStatusNotImplemented;
using wire::kStatusSuccess;
using wire::kStatusUnsuccessful;

// Goes through MakeIoRequest rather than filling an IoRequest by hand, so the status, byte count
// and buffer that the tests check start out the way a wire request sets them up. Leaving out the
// input gives an empty one.
IoRequest Control(std::uint32_t code, std::uint32_t outputLength,
                  std::vector<std::uint8_t> input = {}) {
    wire::Request request;
    request.majorFunction = wire::kMajorDeviceControl;
    request.controlCode = code;
    request.outputLength = outputLength;
    request.input = std::move(input);
    return MakeIoRequest(request);
}

// A device over the simulated EC, every transaction's address logged.
class DeviceTest : public ::testing::TestWithParam<const BuildProfile*> {
  protected:
    // The device reaches the EC through the log, so each address it sends is recorded on the way.
    // The seed keeps the low eight bits of a * 7 + 3: 0x0120 gets 2019, which is 0xE3. Within any
    // 256 consecutive addresses the bytes all differ, so a swapped or shifted read shows up. The
    // pattern repeats every 0x100 addresses, so 0x0010 and 0x0110 hold the same byte, and only the
    // address log tells such a pair apart.
    DeviceTest() : ec_(GetParam()->markWrites), log_(ec_), device_(log_, *GetParam()) {
        for (unsigned a = 0; a < 0x300; ++a) {
            ec_.Set(static_cast<std::uint16_t>(a), static_cast<std::uint8_t>(a * 7 + 3));
        }
    }
    // Takes the request by value because dispatching changes it in place; completion then turns
    // that same object into the reply. Tests that need the state between the two steps make the
    // calls themselves.
    wire::Reply Run(IoRequest request) {
        device_.DispatchRequest(request);
        return CompleteIoRequest(request);
    }

    // Declaration order matters: members are built top to bottom and destroyed in reverse, so the
    // log needs the EC above it and the device needs the log above it.
    sim::SimulatedEc ec_;
    AddressLog log_;
    OrvaneDevice device_;
};

TEST_P(DeviceTest, ShortOutputBuffersTouchNoPort) {
    struct Case {
        std::uint32_t code;
        std::uint32_t length;
    };
    for (const Case c : {Case{wire::kIoctlEcReadByte, 2}, Case{wire::kIoctlEcGetVersion, 4},
                         Case{wire::kIoctlEcSysPowerInfo, 41}, Case{wire::kIoctlEcFunDevInfo, 72},
                         Case{wire::kIoctlEcHwMonitorInfo, 51}}) {
        // The input is a complete three-byte read record, so for the byte read only the output
        // length can be the cause of the refusal.
        const auto reply = Run(Control(c.code, c.length, {0x00, 0x10, 0x00}));
        EXPECT_EQ(reply.status, kStatusInvalidParameter) << std::hex << c.code;
        EXPECT_TRUE(reply.output.empty());
    }
    // The log is not cleared between the cases, so this one check covers all five of them.
    EXPECT_TRUE(log_.addresses.empty());
}

TEST_P(DeviceTest, VersionWithTenAndFourBytes) {
    auto reply = Run(Control(wire::kIoctlEcGetVersion, 10));
    EXPECT_EQ(reply.status, kStatusSuccess);
    // The expected reply is the profile's text plus one terminating zero. The comparison includes
    // the length, so a reply padded out to the ten bytes offered would fail.
    std::vector<std::uint8_t> expected(GetParam()->versionText.begin(),
                                       GetParam()->versionText.end());
    expected.push_back(0);
    EXPECT_EQ(reply.output, expected);
    EXPECT_EQ(Run(Control(wire::kIoctlEcGetVersion, 4)).status, kStatusInvalidParameter);
}

TEST_P(DeviceTest, UnknownFunctionAndMajorCodes) {
    EXPECT_EQ(Run(Control(wire::ControlCode(0x808), 64)).status, kStatusInvalidParameter);
    // Built by hand because Control always sets the device control major code. An unknown major
    // code gives "not implemented", while an unknown function under device control gives "invalid
    // parameter".
    IoRequest read;
    read.majorFunction = 3;
    EXPECT_EQ(Run(read).status, kStatusNotImplemented);
    for (std::uint32_t major : {wire::kMajorCreate, wire::kMajorClose}) {
        IoRequest request;
        request.majorFunction = major;
        EXPECT_EQ(Run(request).status, kStatusSuccess);
    }
}

TEST_P(DeviceTest, BlocksWithLargerBuffersReturnExactSizes) {
    struct Case {
        std::uint32_t code;
        std::size_t size;
    };
    // The caller offers 4096 bytes, yet the reply must be as long as the block itself, so the
    // reported length comes from the block and not from the request.
    for (const Case c : {Case{wire::kIoctlEcSysPowerInfo, 42}, Case{wire::kIoctlEcFunDevInfo, 73},
                         Case{wire::kIoctlEcHwMonitorInfo, 52}}) {
        const auto reply = Run(Control(c.code, 4096));
        EXPECT_EQ(reply.status, kStatusSuccess);
        EXPECT_EQ(reply.output.size(), c.size);
    }
}

TEST_P(DeviceTest, SysPowerInfoReadOrderWordsAndPads) {
    ec_.Set(0x0020, 0x34);
    ec_.Set(0x0021, 0x12);
    const auto reply = Run(Control(wire::kIoctlEcSysPowerInfo, 42));
    ASSERT_EQ(reply.status, kStatusSuccess);
    // The expected order is built apart from the block layout, because the two differ: 0x12 is
    // read between the two groups of words but stored at offset 10, ahead of both.
    std::vector<std::uint16_t> order(8);
    std::iota(order.begin(), order.end(), 0);
    order.insert(order.end(), {0x10, 0x11});
    // Six words, each with its high byte at the odd address, which is read first: w = 0x20 adds
    // 0x21 and then 0x20.
    for (std::uint16_t w = 0x20; w < 0x2C; w += 2)
        order.insert(order.end(), {std::uint16_t(w + 1), w});
    order.push_back(0x12);
    for (std::uint16_t w = 0x30; w < 0x3C; w += 2)
        order.insert(order.end(), {std::uint16_t(w + 1), w});
    for (std::uint16_t a = 0x40; a <= 0x44; ++a)
        order.push_back(a);
    EXPECT_EQ(log_.addresses, order);
    // Forty reads fill a block of 42 bytes. The other two bytes, at offsets 11 and 41, are pads
    // that have no EC address and must be zero. The pad at 11 lets the words start at the even
    // offset 12.
    ASSERT_EQ(order.size(), 40u);
    EXPECT_EQ(reply.output[12], 0x34);  // Bat1FullCap = 0x1234, stored little-endian
    EXPECT_EQ(reply.output[13], 0x12);
    EXPECT_EQ(reply.output[11], 0);
    EXPECT_EQ(reply.output[41], 0);
    EXPECT_EQ(reply.output[9], ec_.Get(0x11));
    EXPECT_EQ(reply.output[10], ec_.Get(0x12));
    EXPECT_EQ(reply.output[18], ec_.Get(0x26));  // temperature before current
    EXPECT_EQ(reply.output[20], ec_.Get(0x28));
    EXPECT_EQ(reply.output[40], ec_.Get(0x44));
}

TEST_P(DeviceTest, FunDevInfoInterleavesTheBanks) {
    const auto reply = Run(Control(wire::kIoctlEcFunDevInfo, 73));
    ASSERT_EQ(reply.status, kStatusSuccess);
    std::vector<std::uint16_t> order;
    // The reads alternate between the banks, 0x100, 0x120, 0x101, 0x121 and so on, although the
    // block stores each bank in one piece.
    for (std::uint16_t i = 0; i < 32; ++i)
        order.insert(order.end(), {std::uint16_t(0x100 + i), std::uint16_t(0x120 + i)});
    order.push_back(0x140);
    for (std::uint16_t j = 0; j < 4; ++j)
        order.insert(order.end(), {std::uint16_t(0x148 + j), std::uint16_t(0x14C + j)});
    EXPECT_EQ(log_.addresses, order);
    // The first bank fills offsets 0 to 31 and the second 32 to 63. Seeds 0x20 addresses apart
    // differ by 224 modulo 256, so exchanged banks cannot pass unnoticed.
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(reply.output[i], ec_.Get(static_cast<std::uint16_t>(0x100 + i)));
        EXPECT_EQ(reply.output[32 + i], ec_.Get(static_cast<std::uint16_t>(0x120 + i)));
    }
    EXPECT_EQ(reply.output[64], ec_.Get(0x140));
    EXPECT_EQ(reply.output[65], ec_.Get(0x148));
    EXPECT_EQ(reply.output[69], ec_.Get(0x14C));
    EXPECT_EQ(reply.output[72], ec_.Get(0x14F));
}

TEST_P(DeviceTest, HwMonitorInfoReadOrderBigEndianWordsAndPad) {
    // Here the lower address carries the high byte, the reverse of the power block's words. Both
    // blocks still store their words little-endian in the reply.
    ec_.Set(0x0250, 0x12);
    ec_.Set(0x0251, 0x34);
    const auto reply = Run(Control(wire::kIoctlEcHwMonitorInfo, 52));
    ASSERT_EQ(reply.status, kStatusSuccess);
    std::vector<std::uint16_t> order = {0x200};
    for (std::uint16_t a = 0x208; a < 0x220; ++a)
        order.push_back(a);
    // Two groups of four reads, each going from a single byte to a pair to a single byte. The
    // block does not keep this order: 0x221 is read fifth but lands at offset 27, ahead of 0x227
    // at 28 and 0x226 at 29.
    order.insert(order.end(), {0x220, 0x226, 0x227, 0x22E, 0x221, 0x228, 0x229, 0x22F});
    for (std::uint16_t a = 0x230; a < 0x238; ++a)
        order.push_back(a);
    order.insert(order.end(), {0x240, 0x241});
    for (std::uint16_t a = 0x250; a < 0x258; ++a)
        order.push_back(a);
    EXPECT_EQ(log_.addresses, order);
    // One read fewer than the block's 52 bytes; the difference is the pad at offset 9.
    ASSERT_EQ(order.size(), 51u);
    EXPECT_EQ(reply.output[9], 0);
    EXPECT_EQ(reply.output[44], 0x34);  // ShuntVoltage = 0x1234, stored little-endian
    EXPECT_EQ(reply.output[45], 0x12);
    EXPECT_EQ(reply.output[10], ec_.Get(0x211));  // ADC 0 low byte from the second address
    EXPECT_EQ(reply.output[11], ec_.Get(0x210));
    EXPECT_EQ(reply.output[28], ec_.Get(0x227));  // fan 1 tachometer
    EXPECT_EQ(reply.output[29], ec_.Get(0x226));
    EXPECT_EQ(reply.output[27], ec_.Get(0x221));
    EXPECT_EQ(reply.output[33], ec_.Get(0x22F));
    EXPECT_EQ(reply.output[51], ec_.Get(0x257));
}

TEST_P(DeviceTest, PadsStayZeroWhenTheSystemBufferCarriedInput) {
    // The system buffer holds the caller's input when the request arrives; a block must not
    // hand those bytes back in its pads.
    struct Case {
        std::uint32_t code;
        std::size_t size;
        std::vector<std::size_t> pads;
    };
    for (const Case& c : {Case{wire::kIoctlEcSysPowerInfo, 42, {11, 41}},
                          Case{wire::kIoctlEcHwMonitorInfo, 52, {9}}}) {
        // The input is as long as the block and all 0xFF, so it covers every pad offset. A handler
        // that wrote only the real fields would leave 0xFF showing in the pads.
        const auto reply = Run(Control(c.code, static_cast<std::uint32_t>(c.size),
                                       std::vector<std::uint8_t>(c.size, 0xFF)));
        ASSERT_EQ(reply.status, kStatusSuccess) << std::hex << c.code;
        ASSERT_EQ(reply.output.size(), c.size);
        for (const std::size_t pad : c.pads)
            EXPECT_EQ(reply.output[pad], 0) << std::hex << c.code << " offset " << std::dec << pad;
    }
}

TEST_P(DeviceTest, EcSilentAtTheTenthReadFailsSysPowerInfoWithNoBytes) {
    ec_.WithFaults([](sim::EcFaults& f) { f.silentAfterReads = 9; });
    // Dispatched without Run so that the byte count can be checked before completion. The nine
    // bytes already read must not reach the caller: a block is returned whole or not at all.
    auto request = Control(wire::kIoctlEcSysPowerInfo, 42);
    EXPECT_EQ(device_.DispatchRequest(request), kStatusUnsuccessful);
    EXPECT_EQ(request.information, 0u);
    EXPECT_TRUE(CompleteIoRequest(request).output.empty());
    // Nine reads answered; the mute EC never takes the tenth command, and no eleventh follows.
    EXPECT_EQ(log_.addresses.size(), 9u);
    EXPECT_EQ(ec_.Stats().reads, 9u);
}

TEST_P(DeviceTest, ReadFillsDataAndFailedReadReturnsNothing) {
    auto reply = Run(Control(wire::kIoctlEcReadByte, 3, {0x01, 0x23, 0x00}));
    EXPECT_EQ(reply.status, kStatusSuccess);
    EXPECT_EQ(reply.output, (std::vector<std::uint8_t>{0x01, 0x23, ec_.Get(0x0123)}));
    // The fault hits only this address, and the request that follows is the same as the one that
    // just succeeded. The empty output shows that a failed read does not echo the caller's record
    // either.
    ec_.WithFaults([](sim::EcFaults& f) { f.dataLostAt.insert(0x0123); });
    reply = Run(Control(wire::kIoctlEcReadByte, 3, {0x01, 0x23, 0x00}));
    EXPECT_EQ(reply.status, kStatusUnsuccessful);
    EXPECT_TRUE(reply.output.empty());
}

TEST_P(DeviceTest, WriteNeedsTheWholeRecord) {
    // The output length is enough for the full record, but the input lacks the data byte. The
    // refusal has to come before any port access, so 0x0120 keeps its seed, 0xE3.
    const auto reply = Run(Control(wire::kIoctlEcWriteByte, 3, {0x01, 0x20}));
    EXPECT_EQ(reply.status, kStatusInvalidParameter);
    EXPECT_TRUE(log_.addresses.empty());
    EXPECT_EQ(ec_.Get(0x0120), static_cast<std::uint8_t>(0x120 * 7 + 3));
}

TEST_P(DeviceTest, WriteReturnsTheRecordAsTheTransactionLeftIt) {
    const auto reply = Run(Control(wire::kIoctlEcWriteByte, 3, {0x01, 0x20, 0x0A}));
    EXPECT_EQ(reply.status, kStatusSuccess);
    // A build that marks writes sets the top bit of the high address byte, 0x01 becoming 0x81, and
    // the mark stays in the returned record. The EC still stores the byte at 0x0120, so the mark
    // is no part of the address.
    const std::uint8_t high = GetParam()->markWrites ? 0x81 : 0x01;
    EXPECT_EQ(reply.output, (std::vector<std::uint8_t>{high, 0x20, 0x0A}));
    EXPECT_EQ(ec_.Get(0x0120), 0x0A);
}

// The list read's input: two bytes per address, high then low.
std::vector<std::uint8_t> ListInput(const std::vector<std::uint16_t>& addresses) {
    std::vector<std::uint8_t> input;
    for (const std::uint16_t a : addresses) {
        input.push_back(static_cast<std::uint8_t>(a >> 8));
        input.push_back(static_cast<std::uint8_t>(a & 0xFF));
    }
    return input;
}

TEST_P(DeviceTest, ListReadsNotWellFormedAreRefusedWithoutPortTraffic) {
    struct Case {
        const char* what;
        std::size_t addresses;
        std::uint32_t inputLength;
        std::uint32_t outputLength;
    };
    // Each row breaks one rule. The 257-address row offers the full 514 output bytes, so only the
    // limit of 256 addresses can refuse it. Four addresses need eight output bytes, a status and a
    // data byte for each, so seven are too few.
    const Case cases[] = {
        {"empty", 0, 0, 16},
        {"odd", 2, 3, 16},
        {"257 addresses", 257, 514, 514},
        {"output short by one", 4, 8, 7},
        {"no output", 1, 2, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> input = ListInput(std::vector<std::uint16_t>(c.addresses, 0x10));
        // This changes only the "odd" row, cutting its four bytes to three; in the other rows the
        // list already has the stated length.
        input.resize(c.inputLength, 0x10);
        const auto reply = Run(Control(wire::kIoctlEcReadBytes, c.outputLength, input));
        EXPECT_EQ(reply.status, kStatusInvalidParameter) << c.what;
        EXPECT_TRUE(reply.output.empty()) << c.what;
    }
    EXPECT_TRUE(log_.addresses.empty());
}

TEST_P(DeviceTest, ListReadGivesEachAddressItsByteInTheListsOrder) {
    std::vector<std::uint16_t> addresses;
    // Since 37 and 0x300 share no factor, the 256 addresses are all different, and they are not in
    // rising order: entry 20 is 740 and entry 21 wraps to 9. A sorted or merged list would
    // therefore fail the log comparison.
    for (unsigned i = 0; i < wire::kReadListMax; ++i)
        addresses.push_back(static_cast<std::uint16_t>((i * 37) % 0x300));
    addresses[1] = addresses[0];  // an address twice is read twice
    const auto reply = Run(Control(wire::kIoctlEcReadBytes, 1000, ListInput(addresses)));
    EXPECT_EQ(reply.status, kStatusSuccess);
    ASSERT_EQ(reply.output.size(), 2 * addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        EXPECT_EQ(reply.output[2 * i], wire::kReadOk) << i;
        EXPECT_EQ(reply.output[2 * i + 1], ec_.Get(addresses[i])) << i;
    }
    EXPECT_EQ(log_.addresses, addresses);
}

// A read the EC drops ends the list: that read failed, the later ones never ran, and the
// request still succeeds with every entry.
TEST_P(DeviceTest, ListReadStopsAtTheFirstFailedRead) {
    struct Case {
        const char* what;
        std::function<void(sim::EcFaults&)> fault;
        std::size_t failsAt;
    };
    // 0x0123 stands both before and after 0x0200. When 0x0200 fails, the second 0x0123 must be
    // reported as not run, even though the same address was read without trouble two entries
    // earlier.
    const std::vector<std::uint16_t> addresses = {0x0010, 0x0123, 0x0200, 0x0123, 0x0011};
    const Case cases[] = {
        {"data lost at 0x0200", [](sim::EcFaults& f) { f.dataLostAt.insert(0x0200); }, 2},
        {"silent after one read", [](sim::EcFaults& f) { f.silentAfterReads = 1; }, 1},
        {"command ignored", [](sim::EcFaults& f) { f.commandIgnored = true; }, 0},
        {"last read lost", [](sim::EcFaults& f) { f.dataLostAt.insert(0x0011); }, 4},
    };
    for (const Case& c : cases) {
        // The cases share one device, so faults, counters and log are cleared first; otherwise an
        // earlier fault would still act and the counts would add up.
        ec_.ClearFaults();
        ec_.ResetStats();
        log_.addresses.clear();
        ec_.WithFaults(c.fault);
        const auto reply = Run(Control(wire::kIoctlEcReadBytes, 10, ListInput(addresses)));
        EXPECT_EQ(reply.status, kStatusSuccess) << c.what;
        ASSERT_EQ(reply.output.size(), 10u) << c.what;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            // With failsAt = 2 the five statuses are ok, ok, failed, not run, not run. Entries
            // without a successful read carry a zero data byte, so a caller has to look at the
            // status to tell them from a real zero.
            const std::uint8_t status = i < c.failsAt    ? wire::kReadOk
                                        : i == c.failsAt ? wire::kReadFailed
                                                         : wire::kReadNotRun;
            EXPECT_EQ(reply.output[2 * i], status) << c.what << " read " << i;
            EXPECT_EQ(reply.output[2 * i + 1], i < c.failsAt ? ec_.Get(addresses[i]) : 0)
                << c.what << " read " << i;
        }
        // Nothing after the failed read reached the EC.
        EXPECT_EQ(ec_.Stats().reads, c.failsAt) << c.what;
        // An upper bound, because the fault decides whether the failing read got as far as sending
        // its address: an ignored command stops it earlier, while lost data comes after the
        // address.
        EXPECT_LE(log_.addresses.size(), c.failsAt + 1) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, DeviceTest, ::testing::Values(&kCountedProfile, &kTimedProfile),
                         [](const auto& param) {
                             // The suffix must be unique within the suite, which holds as long as
                             // the listed profiles differ in wait kind.
                             return param.param->waitKind == WaitKind::Counted
                                        ? std::string("counted")
                                        : std::string("timed");
                         });

TEST(ControlCodes, DeviceType0x8824BufferedAnyAccessFunctions0x801To0x806) {
    const std::uint32_t codes[] = {wire::IOCTL_EC_READ_BYTE,    wire::IOCTL_EC_WRITE_BYTE,
                                   wire::IOCTL_EC_GET_VERSION,  wire::IOCTL_EC_SYS_POWER_INFO,
                                   wire::IOCTL_EC_FUN_DEV_INFO, wire::IOCTL_EC_HW_MONITOR_INFO};
    // The device type fills the top 16 bits and the function number is shifted left by two; method
    // and access are zero. So 0x801 gives 0x2004 and the code 0x88242004, and each next function
    // adds 4.
    const std::uint32_t numbers[] = {0x88242004, 0x88242008, 0x8824200C,
                                     0x88242010, 0x88242014, 0x88242018};
    for (std::size_t i = 0; i < std::size(codes); ++i)
        EXPECT_EQ(codes[i], numbers[i]) << i;
}

// Other requests run between the reads of a list, each read still one whole transaction.
TEST(DispatchLock, ListReadsOfManyThreadsInterleaveOnlyBetweenTransactions) {
    // The flag must agree with the profile: the counted build marks its writes, so the simulated
    // EC is told to expect marks.
    sim::SimulatedEc ec(true);
    OrvaneDevice device(ec, kCountedProfile);
    std::vector<std::uint16_t> addresses(wire::kReadListMax, 0x0042);
    ec.Set(0x0042, 0x5A);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                // 256 entries of two bytes fill the 512 output bytes exactly, and offset 511 is
                // the data byte of the last entry, so checking it shows that the list ran to its
                // end.
                auto list = Control(wire::kIoctlEcReadBytes, 512, ListInput(addresses));
                device.DispatchRequest(list);
                EXPECT_EQ(list.status, kStatusSuccess);
                EXPECT_EQ(CompleteIoRequest(list).output[511], 0x5A);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(ec.Stats().interleaved, 0u);
    // 4 threads times 20 lists times 256 reads is 20480; a list cut short by another thread's
    // request would lower the count.
    EXPECT_EQ(ec.Stats().reads, 4u * 20u * wire::kReadListMax);
}

// However it was taken, the lock keeps every other way of taking it out until it is let go;
// a try never takes it from its holder, whatever it last saw.
TEST(DispatchLock, EachWayOfTakingItKeepsTheOthersOut) {
    enum class Way { Lock, Try, TryFor };
    for (const Way way : {Way::Lock, Way::Try, Way::TryFor}) {
        SCOPED_TRACE(static_cast<int>(way));
        DispatchMutex mutex;
        if (way == Way::Lock) {
            mutex.lock();
        } else if (way == Way::Try) {
            ASSERT_TRUE(mutex.try_lock());
        } else {
            ASSERT_TRUE(mutex.try_lock_for(std::chrono::milliseconds(1)));
        }
        std::thread([&mutex] {
            EXPECT_FALSE(mutex.try_lock());
            EXPECT_FALSE(mutex.try_lock_for(std::chrono::milliseconds(1)));
        }).join();
        mutex.unlock();
        std::thread([&mutex] {
            EXPECT_TRUE(mutex.try_lock());
            mutex.unlock();
            EXPECT_TRUE(mutex.try_lock_for(std::chrono::milliseconds(1)));
            mutex.unlock();
        }).join();
    }
}

TEST(DispatchLock, ThreadsThatTryAndThreadsThatWaitNeverHoldItTogether) {
    DispatchMutex mutex;
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    long count = 0;  // only under the lock
    const auto hold = [&] {
        if (inside.exchange(true))
            ++overlaps;
        ++count;
        inside = false;
        mutex.unlock();
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                if (t % 3 == 0) {
                    mutex.lock();
                } else if (t % 3 == 1) {
                    while (!mutex.try_lock()) {
                    }
                } else {
                    while (!mutex.try_lock_for(std::chrono::microseconds(50))) {
                    }
                }
                hold();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(count, 8 * 5000);
}

TEST(DispatchLock, RequestsOfManyThreadsNeverInterleaveOnTheEc) {
    sim::SimulatedEc ec(true);
    OrvaneDevice device(ec, kCountedProfile);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run. It also forms the low address byte, giving each thread its own address from
        // 0x1000 to 0x1007.
        threads.emplace_back([&device, t] {
            for (int i = 0; i < 200; ++i) {
                auto write =
                    Control(wire::kIoctlEcWriteByte, 0,
                            {0x10, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i)});
                device.DispatchRequest(write);
                auto read =
                    Control(wire::kIoctlEcReadByte, 3, {0x10, static_cast<std::uint8_t>(t), 0});
                device.DispatchRequest(read);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Read only after every thread is joined, so the counts are final: 8 threads times 200 rounds
    // gives 1600 reads and 1600 writes.
    const auto stats = ec.Stats();
    EXPECT_EQ(stats.interleaved, 0u);
    EXPECT_EQ(stats.reads, 1600u);
    EXPECT_EQ(stats.writes, 1600u);
}

}  // namespace
}  // namespace orvane::testing

namespace orvane::testing {
namespace {

// The shared core refuses a system buffer smaller than the request needs (the kernel module
// hands it a fixed one) before it touches a port.
TEST(DeviceCore, SystemBufferTooSmallForTheRequestIsRefused) {
    struct Case {
        std::uint32_t code;
        std::uint32_t inputLength;
        std::uint32_t outputLength;
        std::size_t capacity;
    };
    // Each capacity is one byte below the need. For the write, the three input bytes set that
    // need, as no output is asked for. The last row claims 1000 output bytes, but its buffer is
    // one short of the 73 the block fills.
    const Case cases[] = {
        {wire::kIoctlEcReadByte, 3, 3, 2},       {wire::kIoctlEcWriteByte, 3, 0, 2},
        {wire::kIoctlEcGetVersion, 0, 5, 4},     {wire::kIoctlEcSysPowerInfo, 0, 42, 41},
        {wire::kIoctlEcFunDevInfo, 0, 1000, 72},
    };
    for (const Case& c : cases) {
        RecordingPort port;
        CountedWait wait(port);
        EcProtocol protocol(port, wait, kCountedProfile);
        std::vector<std::uint8_t> buffer(c.capacity, 0);
        // Starts at a nonzero value so that the check for zero proves the core writes the count
        // even when it refuses.
        std::uint32_t information = 7;
        EXPECT_EQ(orvane_device_control(&protocol.Core(), c.code, buffer.data(), buffer.size(),
                                        c.inputLength, c.outputLength, &information),
                  wire::kStatusInvalidParameter)
            << std::hex << c.code;
        EXPECT_EQ(information, 0u);
        EXPECT_TRUE(port.trace.empty());
    }
}

}  // namespace
}  // namespace orvane::testing
