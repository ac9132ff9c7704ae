/*
 * Checks the remote page in two stages: first the picture painted from a list of peers, then the
 * live widget fed by a scripted network. The render tests build peer entries by hand, turn them
 * into rows and paint them with a skin whose images are single solid colours, so counting pixels
 * tells which image landed where. The widget tests start a LAN exchange over fake sockets,
 * neighbours and host addresses, put the page on top and deliver datagrams as if other units had
 * sent them. What is heard reaches the peer table and the page with some delay, so these tests run
 * the event loop until the expected state appears. The fixture owns the exchange, which lets a
 * test destroy the page and see the exchange go on.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "manager/desktop/remote_monitor_dlg.h"
#include "manager/desktop/remote_page_render.h"
#include "manager/remote/status_datagram.h"
#include "platform/testing/fake_lan.h"
#include "tests/desktop/support/solid_skin.h"

namespace tesl {
namespace {

using namespace std::chrono_literals;
using platform::testing::FakeHostAddresses;
using platform::testing::FakeNeighbourLookup;
using platform::testing::FakeUdpNetwork;
using testing::SolidColourOf;

// The condition is tested before the clock, so one that already holds succeeds without handling an
// event. After 10 seconds the answer is false, and the caller's assertion fails instead of
// hanging.
bool ProcessUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10000)
            return false;
        // Events must be handled here, since repaint requests are queued to this thread and would
        // otherwise stay undelivered.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// How many pixels of exactly `colour` lie in the rectangle.
int CountColour(const QImage& image, const SkinRect& r, const QColor& colour) {
    int n = 0;
    // Right and bottom are exclusive, so a fully covered badge of 80 by 18 counts 1440.
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x)
            n += image.pixel(x, y) == colour.rgb() ? 1 : 0;
    }
    return n;
}

remote::PackReport Pack(std::uint8_t temperature, std::uint16_t toFull, std::uint16_t toEmpty,
                        std::uint8_t state) {
    remote::PackReport r;
    // Times go high byte first: 125 minutes to full becomes 0x00, 0x7D. A time of 0xFFFF sets both
    // bytes to 0xFF.
    r.bytes = {temperature,
               static_cast<std::uint8_t>(toFull >> 8),
               static_cast<std::uint8_t>(toFull),
               static_cast<std::uint8_t>(toEmpty >> 8),
               static_cast<std::uint8_t>(toEmpty),
               state,
               0};
    return r;
}

// `n` ends both the MAC and the IP address, so units with different numbers differ in both, and
// Unit(2) is 10.77.0.2.
remote::PeerEntry Unit(std::uint8_t n, remote::PackReports packs) {
    remote::PeerEntry e;
    e.packs = packs;
    e.macAddress = {0x02, 0x4C, 0x41, 0x4E, 0x00, n};
    e.ipAddress = {10, 77, 0, n};
    e.heardCount = 1;
    return e;
}

int RowTop(int r) {
    return kRemoteRowsTop + kRemoteRowHeight * r;
}
// The badge of pack k in row r.
SkinRect BadgeRect(int r, int k) {
    // Pack lines are 28 pixels apart and the badge starts 5 below its line's top. Pack 2 of a row
    // therefore has its badge from 61 to 79 below the row's top.
    const int y = RowTop(r) + 28 * k + 5;
    return {524, y, 604, y + 18};
}

// Rows are made without a page context, so none is marked as the unit's own, and the button has no
// images to draw.
class RemoteRender : public ::testing::Test {
  protected:
    QImage Render(const std::vector<remote::PeerEntry>& entries) {
        return RenderRemotePage(remote::RemotePageRows(entries), skin.images, button);
    }
    testing::SolidSkin skin;
    SkinButton button;
};

TEST_F(RemoteRender, BadgesByStateWithTheUnknownStateDrawnAsCharging) {
    // The last argument of Pack is the state: 0 is not present, 1 in use, 2 standby and 3
    // charging. 7 and 9 have no badge of their own and get the charging one.
    const QImage page =
        Render({Unit(1, {Pack(25, 0xFFFF, 120, 1), Pack(0xFF, 0xFFFF, 0xFFFF, 0),
                         Pack(31, 45, 0xFFFF, 3)}),
                Unit(2, {Pack(30, 0, 0, 2), Pack(40, 61, 5, 7), Pack(0, 0, 0, 9)})});
    ASSERT_EQ(page.size(), QSize(634, 450));
    struct Expect {
        int row, pack;
        SkinImage badge;
    } expected[] = {{0, 0, SkinImage::InuseIcons},    {0, 1, SkinImage::NotPresentIcons},
                    {0, 2, SkinImage::ChargingIcons}, {1, 0, SkinImage::StandbyIcons},
                    {1, 1, SkinImage::ChargingIcons}, {1, 2, SkinImage::ChargingIcons}};
    for (const Expect& e : expected) {
        // The full 1440 pixels are required, so a badge that is shifted, cut off or overdrawn by
        // text fails as well.
        EXPECT_EQ(CountColour(page, BadgeRect(e.row, e.pack), SolidColourOf(e.badge)), 80 * 18)
            << "row " << e.row << " pack " << e.pack;
    }
    // No row 3: only the background there.
    const SkinRect third{0, RowTop(2), 634, RowTop(2) + 86};
    EXPECT_EQ(CountColour(page, third, SolidColourOf(SkinImage::RemoteapBg)), 634 * 86);
}

TEST_F(RemoteRender, TextsInGreyInTheirColumns) {
    // The values are chosen so that each column has something to write: pack 2 has a time to full
    // of 125 and pack 0 a time to empty of 120.
    const QImage page = Render({Unit(
        1, {Pack(25, 0xFFFF, 120, 1), Pack(0xFF, 0xFFFF, 0xFFFF, 0), Pack(31, 125, 0xFFFF, 3)})});
    const RemoteRowColumns c = RemoteRowColumnsFor(0);
    for (const SkinRect& column : {c.address, c.pack, c.timeToFull, c.timeToEmpty}) {
        EXPECT_GT(CountColour(page, column, kRemoteTextColour), 10)
            << column.left << "," << column.top;
    }
    // The number "1" of the 16-pixel line: its stem alone is fully grey.
    EXPECT_GE(CountColour(page, c.index, kRemoteTextColour), 4);
    // The state column holds the badges only.
    EXPECT_EQ(CountColour(page, c.state, kRemoteTextColour), 0);
}

// Pixels close to `colour` (small antialiased glyphs seldom cover a pixel fully).
int CountNear(const QImage& image, const SkinRect& area, const QColor& colour) {
    // Near means that the red, green and blue differences add up to less than 90. A pixel off by
    // 29 in each channel (87) counts, one off by 30 in each (90) does not.
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                90)
                ++count;
        }
    }
    return count;
}

// The degree sign stands on the line of its number: its letters end on the same row as the
// digits, in every state and on every pack's line.
TEST_F(RemoteRender, DegreeSignOnTheNumbersLineInEveryState) {
    // Packs without a temperature, and so with "--" for a number, stand on the first line of one
    // row and the second line of the other. The dashes are thus tried at two heights.
    const QImage page =
        Render({Unit(1, {Pack(0xFF, 0xFFFF, 0xFFFF, 0), Pack(22, 0, 0, 1), Pack(22, 0, 0, 2)}),
                Unit(2, {Pack(22, 0, 10, 1), Pack(0xFF, 0, 0, 0), Pack(22, 0, 0, 3)})});
    const QColor degree = SolidColourOf(SkinImage::DegreeC);
    const QColor background = SolidColourOf(SkinImage::RemoteapBg);
    for (int row = 0; row < 2; ++row) {
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(::testing::Message() << "row " << row << " pack " << k);
            const int lineTop = RowTop(row) + 28 * k + 5;
            int signTop = -1;
            // Looks down one pixel column that runs through the sign and stops at the first hit.
            // The 28 rows searched are exactly one line's pitch, so the sign of a neighbouring
            // pack cannot be taken for this one.
            for (int y = lineTop - 5; y < lineTop + 23 && signTop < 0; ++y)
                signTop = page.pixel(294, y) == degree.rgb() ? y : -1;
            ASSERT_GE(signTop, 0);
            EXPECT_EQ(CountColour(page, {288, signTop, 301, signTop + 12}, degree), 13 * 12);
            // The lowest row of the number (or of its "--") and of the sign's letters.
            int lowest = -1;
            // Scans from top to bottom and keeps the last row with anything drawn. The columns end
            // at 287, just left of the sign at 288, so the sign itself does not count.
            for (int y = lineTop; y < lineTop + 24; ++y) {
                for (int x = 262; x < 287; ++x) {
                    if (page.pixel(x, y) != background.rgb())
                        lowest = y;
                }
            }
            const bool dashes = (row == 0 && k == 0) || (row == 1 && k == 1);
            // The baseline is measured from the sign's top, so the last row above it is one less.
            // Digits reach that row, while dashes float in the middle of the line and must end
            // higher.
            if (!dashes)
                EXPECT_EQ(lowest, signTop + kDegreeSignBaseline - 1);
            else
                EXPECT_LT(lowest, signTop + kDegreeSignBaseline - 1);
        }
    }
}

TEST_F(RemoteRender, PackNamesInThePacksColumnLeftOfTheTemperature) {
    const QImage page =
        Render({Unit(1, {Pack(22, 0, 0, 2), Pack(22, 0, 0, 2), Pack(22, 0, 0, 2)})});
    for (int k = 0; k < 3; ++k) {
        const int y = RowTop(0) + 28 * k + 5;
        // The strip ends at 258, before the temperature number's columns begin at 262, so digits
        // cannot pass for the pack's name.
        EXPECT_GT(CountNear(page, {204, y, 258, y + 16}, kRemoteTextColour), 20) << k;
        // Nothing of the name spills into the address column.
        EXPECT_EQ(CountNear(page, {190, y, 201, y + 16}, kRemoteTextColour), 0) << k;
    }
}

TEST_F(RemoteRender, TheOwnRowHasAFilledChipAndASilentRowFades) {
    remote::PeerEntry own = Unit(1, {Pack(22, 0, 5, 1), Pack(22, 0, 5, 1), Pack(22, 0, 5, 1)});
    remote::PeerEntry silent = Unit(2, {Pack(22, 0, 5, 1), Pack(22, 0, 5, 1), Pack(22, 0, 5, 1)});
    silent.silent = true;
    // The second part of the context lists the unit's own addresses, and the first entry's is the
    // one given. Silence comes from the entry's own flag instead.
    const QImage page = RenderRemotePage(
        remote::RemotePageRows({own, silent}, {0, {own.ipAddress}}), skin.images, button);
    const RemoteRowColumns first = RemoteRowColumnsFor(0);
    const RemoteRowColumns second = RemoteRowColumnsFor(1);
    // This point lies on the filled chip but off the number. The same point in the silent row is
    // checked below to be plain background.
    EXPECT_EQ(page.pixel(24, RowTop(0) + 36), kRemoteOwnColour.rgb());
    EXPECT_GT(CountColour(page, first.index, QColor(Qt::white)), 4);
    // The band under the address holds a small note, in the own colour here and in the silent
    // note's colour in the other row. Its glyphs are small, hence the count of near colours.
    EXPECT_GT(CountNear(page, {58, RowTop(0) + 58, 200, RowTop(0) + 80}, kRemoteOwnColour), 10);
    EXPECT_EQ(page.pixel(24, RowTop(1) + 36), SolidColourOf(SkinImage::RemoteapBg).rgb());

    EXPECT_EQ(CountColour(page, second.address, kRemoteTextColour), 0);
    EXPECT_GT(CountColour(page, second.address, kRemoteSilentTextColour), 10);
    EXPECT_GT(CountNear(page, {58, RowTop(1) + 58, 200, RowTop(1) + 80}, kRemoteSilentNoteColour),
              10);
    EXPECT_EQ(CountColour(page, BadgeRect(0, 0), SolidColourOf(SkinImage::InuseIcons)), 80 * 18);
    // A faded badge is blended, so not one pixel keeps the exact colour that fills the same badge
    // in the row above.
    EXPECT_EQ(CountColour(page, BadgeRect(1, 0), SolidColourOf(SkinImage::InuseIcons)), 0);
}

TEST(RemoteRenderMissingImages, TextsStillDrawnOnWhite) {
    // This skin lacks the two listed images, the page background and the in-use badge that the
    // rows would need.
    testing::SolidSkin skin({SkinImage::RemoteapBg, SkinImage::InuseIcons});
    SkinButton button;
    const QImage page = RenderRemotePage(
        remote::RemotePageRows(
            {Unit(1, {Pack(25, 0, 59, 1), Pack(25, 0, 59, 1), Pack(25, 0, 59, 1)})}),
        skin.images, button);
    EXPECT_EQ(page.pixelColor(300, 440), QColor(Qt::white));
    // White throughout, so a missing badge leaves its place empty and no replacement text is
    // written there.
    EXPECT_EQ(CountColour(page, BadgeRect(0, 0), QColor(Qt::white)), 80 * 18);
    EXPECT_GT(CountColour(page, RemoteRowColumnsFor(0).timeToEmpty, kRemoteTextColour), 10);
}

// --- The page widget over a scripted network ------------------------------------------------

class RemotePage : public ::testing::Test {
  protected:
    void SetUp() override {
        // The page shows this as its local address, even when the exchange is switched off.
        hosts.resolves["panel-unit"] = {{10, 77, 0, 1}};
        snapshot.pack(PackId::A).present = true;
        snapshot.pack(PackId::A).temperature = 25;
        snapshot.pack(PackId::A).timeToEmpty = 120;
        snapshot.pack(PackId::A).state = PackState::InUse;
    }
    // The unit's exchange, as its services start it, and the page over it.
    std::unique_ptr<CRemoteMonitorDlg> Make(bool lanOn) {
        remote::LanServices services{network, neighbours, hosts};
        // A 20 ms wait and a pause that returns at once keep the exchange's own timing from
        // slowing the tests.
        services.timings.receiveWait = 20ms;
        services.pause = [](std::chrono::milliseconds) {};
        // Held by the fixture and started before the page exists. The page gets a reference, so it
        // neither starts nor ends the exchange.
        lan = std::make_unique<remote::LanExchange>(services, lanOn);
        lan->Start();
        // The snapshot callback spells out its reference return type. Without it the lambda would
        // return a copy, and the page would be left with a reference to a temporary.
        auto page = std::make_unique<CRemoteMonitorDlg>(
            RemotePageDependencies{skin.images, *lan,
                                   [this]() -> const BatterySnapshot& { return snapshot; },
                                   [this](CRemoteMonitorDlg& p) { registered = &p; }},
            &host);
        page->OnInitDialog();
        host.resize(634, 450);
        host.show();
        page->show();
        // The page is a child of `host` but owned by the caller. It has to go before the fixture
        // does, or `host` would delete it first and the pointer would delete it again.
        return page;
    }
    void Hear(std::uint8_t n) {
        const platform::Ipv4Address ip{10, 77, 0, n};
        // The MAC address must be known before the datagram arrives, since the datagram itself is
        // delivered with nothing but an IP address.
        neighbours.Set(ip, {0x02, 0x4C, 0x41, 0x4E, 0x00, n});
        BatterySnapshot s;
        s.pack(PackId::B).state = PackState::Charging;
        // The temperature carries the unit's number, so a test can tell from a row's text whose
        // datagram filled it.
        s.pack(PackId::B).temperature = n;
        const auto bytes = remote::BuildStatusDatagram(s);
        network.Deliver({bytes.begin(), bytes.end()}, ip);
    }

    testing::SolidSkin skin;
    QWidget host;  // stands in for the page host
    FakeUdpNetwork network;
    FakeNeighbourLookup neighbours;
    FakeHostAddresses hosts;
    BatterySnapshot snapshot;
    CRemoteMonitorDlg* registered = nullptr;
    // Declared after the fakes, so it is destroyed before the network, neighbours and host
    // addresses it works with.
    std::unique_ptr<remote::LanExchange> lan;  // outlives the pages the tests make
};

TEST_F(RemotePage, InitialisationRegistersAndSizesThePageOverTheExchange) {
    auto page = Make(true);
    EXPECT_EQ(registered, page.get());
    EXPECT_EQ(page->geometry(), QRect(0, 0, 634, 450));
    EXPECT_EQ(page->InfoButton().rect, (SkinRect{595, 8, 615, 28}));
    EXPECT_EQ(page->InfoButton().pressedImage, skin.images.Ptr(SkinImage::InfoIcoMover));
    // Index 3 is the fourth and last row that the page lists; its 86 pixels run from 353 to 439.
    EXPECT_EQ(page->Columns()[3].state, (SkinRect{514, 353, 618, 439}));
    EXPECT_EQ(page->LocalAddressText(), "10.77.0.1");
    EXPECT_EQ(&page->Lan(), lan.get());
}

TEST_F(RemotePage, ListsTheUnitsHeardAndRepaintsAfterEachDatagram) {
    auto page = Make(true);
    // One unit more than the page has rows. The table keeps all five, while the page lists the
    // first four in the order heard.
    for (std::uint8_t n = 1; n <= 5; ++n)
        Hear(n);
    ASSERT_TRUE(ProcessUntil([&] { return page->Lan().Peers().Count() == 5; }));
    // A separate wait, because a unit can be in the table before the repaint request has reached
    // this thread.
    ASSERT_TRUE(ProcessUntil([&] { return page->RepaintsRequested() > 0; }));
    const auto rows = page->Rows();
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].ipText, "10.77.0." + std::to_string(i + 1));
    EXPECT_EQ(rows[0].packs[1].temperature, "1");
    const QImage shown = page->RenderPage(page->size());
    EXPECT_EQ(CountColour(shown, BadgeRect(3, 1), SolidColourOf(SkinImage::ChargingIcons)),
              80 * 18);
}

TEST_F(RemotePage, SendOnceBroadcastsTheBatteryPagesSnapshot) {
    auto page = Make(true);
    // The socket need not be open as soon as Start() returns, and the broadcast needs it.
    ASSERT_TRUE(ProcessUntil([&] { return page->Lan().SocketOpen(); }));
    auto* sendOnce = page->findChild<QPushButton*>(QStringLiteral("IDC_1002"));
    ASSERT_NE(sendOnce, nullptr);
    EXPECT_FALSE(sendOnce->isVisible());
    // click() works on a hidden button too, so the handler can be reached although the operator
    // does not see the button.
    sendOnce->click();
    const auto sent = network.Sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto expected = remote::BuildStatusDatagram(snapshot);
    EXPECT_EQ(sent[0].bytes, std::vector<std::uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(sent[0].port, remote::kStatusPort);
}

TEST_F(RemotePage, SwitchedOffStartsNeitherSenderNorReceiver) {
    auto page = Make(false);
    Hear(2);
    // Gives a receiver that was started by mistake time to open a socket or take in the datagram,
    // before the checks that nothing happened.
    QTest::qWait(100);
    EXPECT_EQ(network.SocketsOpened(), 0);
    EXPECT_TRUE(page->Rows().empty());
    EXPECT_EQ(page->LocalAddressText(), "10.77.0.1");
    // With the exchange off, a direct request to send is dropped without an error.
    page->SendStatusOnce();
    EXPECT_TRUE(network.Sent().empty());
}

// The exchange belongs to the unit, not the page: a page that goes stops hearing of it, and the
// exchange's own stop ends the receiver and closes the socket.
TEST_F(RemotePage, APageThatGoesStopsHearingAndTheExchangeRunsOn) {
    auto page = Make(true);
    ASSERT_TRUE(ProcessUntil([&] { return network.OpenSockets() == 1; }));
    Hear(3);
    ASSERT_TRUE(ProcessUntil([&] { return page->Lan().Peers().Count() == 1; }));
    page.reset();
    QApplication::processEvents();  // a repaint request still queued dies with the page
    Hear(4);
    // Asks the exchange directly, since the page is gone. The count is 2 because unit 3, heard
    // while the page lived, stays in the table.
    ASSERT_TRUE(ProcessUntil([&] { return lan->Peers().Count() == 2; }));
    EXPECT_EQ(network.OpenSockets(), 1);
    // The count is checked without waiting, so Stop() must have closed the socket by the time it
    // returns.
    lan->Stop();
    EXPECT_EQ(network.OpenSockets(), 0);
}

TEST_F(RemotePage, TabAreasAskForTheirPages) {
    auto page = Make(false);
    QSignalSpy pages(page.get(), &CRemoteMonitorDlg::pageRequested);
    // The height of 15 lies in the tab band, and x picks the tab: 75 asks for page 0, 200 for page
    // 1 and 300 for the history. 420 hits no tab, so four clicks give three signals.
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, QPoint(75, 15));
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, QPoint(200, 15));
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, QPoint(300, 15));  // History
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, QPoint(420, 15));  // none
    ASSERT_EQ(pages.count(), 3);
    EXPECT_EQ(pages[0][0].toInt(), 0);
    EXPECT_EQ(pages[1][0].toInt(), 1);
    EXPECT_EQ(pages[2][0].toInt(), kHistoryPage);
}

TEST_F(RemotePage, InfoButtonOpensTheAboutBoxOnlyOnAClickInsideIt) {
    auto page = Make(false);
    QSignalSpy about(page.get(), &CRemoteMonitorDlg::aboutRequested);
    // The button covers 595 to 615 across and 8 to 28 down, so (600, 15) is inside it. Releasing
    // at (500, 200) takes back the press without asking for the box.
    QTest::mousePress(page.get(), Qt::LeftButton, {}, QPoint(600, 15));
    EXPECT_TRUE(page->InfoButton().pressed);
    QTest::mouseRelease(page.get(), Qt::LeftButton, {}, QPoint(500, 200));
    EXPECT_FALSE(page->InfoButton().pressed);
    EXPECT_EQ(about.count(), 0);
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, QPoint(600, 15));
    EXPECT_EQ(about.count(), 1);
}

}  // namespace
}  // namespace tesl
