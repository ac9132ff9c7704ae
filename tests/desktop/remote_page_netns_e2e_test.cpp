// The real desktop program on a LAN of the test's own: four network namespaces on one bridge.
// Units 0 and 1 run `tesl` with the exchange on, each on its own display and its own simulated
// EC; unit 2 is a bare LAN unit; unit 3 runs `tesl` with TESL_LAN=off. Each of the first two
// lists itself, the other and the bare unit on its remote page, and not unit 3, which sends
// nothing, binds no socket and lists no one. The remote tab brings the page up and keeps it,
// the battery tab takes it away. The pages are checked on screenshots against the page's own
// render step. Nothing leaves on the machine's own network.
//
// With TESL_SCREENSHOT_DIR set, unit 0's remote page is saved there as remote-page.png.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QImage>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "manager/desktop/remote_page_render.h"
#include "manager/remote/peer_table.h"
#include "manager/remote/remote_page_rows.h"
#include "manager/skin/skin_paint.h"
#include "tests/desktop/support/desktop_unit.h"
#include "tests/remote/netns_lab.h"

namespace tesl {
namespace {

using testing::DesktopUnit;
using testing::WaitUntil;

constexpr char kSteadyPacks[] =
    "pack A cycles 10\npack B cycles 20\npack C cycles 30\n"
    "external on\nbattery on\n";
// The second unit charges two packs and has none in slot C, so that its row differs.
constexpr char kChargingPacks[] =
    "pack A percent 55\npack A temp 31\npack B percent 80\n"
    "pack C remove\nexternal on\nbattery on\n";
constexpr int kRemoteTabX = 200;
constexpr int kBatteryTabX = 75;
constexpr int kRemoteTabY = 15;

std::array<std::uint8_t, 4> ParseIp(const std::string& text) {
    std::array<std::uint8_t, 4> ip{};
    std::sscanf(text.c_str(), "%hhu.%hhu.%hhu.%hhu", &ip[0], &ip[1], &ip[2], &ip[3]);
    return ip;
}

remote::PeerEntry EntryFor(const remote::testing::LabUnit& unit) {
    remote::PeerEntry e;
    const auto ip = ParseIp(unit.ip);
    std::copy(ip.begin(), ip.end(), e.ipAddress.begin());
    unsigned m[6] = {};
    std::sscanf(unit.mac.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
    for (int i = 0; i < 6; ++i)
        e.macAddress[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m[i]);
    return e;
}

// Pixels that differ between two images inside a rectangle.
int Differing(const QImage& a, const QImage& b, const SkinRect& r) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x)
            n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    }
    return n;
}

// What the page would show of `units` by its own render step, with the program's skin and
// its information button.
class PageReference {
  public:
    PageReference() {
        images_.imageBaseFolder = TESL_SKIN_FOLDER;
        images_.LoadAll();
        button_.rect = kRemoteInfoButtonRect;
        button_.normalImage = images_.Ptr(SkinImage::InfoIco);
        button_.disabledImage = images_.Ptr(SkinImage::InfoIco);
        button_.highlightImage = images_.Ptr(SkinImage::InfoIco);
        button_.pressedImage = images_.Ptr(SkinImage::InfoIcoMover);
    }
    // The page with `unit` in row `row` (the rows before it hold another unit), marked as the
    // page's own unit or not.
    QImage WithUnitInRow(const remote::PeerEntry& unit, std::size_t row, bool own) const {
        std::vector<remote::PeerEntry> entries(row, remote::PeerEntry{});
        entries.push_back(unit);
        remote::RemotePageContext context;
        if (own)
            context.ownAddresses.push_back(unit.ipAddress);
        return RenderRemotePage(remote::RemotePageRows(entries, context), images_, button_);
    }
    QImage Empty() const { return RenderRemotePage({}, images_, button_); }

  private:
    CLoadImage images_;
    SkinButton button_;
};

// The number and address columns of row r.
SkinRect UnitColumns(std::size_t row) {
    const RemoteRowColumns c = RemoteRowColumnsFor(static_cast<int>(row));
    return {c.index.left, c.index.top, c.address.right, c.address.bottom};
}
SkinRect WholeRow(std::size_t row) {
    const int top = kRemoteRowsTop + kRemoteRowHeight * static_cast<int>(row);
    return {0, top, kPageWidth, top + kRemoteRowHeight};
}

// Which of `candidates` the shot shows in row r (by the number and address columns, the unit's
// own row marked as such), or -1.
int UnitShownInRow(const QImage& shot, std::size_t row,
                   const std::vector<remote::PeerEntry>& candidates, const PageReference& ref) {
    for (std::size_t u = 0; u < candidates.size(); ++u) {
        for (const bool own : {false, true}) {
            if (Differing(shot, ref.WithUnitInRow(candidates[u], row, own), UnitColumns(row)) == 0)
                return static_cast<int>(u);
        }
    }
    return -1;
}

// The units (indices into `candidates`) the shot lists, row by row; -1 for a row that shows
// something else. Rows that match the empty page end the list.
std::vector<int> UnitsListed(const QImage& shot, const std::vector<remote::PeerEntry>& candidates,
                             const PageReference& ref) {
    std::vector<int> listed;
    const QImage empty = ref.Empty();
    for (std::size_t row = 0; row < remote::kRemotePageUnits; ++row) {
        if (Differing(shot, empty, WholeRow(row)) == 0)
            break;
        listed.push_back(UnitShownInRow(shot, row, candidates, ref));
    }
    return listed;
}

// The tab band at the top tells the pages apart: the remote page's shows its own tab active.
bool ShowsRemotePage(const QImage& shot, const PageReference& ref) {
    return !shot.isNull() && Differing(shot, ref.Empty(), {0, 0, kPageWidth, 30}) == 0;
}

std::string Describe(const std::vector<int>& listed) {
    std::string s = "[";
    for (int u : listed)
        s += " " + std::to_string(u);
    return s + " ]";
}

bool HasUdpSocketOnStatusPort(const std::string& netns) {
    const auto sockets = testing::RunCommand({"ip", "netns", "exec", netns, "ss", "-uanH"});
    return sockets && sockets->find(":5115") != std::string::npos;
}

TEST(DesktopLanExchange, EachUnitListsTheUnitsOfItsLanOnItsRemotePage) {
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    if (std::system("ip netns list > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ip netns is not available";

    testing::TempDir labFolder;
    remote::testing::NetnsLab lab(4, /*defaultRoute=*/false, labFolder.Path());
    ASSERT_EQ(lab.Error(), "");
    auto& labUnits = lab.Units();

    std::vector<std::unique_ptr<DesktopUnit>> desktops;
    for (std::size_t i : {0u, 1u, 3u}) {
        desktops.push_back(std::make_unique<DesktopUnit>(
            testing::DesktopUnitOptions{i == 1 ? kChargingPacks : kSteadyPacks, labUnits[i].netns,
                                        /*lanExchange=*/i != 3}));
        ASSERT_EQ(desktops.back()->Error(), "") << "unit " << i;
    }
    DesktopUnit& first = *desktops[0];
    DesktopUnit& second = *desktops[1];
    DesktopUnit& silent = *desktops[2];
    // The bare unit takes the switch from its environment: on for it alone, in its namespace.
    unsetenv("TESL_LAN");
    const bool bareStarted = lab.StartUnit(2, TESL_LAN_UNIT_PATH, {"--interval-ms", "500"});
    setenv("TESL_LAN", "off", 1);
    ASSERT_TRUE(bareStarted);
    for (auto& d : desktops)
        ASSERT_TRUE(d->Start());

    const std::vector<remote::PeerEntry> candidates = {
        EntryFor(labUnits[0]), EntryFor(labUnits[1]), EntryFor(labUnits[2]), EntryFor(labUnits[3])};
    const PageReference reference;

    // Each unit's remote page, brought up with its tab as the operator does.
    std::string window;
    auto remotePageOf = [&](DesktopUnit& unit) -> std::optional<testing::WindowGeometry> {
        const auto shown = unit.ShowMainWindow();
        if (!shown || !unit.ClickAt(*shown, kRemoteTabX, kRemoteTabY))
            return std::nullopt;
        window = *shown;
        const auto page = unit.Geometry(window);
        if (!page || !WaitUntil([&] { return ShowsRemotePage(unit.Screenshot(*page), reference); },
                                std::chrono::seconds(20)))
            return std::nullopt;
        return page;
    };
    for (DesktopUnit* unit : {&first, &second}) {
        const auto page = remotePageOf(*unit);
        ASSERT_TRUE(page.has_value()) << unit->Program()->Output();
        ASSERT_EQ(page->width, kPageWidth);
        // Itself, the other desktop unit and the bare unit, in the order first heard.
        std::vector<int> listed;
        const bool listsThree = WaitUntil(
            [&] {
                listed = UnitsListed(unit->Screenshot(*page), candidates, reference);
                std::vector<int> sorted = listed;
                std::sort(sorted.begin(), sorted.end());
                return sorted == std::vector<int>{0, 1, 2};
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(listsThree) << "listed " << Describe(listed) << "\n"
                                << unit->Program()->Output();
        // Its own row carries the mark of the page's own unit.
        const int self = unit == &first ? 0 : 1;
        const auto at = std::find(listed.begin(), listed.end(), self);
        ASSERT_NE(at, listed.end());
        const auto ownRow = static_cast<std::size_t>(at - listed.begin());
        EXPECT_EQ(Differing(unit->Screenshot(*page),
                            reference.WithUnitInRow(candidates[static_cast<std::size_t>(self)],
                                                    ownRow, /*own=*/true),
                            UnitColumns(ownRow)),
                  0);
        if (unit != &first)
            continue;
        if (const char* dir = std::getenv("TESL_SCREENSHOT_DIR"))
            unit->Screenshot(*page).save(QString::fromUtf8(dir) + "/remote-page.png");
        // Its own tab keeps the page; the battery tab brings the battery page back.
        ASSERT_TRUE(unit->ClickAt(window, kRemoteTabX, kRemoteTabY));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const QImage kept = unit->Screenshot(*page);
        EXPECT_TRUE(ShowsRemotePage(kept, reference));
        EXPECT_EQ(UnitsListed(kept, candidates, reference).size(), 3u);
        ASSERT_TRUE(unit->ClickAt(window, kBatteryTabX, kRemoteTabY));
        EXPECT_TRUE(WaitUntil([&] { return !ShowsRemotePage(unit->Screenshot(*page), reference); },
                              std::chrono::seconds(20)));
    }

    // The unit with the exchange off: no socket, no units, and no one heard it.
    const auto page = remotePageOf(silent);
    ASSERT_TRUE(page.has_value()) << silent.Program()->Output();
    EXPECT_EQ(UnitsListed(silent.Screenshot(*page), candidates, reference), std::vector<int>{});
    EXPECT_FALSE(HasUdpSocketOnStatusPort(labUnits[3].netns));
    EXPECT_TRUE(HasUdpSocketOnStatusPort(labUnits[0].netns));

    for (auto& d : desktops)
        EXPECT_EQ(d->Stop(), std::optional<int>(0));
    lab.StopUnit(2);
}

}  // namespace
}  // namespace tesl
