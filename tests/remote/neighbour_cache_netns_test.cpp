// The hardware-address lookup's answers kept for the ageing period, on the kernel's own
// neighbour table in a private network namespace that the test's thread enters (root only).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/neighbour_lookup.h"
#include "platform/network_interfaces.h"
#include "tests/remote/netns_lab.h"

namespace tesl::remote {
namespace {

using platform::HardwareAddress;
using platform::NetlinkNeighbourLookup;
using testing::EnterPrivateLan;
using testing::RunProgram;
using namespace std::chrono_literals;

constexpr platform::Ipv4Address kOwn{10, 66, 0, 1};
constexpr platform::Ipv4Address kPeer{10, 66, 0, 2};
constexpr HardwareAddress kFirstMac{0x02, 0, 0, 0, 0x66, 0x02};
constexpr HardwareAddress kSecondMac{0x02, 0, 0, 0, 0x66, 0x03};

// The kernel's entry for the peer, as a unit that answered ARP leaves it.
bool SetPeerEntry(const char* mac) {
    return RunProgram({"ip", "neigh", "replace", "10.66.0.2", "lladdr", mac, "dev", "lan0", "nud",
                       "permanent"}) == 0;
}

class NeighbourCache : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "network namespaces need root";
        }
    }
    // Runs `body` on a thread inside a fresh private LAN, with a lookup on a fake clock.
    void InPrivateLan(const std::function<void(NetlinkNeighbourLookup&)>& body) {
        std::thread([&] {
            const std::string error = EnterPrivateLan("10.66.0.1/24");
            ASSERT_EQ(error, "");
            NetlinkNeighbourLookup lookup(kPeriod, [this] { return now; });
            body(lookup);
        }).join();
    }

    static constexpr std::chrono::milliseconds kPeriod{10000};
    NetlinkNeighbourLookup::Clock::time_point now = NetlinkNeighbourLookup::Clock::now();
};

TEST_F(NeighbourCache, AnAnswerHoldsForThePeriodThenAChangedHardwareAddressIsRead) {
    InPrivateLan([this](NetlinkNeighbourLookup& lookup) {
        ASSERT_TRUE(SetPeerEntry("02:00:00:00:66:02"));
        EXPECT_EQ(lookup.HardwareAddressOf(kPeer), kFirstMac);
        // The peer's card was swapped; the kernel learned the new address.
        ASSERT_TRUE(SetPeerEntry("02:00:00:00:66:03"));
        now += kPeriod - 1ms;
        EXPECT_EQ(lookup.HardwareAddressOf(kPeer), kFirstMac) << "kept for the period";
        now += 1ms;
        EXPECT_EQ(lookup.HardwareAddressOf(kPeer), kSecondMac) << "read again once it ran out";
        EXPECT_EQ(lookup.HardwareAddressOf(kPeer), kSecondMac);
    });
}

TEST_F(NeighbourCache, AnEntryGoneFromTheKernelIsNotAnsweredOnceThePeriodRanOut) {
    InPrivateLan([this](NetlinkNeighbourLookup& lookup) {
        ASSERT_TRUE(SetPeerEntry("02:00:00:00:66:02"));
        EXPECT_EQ(lookup.HardwareAddressOf(kPeer), kFirstMac);
        ASSERT_EQ(RunProgram({"ip", "neigh", "del", "10.66.0.2", "dev", "lan0"}), 0);
        now += kPeriod;
        // Nobody answers ARP for it on this link.
        EXPECT_EQ(lookup.HardwareAddressOf(kPeer), std::nullopt);
    });
}

TEST_F(NeighbourCache, TheInterfaceListIsReadAgainAfterThePeriod) {
    InPrivateLan([this](NetlinkNeighbourLookup& lookup) {
        const auto ownMac = platform::FindLocalInterface(platform::ListIpv4Interfaces(), kOwn);
        ASSERT_TRUE(ownMac && ownMac->hardwareAddress);
        EXPECT_EQ(lookup.HardwareAddressOf(kOwn), ownMac->hardwareAddress);
        // A second address of the machine, added after the list was read.
        ASSERT_EQ(RunProgram({"ip", "addr", "add", "10.66.1.1/24", "dev", "lan0"}), 0);
        const platform::Ipv4Address added{10, 66, 1, 1};
        EXPECT_EQ(lookup.HardwareAddressOf(added), std::nullopt) << "the list is kept";
        now += kPeriod;
        EXPECT_EQ(lookup.HardwareAddressOf(added), ownMac->hardwareAddress);
    });
}

}  // namespace
}  // namespace tesl::remote
