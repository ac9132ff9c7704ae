// End to end: three units, each the real exchange on the real network stack in its own
// network namespace, joined by a bridge. Once with a default route and once without one (the
// limited broadcast then has no route and must leave on each interface by itself).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "tests/remote/netns_lab.h"

namespace tesl::remote::testing {
namespace {

using namespace std::chrono_literals;
constexpr auto kHearLimit = 20s;
constexpr int kUnits = 3;

struct Report {
    bool stopped = false;
    // ip, mac, marker
    std::set<std::tuple<std::string, std::string, int>> peers;
    std::size_t lines = 0;
};

Report ReadReport(const std::string& path) {
    Report r;
    std::ifstream in(path);
    std::string state;
    if (!(in >> state)) {
        return r;
    }
    r.stopped = state == "stopped";
    std::string ip, mac;
    unsigned count = 0;
    int marker = 0;
    while (in >> ip >> mac >> count >> marker) {
        r.peers.insert({ip, mac, marker});
        ++r.lines;
    }
    return r;
}

template <typename Pred>
bool Eventually(Pred pred, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return pred();
}

class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/tesl-lan-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

class NamespaceExchange : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "network namespaces need root";
        }
        if (std::system("ip netns list > /dev/null 2>&1") != 0) {
            GTEST_SKIP() << "ip netns is not available";
        }
    }
};

TEST_P(NamespaceExchange, EveryUnitListsEveryUnitAndDropsOneThatStops) {
    TempFolder folder;
    NetnsLab lab(kUnits, GetParam(), folder.Path());
    ASSERT_EQ(lab.Error(), "");
    std::set<std::tuple<std::string, std::string, int>> everyone;
    for (std::size_t i = 0; i < kUnits; ++i) {
        const int marker = 40 + static_cast<int>(i);
        everyone.insert({lab.Units()[i].ip, lab.Units()[i].mac, marker});
        // Ageing ten times faster than real time: a period of 1 s, sends every 200 ms.
        ASSERT_TRUE(lab.StartUnit(
            i, TESL_LAN_UNIT_PATH,
            {"--interval-ms", "200", "--tick-scale", "10", "--marker", std::to_string(marker)}));
    }
    for (std::size_t i = 0; i < kUnits; ++i) {
        const std::string path = lab.Units()[i].report;
        EXPECT_TRUE(Eventually([&] { return ReadReport(path).peers == everyone; }, kHearLimit))
            << "unit " << i << " lists " << ReadReport(path).lines << " units";
    }

    ASSERT_TRUE(lab.StopUnit(kUnits - 1));
    const Report last = ReadReport(lab.Units()[kUnits - 1].report);
    EXPECT_TRUE(last.stopped);
    EXPECT_EQ(last.lines, 0u) << "the table is emptied when the receiver ends";

    auto remaining = everyone;
    remaining.erase({lab.Units()[kUnits - 1].ip, lab.Units()[kUnits - 1].mac, 40 + kUnits - 1});
    for (std::size_t i = 0; i + 1 < kUnits; ++i) {
        const std::string path = lab.Units()[i].report;
        EXPECT_TRUE(Eventually([&] { return ReadReport(path).peers == remaining; }, kHearLimit))
            << "unit " << i << " still lists " << ReadReport(path).lines << " units";
    }
}

// A third host floods the port from its one address, 5000 datagrams a second, fifty
// times what a receiver accepts: the other two units still hear each other all the while
// (each address has its share of the accepted datagrams, and the flood's surplus is dropped
// before it costs the receiver a pause, so the socket's queue never overflows).
TEST_P(NamespaceExchange, AFloodFromOneAddressPushesNoRealUnitOutOfTheList) {
    TempFolder folder;
    NetnsLab lab(kUnits, GetParam(), folder.Path());
    ASSERT_EQ(lab.Error(), "");
    for (std::size_t i = 0; i < kUnits; ++i) {
        std::vector<std::string> args = {
            "--interval-ms", "200", "--tick-scale", "10", "--marker", std::to_string(40 + i)};
        if (i == kUnits - 1) {
            args.insert(args.end(), {"--flood", "5000"});
        }
        ASSERT_TRUE(lab.StartUnit(i, TESL_LAN_UNIT_PATH, args));
    }
    const auto hears = [&](std::size_t listener, std::size_t unit) {
        const auto peers = ReadReport(lab.Units()[listener].report).peers;
        return peers.count(
                   {lab.Units()[unit].ip, lab.Units()[unit].mac, 40 + static_cast<int>(unit)}) == 1;
    };
    ASSERT_TRUE(Eventually([&] { return hears(0, 1) && hears(1, 0) && hears(0, 2); }, kHearLimit))
        << "unit 0 lists " << ReadReport(lab.Units()[0].report).lines << " units";
    // Some forty ageing periods under the flood (one period is 100 ms here).
    int missed = 0;
    for (int sample = 0; sample < 40; ++sample) {
        std::this_thread::sleep_for(100ms);
        missed += hears(0, 1) && hears(1, 0) ? 0 : 1;
    }
    EXPECT_EQ(missed, 0) << "samples where a real unit was missing";
}

TEST_P(NamespaceExchange, NeighbourLookupResolvesPeersAnswersOwnAddressAndRejectsStrangers) {
    TempFolder folder;
    NetnsLab lab(2, GetParam(), folder.Path());
    ASSERT_EQ(lab.Error(), "");
    const LabUnit& self = lab.Units()[0];
    const LabUnit& peer = lab.Units()[1];
    auto lookup = [&](const std::string& ip) {
        return ProgramOutput({"ip", "netns", "exec", self.netns, TESL_NEIGHBOUR_LOOKUP_PATH, ip});
    };
    // No traffic went to the peer yet: the entry is missing and must be resolved.
    EXPECT_EQ(lookup(peer.ip), peer.mac + "\n");
    EXPECT_EQ(lookup(peer.ip), peer.mac + "\n");  // now from the table
    EXPECT_EQ(lookup(self.ip), self.mac + "\n");
    EXPECT_EQ(lookup("10.77.0.200"), "none\n");  // on the link, but nobody answers
    EXPECT_EQ(lookup("192.0.2.1"), "none\n");    // not on any link
}

// A unit run by an ordinary user may not add neighbour entries; the lookup must still resolve.
TEST_P(NamespaceExchange, NeighbourLookupResolvesWithoutNetworkAdminRights) {
    if (std::system("command -v setpriv > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "setpriv is not available";
    }
    TempFolder folder;
    NetnsLab lab(2, GetParam(), folder.Path());
    ASSERT_EQ(lab.Error(), "");
    const LabUnit& peer = lab.Units()[1];
    EXPECT_EQ(
        ProgramOutput({"ip", "netns", "exec", lab.Units()[0].netns, "setpriv", "--reuid=65534",
                       "--regid=65534", "--clear-groups", TESL_NEIGHBOUR_LOOKUP_PATH, peer.ip}),
        peer.mac + "\n");
}

INSTANTIATE_TEST_SUITE_P(Routes, NamespaceExchange, ::testing::Values(true, false),
                         [](const auto& p) {
                             return p.param ? "WithDefaultRoute" : "WithoutDefaultRoute";
                         });

}  // namespace
}  // namespace tesl::remote::testing
