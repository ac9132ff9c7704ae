#include "manager/remote/status_receiver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/testing/fake_lan.h"
#include "tests/remote/datagram_bytes.h"

namespace tesl::remote {
namespace {

using namespace std::chrono_literals;
using platform::testing::FakeNeighbourLookup;
using platform::testing::FakeUdpNetwork;
using testing::MarkedDatagram;

Ipv4Address Ip(std::uint8_t last) {
    return {10, 77, 0, last};
}
HardwareAddress Mac(std::uint8_t last) {
    return {0x02, 0, 0x5E, 0x10, 0, last};
}

// Bounded wait for a condition another thread makes true.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

// A receiver over fakes whose tick count the test sets.
class ReceiverFixture : public ::testing::Test {
  protected:
    ReceiverFixture() {
        for (std::uint8_t i = 1; i <= 9; ++i) {
            neighbours.Set(Ip(i), Mac(i));
        }
    }

    ReceiverServices Services(std::chrono::milliseconds receiveWait = 20ms) {
        ReceiverServices s{network, neighbours};
        s.ticks = [this] { return tick.load(); };
        s.repaint = [this] { ++repaints; };
        s.pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
        s.timings.receiveWait = receiveWait;
        return s;
    }

    // Receives one datagram through the handler at the given tick.
    bool Hear(std::uint8_t unit, std::uint32_t at) {
        tick = at;
        const auto d = MarkedDatagram(unit);
        return receiver.HandleDatagram(d, Ip(unit));
    }

    std::vector<std::uint8_t> Units() const {
        std::vector<std::uint8_t> out;
        for (const auto& e : table.Entries()) {
            out.push_back(e.macAddress[5]);
        }
        return out;
    }

    FakeUdpNetwork network;
    FakeNeighbourLookup neighbours;
    PeerTable table;
    StatusSocket statusSocket;
    std::atomic<bool> running{true};
    std::atomic<std::uint32_t> tick{0};
    std::atomic<int> repaints{0};
    std::vector<std::chrono::milliseconds> pauses;
    StatusReceiver receiver{table, statusSocket, running, Services()};
};

TEST_F(ReceiverFixture, AcceptedDatagramIsRecordedUnderTheSendersHardwareAddress) {
    EXPECT_TRUE(Hear(3, 0));
    ASSERT_EQ(table.Count(), 1u);
    const PeerEntry e = table.Entries()[0];
    EXPECT_EQ(e.macAddress, Mac(3));
    EXPECT_EQ(e.ipAddress, Ip(3));
    EXPECT_EQ(e.packs[0].temperature(), 3);
    EXPECT_EQ(repaints, 1);
}

TEST_F(ReceiverFixture, MalformedDatagramLeavesTableUntouchedWithoutRepaint) {
    auto d = MarkedDatagram(3);
    d[30] ^= 1;
    EXPECT_FALSE(receiver.HandleDatagram(d, Ip(3)));
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(repaints, 0);
}

TEST_F(ReceiverFixture, SenderWithoutCompleteHardwareAddressIsDropped) {
    const auto d = MarkedDatagram(3);
    EXPECT_FALSE(receiver.HandleDatagram(d, {192, 168, 1, 1}));
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(repaints, 0);
}

// Silent for a whole period, a unit is marked at the second pass and removed at the third.
TEST_F(ReceiverFixture, SilentUnitIsMarkedAtTheSecondAgeingPassAndRemovedAtTheThird) {
    receiver.StartAgeingPeriod();  // tick 0
    Hear(1, 0);
    Hear(2, 2000);
    Hear(1, 10001);  // first pass: both kept, counts reset
    EXPECT_EQ(Units(), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(table.Entries()[0].heardCount, 0u);
    Hear(1, 15000);
    EXPECT_EQ(Units(), (std::vector<std::uint8_t>{1, 2}));  // no pass before 10 s are over
    Hear(1, 20001);  // exactly 10000 ms after the last pass: still not more than 10 s
    EXPECT_EQ(Units(), (std::vector<std::uint8_t>{1, 2}));
    Hear(1, 20002);  // second pass: unit 2 was silent
    EXPECT_EQ(Units(), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_TRUE(table.Entries()[1].silent);
    EXPECT_FALSE(table.Entries()[0].silent);
    Hear(1, 30003);  // third pass: still silent, so it goes
    EXPECT_EQ(Units(), (std::vector<std::uint8_t>{1}));
}

TEST_F(ReceiverFixture, AgeingFollowsTheTickCountAcrossItsWrap) {
    tick = 0xFFFFF000u;
    receiver.StartAgeingPeriod();
    Hear(1, 0xFFFFF000u);
    Hear(2, 0xFFFFF100u);
    Hear(2, 0x00000100u);  // 4352 ms later, across the wrap: no pass
    EXPECT_EQ(table.Entries()[1].heardCount, 2u);
    Hear(2, 0x00002000u);  // 12288 ms after the start: pass
    EXPECT_EQ(table.Entries()[0].heardCount, 0u);
    Hear(2, 0x00004800u);  // 10240 ms after the pass: unit 1 is silent
    EXPECT_TRUE(table.Entries()[0].silent);
    Hear(2, 0x00007000u);  // 10240 ms later: unit 1 goes
    EXPECT_EQ(Units(), (std::vector<std::uint8_t>{2}));
}

TEST_F(ReceiverFixture, NoDatagramMeansNoAgeingEvenAfterLongSilence) {
    std::thread worker([this] { receiver.Run(); });
    ASSERT_TRUE(Eventually([&] { return statusSocket.Present(); }));
    network.Deliver(MarkedDatagram(1), Ip(1));
    ASSERT_TRUE(Eventually([&] { return table.Count() == 1u; }));
    tick = 60000;  // a minute passes without a datagram
    const int waitsBefore = network.Waits();
    ASSERT_TRUE(Eventually([&] { return network.Waits() >= waitsBefore + 3; }));
    EXPECT_EQ(table.Count(), 1u);
    EXPECT_EQ(table.Entries()[0].heardCount, 1u);
    running = false;
    worker.join();
}

// One address floods the port: it gets its share of the accepted datagrams in each second and
// no more, and the rest of its datagrams are dropped before the lookup and without the pause,
// so the receiver keeps up with the real units, which stay listed.
TEST_F(ReceiverFixture, OneSenderGetsItsShareOfEachSecondAndTheRealUnitsStayListed) {
    receiver.StartAgeingPeriod();
    int floodAccepted = 0;
    for (std::uint32_t second = 0; second < 30; ++second) {
        int acceptedThisSecond = 0;
        for (int i = 0; i < 1000; ++i) {
            const bool accepted = Hear(1, second * 1000 + static_cast<std::uint32_t>(i) / 2);
            acceptedThisSecond += accepted ? 1 : 0;
            if (i == 500 && second % 2 == 0) {
                EXPECT_TRUE(Hear(2, second * 1000 + 250)) << "second " << second;
                EXPECT_TRUE(Hear(3, second * 1000 + 250)) << "second " << second;
            }
        }
        EXPECT_LE(acceptedThisSecond, static_cast<int>(kSenderSharePerSecond)) << second;
        floodAccepted += acceptedThisSecond;
    }
    EXPECT_GT(floodAccepted, 0);
    EXPECT_EQ(Units(), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(ReceiverFixture, SetsUpTheSocketInOrderAndPausesAfterEachAcceptedDatagram) {
    std::thread worker([this] { receiver.Run(); });
    ASSERT_TRUE(Eventually([&] { return statusSocket.Present(); }));
    network.Deliver(MarkedDatagram(1), Ip(1));
    network.DeliverReceiveError();
    network.Deliver({0x54, 0x65}, Ip(2));                        // too short
    network.Deliver(std::vector<std::uint8_t>(2000, 0), Ip(2));  // longer than the buffer
    network.Deliver(MarkedDatagram(2), Ip(2));
    ASSERT_TRUE(Eventually([&] { return table.Count() == 2u && network.Pending() == 0; }));
    running = false;
    worker.join();
    const auto calls = network.Calls();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"open", "reuse", "bind 5115", "broadcast", "close"}));
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{10ms, 10ms}));
    EXPECT_EQ(repaints, 2);
}

TEST_F(ReceiverFixture, FailedBindClosesTheSocketAndEndsWithoutListening) {
    network.failBind = true;
    EXPECT_EQ(receiver.Run(), 0);
    EXPECT_FALSE(statusSocket.Present());
    EXPECT_EQ(network.OpenSockets(), 0);
    EXPECT_EQ(network.Waits(), 0);
}

TEST_F(ReceiverFixture, EndsWithinOneReceiveWaitWithTableEmptyAndSocketClosed) {
    StatusReceiver slow(table, statusSocket, running, Services(1000ms));
    slow.Start();
    ASSERT_TRUE(Eventually([&] { return statusSocket.Present(); }));
    network.Deliver(MarkedDatagram(1), Ip(1));
    ASSERT_TRUE(Eventually([&] { return table.Count() == 1u; }));
    running = false;
    slow.Join();  // the thread notices within the one-second wait
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_FALSE(statusSocket.Present());
    EXPECT_EQ(network.OpenSockets(), 0);
}

}  // namespace
}  // namespace tesl::remote
