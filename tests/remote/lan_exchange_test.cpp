/*
 * Tests the LAN exchange against fake network, neighbour and host-name services, so no real socket
 * is used. A test builds a LanExchange on the fixture's fakes, starts it and waits for the socket
 * to open, since that happens some time after Start returns; it then sends or delivers datagrams
 * and looks at what the fakes recorded or the peer table holds. Further tests cover the
 * environment switch, the choice of the local address and the hookup to a host loop.
 */
#include "manager/remote/lan_exchange.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "manager/remote/lan_runner_hookup.h"
#include "manager/remote/local_address.h"
#include "manager/remote/status_sender.h"
#include "platform/testing/fake_lan.h"
#include "tests/remote/datagram_bytes.h"

namespace tesl::remote {
namespace {

using namespace std::chrono_literals;
using platform::testing::FakeHostAddresses;
using platform::testing::FakeNeighbourLookup;
using platform::testing::FakeUdpNetwork;

// The same object is refilled on each call, so the returned reference stays valid for the whole
// process.
const BatterySnapshot& Example() {
    static BatterySnapshot s;
    testing::FillWorkedExample(s);
    return s;
}

template <typename Pred>
bool Eventually(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end && !pred()) {
        std::this_thread::sleep_for(1ms);
    }
    // Asked once more so that a condition met during the last sleep still counts. After a success
    // it also runs again, so pred must stay true once it is.
    return pred();
}

class ExchangeFixture : public ::testing::Test {
  protected:
    // The fakes belong to the fixture and so outlive an exchange local to a test body. The short
    // receive wait and the empty pause keep the tests from waiting in real time.
    LanServices Services() {
        LanServices s{network, neighbours, hosts};
        s.timings.receiveWait = 20ms;
        s.pause = [](std::chrono::milliseconds) {};
        return s;
    }
    FakeUdpNetwork network;
    FakeNeighbourLookup neighbours;
    FakeHostAddresses hosts;
};

TEST_F(ExchangeFixture, SwitchedOffOpensNoSocketAndSendsNothing) {
    hosts.resolves["panel-unit"] = {{10, 0, 0, 5}};
    LanExchange lan(Services(), false);
    lan.Start();
    lan.SendStatusOnce(Example());
    lan.Stop();
    EXPECT_EQ(network.SocketsOpened(), 0);
    EXPECT_TRUE(network.Sent().empty());
    // The local address is still found with the exchange switched off, as the lookup needs no
    // socket.
    EXPECT_EQ(lan.LocalAddressText(), "10.0.0.5");
}

TEST_F(ExchangeFixture, SendsTheSnapshotToTheLimitedBroadcastOnceTheSocketIsOpen) {
    LanExchange lan(Services(), true);
    // This send is dropped, not queued: after Start and a second send, exactly one datagram has
    // gone out.
    lan.SendStatusOnce(Example());  // socket still absent
    EXPECT_TRUE(network.Sent().empty());
    lan.Start();
    ASSERT_TRUE(Eventually([&] { return lan.SocketOpen(); }));
    lan.SendStatusOnce(Example());
    const auto sent = network.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, testing::WorkedExampleBytes());
    EXPECT_EQ(sent[0].destination, (platform::Ipv4Address{255, 255, 255, 255}));
    EXPECT_EQ(sent[0].port, 5115);
    lan.Stop();
    EXPECT_FALSE(lan.SocketOpen());
    lan.SendStatusOnce(Example());
    EXPECT_EQ(network.Sent().size(), 1u);
}

TEST_F(ExchangeFixture, FailedSendIsIgnored) {
    // The failure concerns sending only, so the socket still opens, and it stays open after the
    // failed send.
    network.failSend = true;
    LanExchange lan(Services(), true);
    lan.Start();
    ASSERT_TRUE(Eventually([&] { return lan.SocketOpen(); }));
    lan.SendStatusOnce(BatterySnapshot{});
    EXPECT_TRUE(network.Sent().empty());
    EXPECT_TRUE(lan.SocketOpen());
}

TEST_F(ExchangeFixture, SummaryListsThePeersHeard) {
    // The hardware address is set before the datagram arrives, because the peer's entry and its
    // summary line need it.
    neighbours.Set({10, 0, 0, 7}, {0x02, 0, 0, 0, 0, 0x07});
    int repaints = 0;
    LanExchange lan(Services(), true, [&] { ++repaints; });
    lan.Start();
    ASSERT_TRUE(Eventually([&] { return lan.SocketOpen(); }));
    EXPECT_EQ(lan.PeersSummary(), "peers 0");
    network.Deliver(testing::WorkedExampleBytes(), {10, 0, 0, 7});
    ASSERT_TRUE(Eventually([&] { return lan.Peers().Count() == 1u; }));
    EXPECT_EQ(lan.PeersSummary(), "peers 1: 10.0.0.7 02:00:00:00:00:07");
    lan.Stop();
    // Stopping empties the table, so peers have to be read before Stop.
    EXPECT_EQ(lan.Peers().Count(), 0u);
}

TEST_F(ExchangeFixture, SummaryListsAHandfulOfPeersAndThenOnlyCountsThem) {
    LanExchange lan(Services(), true);
    lan.Start();
    ASSERT_TRUE(Eventually([&] { return lan.SocketOpen(); }));
    // Each sender gets its own hardware address and so its own entry. Of the seven, the summary
    // writes out four and counts the other 7 - 4 = 3.
    for (std::uint8_t n = 1; n <= 7; ++n) {
        neighbours.Set({10, 0, 0, n}, {0x02, 0, 0, 0, 0, n});
        network.Deliver(testing::WorkedExampleBytes(), {10, 0, 0, n});
    }
    ASSERT_TRUE(Eventually([&] { return lan.Peers().Count() == 7u; }));
    EXPECT_EQ(lan.PeersSummary(),
              "peers 7: 10.0.0.1 02:00:00:00:00:01, 10.0.0.2 02:00:00:00:00:02, "
              "10.0.0.3 02:00:00:00:00:03, 10.0.0.4 02:00:00:00:00:04 and 3 more");
    lan.Stop();
}

TEST(LanSwitch, OffInAnyCaseSwitchesTheExchangeOff) {
    struct Case {
        const char* value;
        bool on;
    };
    // A null value stands for the variable being unset. The whole value is compared, without
    // regard to case, so "offline" leaves the exchange on although it begins with "off", and so
    // does an empty value.
    for (const Case c : {Case{nullptr, true}, Case{"off", false}, Case{"OFF", false},
                         Case{"on", true}, Case{"", true}, Case{"offline", true}}) {
        if (c.value == nullptr) {
            unsetenv("TESL_LAN");
        } else {
            setenv("TESL_LAN", c.value, 1);
        }
        EXPECT_EQ(LanExchangeSwitchedOn(), c.on) << (c.value ? c.value : "(unset)");
    }
    // The environment belongs to the whole process, so the variable is cleared for the tests that
    // follow.
    unsetenv("TESL_LAN");
}

TEST(LocalAddress, TakesTheLastIpv4AddressOfTheHostName) {
    FakeHostAddresses hosts;
    hosts.resolves["panel-unit"] = {{127, 0, 1, 1}, {192, 168, 3, 40}, {10, 1, 2, 3}};
    EXPECT_EQ(FindLocalAddressText(hosts), "10.1.2.3");
}

TEST(LocalAddress, LoopbackAddressesOfTheHostNameGiveWayToTheInterfaces) {
    using Addresses = std::vector<platform::Ipv4Address>;
    struct Case {
        Addresses resolved;
        Addresses interfaces;
        const char* expected;
    };
    const Case cases[] = {
        {{{127, 0, 1, 1}}, {{192, 168, 3, 40}, {10, 1, 2, 3}}, "10.1.2.3"},
        {{{127, 0, 1, 1}, {192, 168, 3, 40}, {127, 0, 0, 1}}, {{10, 1, 2, 3}}, "192.168.3.40"},
        {{{127, 0, 0, 1}}, {}, ""},
        {{{127, 0, 0, 1}}, {{127, 0, 0, 1}}, ""},
        {{}, {{10, 1, 2, 3}}, ""},  // a name that does not resolve stays a failed lookup
    };
    for (const Case& c : cases) {
        FakeHostAddresses hosts;
        hosts.resolves["panel-unit"] = c.resolved;
        hosts.interfaces = c.interfaces;
        EXPECT_EQ(FindLocalAddressText(hosts), c.expected) << "expected " << c.expected;
    }
}

TEST(LocalAddress, EmptyWhenAnyStepFails) {
    FakeHostAddresses unresolved;  // host name known, resolves to nothing
    EXPECT_EQ(FindLocalAddressText(unresolved), "");
    FakeHostAddresses nameless;
    nameless.hostName.reset();
    nameless.resolves[""] = {{10, 0, 0, 1}};
    EXPECT_EQ(FindLocalAddressText(nameless), "");
}

}  // namespace
}  // namespace tesl::remote

namespace tesl::remote {
namespace {

// A host loop with the three extension points of the headless runner.
struct FakeHost {
    BatterySnapshot snapshot;
    // Tasks are stored with their period and not run, so a test calls them by hand without waiting
    // for the time to pass.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> tasks;
    std::vector<std::function<std::string()>> suffixes;
    std::vector<std::function<void()>> stopHooks;

    BatterySnapshot& Snapshot() { return snapshot; }
    void AddPeriodicTask(std::chrono::milliseconds p, std::function<void()> t) {
        tasks.emplace_back(p, std::move(t));
    }
    void AddStatusSuffix(std::function<std::string()> s) { suffixes.push_back(std::move(s)); }
    void AddStopHook(std::function<void()> h) { stopHooks.push_back(std::move(h)); }
};

TEST_F(ExchangeFixture, HookupSendsEveryTwoSecondsShowsPeersAndStopsWithTheHost) {
    FakeHost host;
    // Nothing here calls Start: attaching to the host also starts the exchange.
    auto lan = AttachLanExchange(host, Services(), true);
    ASSERT_EQ(host.tasks.size(), 1u);
    EXPECT_EQ(host.tasks[0].first, std::chrono::milliseconds(2000));
    ASSERT_TRUE(Eventually([&] { return lan->SocketOpen(); }));
    // The snapshot is filled after attaching, so the bytes match only if the task reads the host's
    // snapshot when it runs.
    testing::FillWorkedExample(host.snapshot);
    host.tasks[0].second();
    ASSERT_EQ(network.Sent().size(), 1u);
    EXPECT_EQ(network.Sent()[0].bytes, testing::WorkedExampleBytes());
    ASSERT_EQ(host.suffixes.size(), 1u);
    EXPECT_EQ(host.suffixes[0](), "peers 0");
    // lan is still held here, so it is a stop hook that closes the socket and not the destructor.
    for (auto& hook : host.stopHooks) {
        hook();
    }
    EXPECT_FALSE(lan->SocketOpen());
}

TEST_F(ExchangeFixture, HookupSwitchedOffAttachesNothing) {
    FakeHost host;
    auto lan = AttachLanExchange(host, Services(), false);
    EXPECT_TRUE(host.tasks.empty());
    EXPECT_TRUE(host.suffixes.empty());
    EXPECT_EQ(network.SocketsOpened(), 0);
}

}  // namespace
}  // namespace tesl::remote
