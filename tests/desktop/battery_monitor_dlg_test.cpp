// The battery page as a widget, offscreen: clicks, the cycle's timer and the countdown window it
// opens, over a register map.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <span>
#include <thread>

#include "manager/desktop/base_dlg.h"
#include "manager/desktop/battery_monitor_dlg.h"
#include "manager/desktop/show_message_box_dlg.h"
#include "tests/desktop/support/battery_page_fixture.h"
#include "tests/desktop/support/pixels.h"

namespace tesl {
namespace {

using testing::AllColour;
using testing::kWaitMs;
using testing::SolidColourOf;

// Drives the battery page and its host offscreen with synthetic mouse and key events, and checks
// pixels, signals, stored settings and the countdown window. A test first sets charge and power in
// the fixture's world and then starts the page. The monitor works on a timer, so the tests run the
// event loop until a tick or a window shows the effect. The countdown follows the world's clock,
// which the tests advance by hand, so its seconds need no real waiting. A derived fixture swaps in
// a counting sound output and sleeper to observe the buzzer.
QPoint CentreOf(const SkinRect& r) {
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class BatteryPage : public ::testing::Test {
  protected:
    // Called by the test rather than from SetUp, because the charge, the power-off result or a
    // failing library must be in place before the page is built and the monitor begins.
    void Start() {
        page = std::make_unique<CBatteryMonitorDlg>(world.Engine(), world.Pages());
        page->show();
        page->StartMonitor();
    }
    // Loads the settings afresh from the store, so the result proves that a click was written and
    // not only changed in memory.
    std::int32_t StoredBuzzerSwitch() {
        AppSettings stored;
        world.store.LoadSettings(stored);
        return stored.iBuzzerSwitch;
    }

    // Declared before the page, so it is destroyed after it: the page is built on the world's
    // engine and pages.
    testing::BatteryPageWorld world;
    std::unique_ptr<CBatteryMonitorDlg> page;
};

// A sound output that counts the tones it is given, and a sleeper that counts the buzzer's
// rounds (one 200 ms pause each); both outlive the buzzer's thread.
class CountingSound final : public platform::SoundOutput {
  public:
    explicit CountingSound(std::shared_ptr<std::atomic<int>> tones) : tones_(std::move(tones)) {}
    bool Open() override { return true; }
    bool GetRate(std::uint32_t& rate) override {
        rate = 44100;
        return true;
    }
    // Counts one tone per call and returns at once; no sound is played.
    bool PlayLooped(std::span<const std::int16_t>, std::uint32_t, std::size_t) override {
        ++*tones_;
        return true;
    }
    void Stop() override {}
    void Close() override {}

  private:
    std::shared_ptr<std::atomic<int>> tones_;
};

class BuzzerSwitch : public BatteryPage {
  protected:
    void SetUp() override {
        // The init-capture copies the shared pointer, so the factory and the sounds it makes hold
        // the counter themselves and do not refer back to the fixture.
        world.sound = [tones = tones] { return std::make_unique<CountingSound>(tones); };
        // Really sleeps, so the buzzer keeps its own rhythm, but counts only the pause that ends a
        // round; its other sleeps would inflate the number.
        world.buzzerSleeper = [rounds = rounds](std::chrono::milliseconds d) {
            std::this_thread::sleep_for(d);
            if (d == kBuzzerRoundPause)
                ++*rounds;
        };
        BatteryPage::SetUp();
    }
    std::shared_ptr<std::atomic<int>> tones = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> rounds = std::make_shared<std::atomic<int>>(0);
};

TEST_F(BatteryPage, BuzzerSwitchClickFlipsTheImageAndWritesTheStore) {
    world.FullCharge();
    Start();
    // The switch starts in the on state, which the first click then turns off.
    EXPECT_TRUE(
        AllColour(page->Render(), kBuzzerSwitchArea, SolidColourOf(SkinImage::OnBtn).rgb()));
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, CentreOf(kBuzzerSwitchArea));
    EXPECT_EQ(world.settings.iBuzzerSwitch, 0);
    EXPECT_EQ(StoredBuzzerSwitch(), 0);
    EXPECT_TRUE(
        AllColour(page->Render(), kBuzzerSwitchArea, SolidColourOf(SkinImage::OffBtn).rgb()));

    // A click elsewhere on the page changes nothing.
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, QPoint(300, 420));
    EXPECT_EQ(StoredBuzzerSwitch(), 0);
    // A second click on the same spot turns the switch back on, so the area toggles.
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, CentreOf(kBuzzerSwitchArea));
    EXPECT_EQ(StoredBuzzerSwitch(), 1);
}

// The click reaches a buzzer that already sounds: the round after the one it interrupts plays
// no tone, on a sound output that counts what it is given.
TEST_F(BuzzerSwitch, AClickSilencesASoundingBuzzerFromItsNextRound) {
    world.LowCharge();
    Start();
    // Two tones show that the buzzer is repeating and not just starting up when the click arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tones->load() >= 2; }, kWaitMs)) << "it sounds";
    const int roundAtClick = rounds->load();
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, CentreOf(kBuzzerSwitchArea));
    ASSERT_EQ(world.settings.iBuzzerSwitch, 0);
    // The round under way at the click may still play its tone, so the baseline is taken one
    // finished round later. With 5 rounds at the click, tones are read at 6 and compared at 8: two
    // full rounds must add none.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rounds->load() >= roundAtClick + 1; }, kWaitMs));
    const int tonesAfterThatRound = tones->load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rounds->load() >= roundAtClick + 3; }, kWaitMs));
    EXPECT_EQ(tones->load(), tonesAfterThatRound);
}

TEST_F(BatteryPage, InformationButtonFiresOnlyOnAPressAndReleaseInside) {
    world.FullCharge();
    Start();
    QSignalSpy about(page.get(), &CBatteryMonitorDlg::aboutRequested);
    // Press and release are sent separately to see the state in between: the pressed image appears
    // at once, and releasing outside brings the normal image back without a signal.
    QTest::mousePress(page.get(), Qt::LeftButton, {}, CentreOf(kInfoButtonRect));
    EXPECT_TRUE(AllColour(page->Render(), {597, 10, 613, 26},
                          SolidColourOf(SkinImage::InfoIcoMover).rgb()));
    QTest::mouseRelease(page.get(), Qt::LeftButton, {}, QPoint(300, 420));
    EXPECT_EQ(about.count(), 0);
    EXPECT_TRUE(
        AllColour(page->Render(), {597, 10, 613, 26}, SolidColourOf(SkinImage::InfoIco).rgb()));

    QTest::mouseClick(page.get(), Qt::LeftButton, {}, CentreOf(kInfoButtonRect));
    EXPECT_EQ(about.count(), 1);
    // Pressed elsewhere and released on it is no click either.
    QTest::mousePress(page.get(), Qt::LeftButton, {}, QPoint(300, 420));
    QTest::mouseRelease(page.get(), Qt::LeftButton, {}, CentreOf(kInfoButtonRect));
    EXPECT_EQ(about.count(), 1);
}

TEST_F(BatteryPage, SettingsButtonAndTabAreas) {
    world.FullCharge();
    Start();
    QSignalSpy settings(page.get(), &CBatteryMonitorDlg::emailSettingsRequested);
    QSignalSpy pages(page.get(), &CBatteryMonitorDlg::pageRequested);
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, CentreOf(kSettingsButtonRect));
    EXPECT_EQ(settings.count(), 1);
    // The tabs lie along the top edge: x = 200 falls on the remote page's tab and x = 20 on the
    // battery page's. The clicks go right then left, and the signals must arrive in that order.
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, QPoint(200, 15));
    QTest::mouseClick(page.get(), Qt::LeftButton, {}, QPoint(20, 15));
    ASSERT_EQ(pages.count(), 2);
    // The first index picks the emission, the second its argument.
    EXPECT_EQ(pages.at(0).at(0).toInt(), kRemotePage);
    EXPECT_EQ(pages.at(1).at(0).toInt(), kBatteryPage);
}

TEST_F(BatteryPage, PageHostSwitchesBetweenTheTwoPages) {
    world.FullCharge();
    // The host creates its own pages, so the fixture's page stays null here. The test never starts
    // the monitor itself, so the ticks awaited below show that the host does.
    CBaseDlg host(world.Engine(), world.Pages());
    host.show();
    EXPECT_EQ(host.CurrentPage(), kBatteryPage);
    EXPECT_TRUE(host.BatteryPage().isVisible());
    EXPECT_FALSE(host.RemotePage().isVisible());
    // The click goes to the battery page, not the host, so this also covers the connection from
    // the page's request to the host's switch.
    QTest::mouseClick(&host.BatteryPage(), Qt::LeftButton, {}, QPoint(200, 15));
    EXPECT_EQ(host.CurrentPage(), kRemotePage);
    EXPECT_FALSE(host.BatteryPage().isVisible());
    EXPECT_TRUE(host.RemotePage().isVisible());
    // The monitor keeps running behind the other page.
    EXPECT_TRUE(testing::BatteryPageWorld::WaitForWorkingTicks(host.BatteryPage(), 1));

    host.ShowPage(kBatteryPage);
    EXPECT_FALSE(host.RemotePage().isVisible());
    EXPECT_TRUE(host.BatteryPage().isVisible());
}

TEST_F(BatteryPage, RepaintsTheSnapshotOnEveryWorkingTick) {
    world.FullCharge();
    // 25 % is drawn in orange and 80 % is not, so the colour alone shows which reading is on the
    // page.
    world.ec.SetPack(PackId::A, 25, 100, 500, true);
    Start();
    ASSERT_TRUE(testing::BatteryPageWorld::WaitForWorkingTicks(*page, 1));
    const SkinRect percentArea = LayoutOf(PackId::A).percentage;
    EXPECT_EQ(page->Snapshot().pack(PackId::A).state, PackState::InUse);
    // A minimum pixel count is used because digits fill only part of the area.
    EXPECT_GT(testing::CountColour(page->Render(), percentArea, kOrange), 20);
    world.ec.SetPack(PackId::A, 80, 100, 500, true);
    ASSERT_TRUE(testing::BatteryPageWorld::WaitForWorkingTicks(*page, 1));
    EXPECT_EQ(testing::CountColour(page->Render(), percentArea, kOrange), 0);
}

TEST_F(BatteryPage, CountdownShowsThirtyBeforeItsFirstTickOnTop) {
    world.LowCharge();
    Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->CountdownWindow() != nullptr; }, kWaitMs));
    CShowMessageBoxDlg* box = page->CountdownWindow();
    // The world's clock has not moved since the window opened, so 30 holds however long the real
    // wait took.
    EXPECT_EQ(box->View().remaining, 30);
    EXPECT_EQ(box->View().showDownValue, 7);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->isModal());
    EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(box->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(box->size(), QSize(293, 101));
    EXPECT_EQ(box->CancelButton()->geometry(), QRect(207, 67, 75, 22));
    EXPECT_TRUE(world.boxes.Shown().empty());
    // The cycle keeps ticking while the countdown is open, and opens no second one.
    ASSERT_TRUE(testing::BatteryPageWorld::WaitForWorkingTicks(*page, 2));
    // Both the page and its top-level window are searched, so a second countdown would be found
    // under either parent.
    EXPECT_EQ(page->findChildren<CShowMessageBoxDlg*>().size(), 1u);
    EXPECT_EQ(page->window()->findChildren<CShowMessageBoxDlg*>().size(), 1u);

    // 30 minus the 12 seconds advanced leaves 18.
    world.clock.Advance(12);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->View().remaining == 18; }, kWaitMs));
}

TEST_F(BatteryPage, ExternalPowerClosesTheCountdownWithoutPowerOff) {
    world.LowCharge();
    Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->CountdownWindow() != nullptr; }, kWaitMs));
    // With 18 of the 30 seconds gone, 12 remain, so the window cannot be closing because the time
    // ran out.
    world.clock.Advance(18);
    world.ec.SetExternalPower(true);
    // Taken right after the power is plugged in, as the starting point for the limit of two ticks
    // below.
    const int ticksAtPlugIn = page->WorkingTicks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->CountdownWindow() == nullptr; }, kWaitMs));
    // Within two seconds of the program's time: the next working tick sees the power, the
    // countdown's next tick closes the window.
    EXPECT_LE(page->WorkingTicks(), ticksAtPlugIn + 2);
    EXPECT_FALSE(page->Cycle().Latches().countdownOpen);
    EXPECT_FALSE(page->Cycle().AwaitingCountdownClose());
    EXPECT_EQ(world.powerOff.Requests(), 0);
}

TEST_F(BatteryPage, CancelDoesNotReopenTheCountdownInTheSameEpisode) {
    world.LowCharge();
    Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->CountdownWindow() != nullptr; }, kWaitMs));
    QTest::mouseClick(page->CountdownWindow()->CancelButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->CountdownWindow() == nullptr; }, kWaitMs));
    EXPECT_FALSE(page->Cycle().Latches().countdownOpen);
    // Cancelling closes the window but leaves this latch set, and that is what keeps the next
    // working ticks from opening the countdown again while the charge is still low.
    EXPECT_TRUE(page->Cycle().Latches().shutdownLatched);
    ASSERT_TRUE(testing::BatteryPageWorld::WaitForWorkingTicks(*page, 3));
    EXPECT_EQ(page->CountdownWindow(), nullptr);

    // The episode ends with the charge back over the limit; the next fall opens it again.
    world.FullCharge();
    ASSERT_TRUE(testing::BatteryPageWorld::WaitForWorkingTicks(*page, 1));
    // One tick with a full charge clears the latch, which makes the next fall a new episode.
    EXPECT_FALSE(page->Cycle().Latches().shutdownLatched);
    world.LowCharge();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->CountdownWindow() != nullptr; }, kWaitMs));
    // Escape cancels as the button does.
    QTest::keyClick(page->CountdownWindow(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->CountdownWindow() == nullptr; }, kWaitMs));
    EXPECT_EQ(world.powerOff.Requests(), 0);
}

TEST_F(BatteryPage, ALateTickStillPowersOffOnce) {
    world.LowCharge();
    Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->CountdownWindow() != nullptr; }, kWaitMs));
    CShowMessageBoxDlg* box = page->CountdownWindow();
    // Jumps past zero in one step: 31 seconds on a 30-second countdown. The tick never sees
    // exactly 0 seconds left, so an overdue count has to trigger the request as well.
    world.clock.Advance(31);
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.powerOff.Requests() == 1; }, kWaitMs));
    // The window stays open and asks no second time.
    const int ticks = page->WorkingTicks();
    // Two more working ticks give a repeated request the chance to show up before the count is
    // checked again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->WorkingTicks() >= ticks + 2; }, kWaitMs));
    EXPECT_EQ(world.powerOff.Requests(), 1);
    EXPECT_EQ(page->CountdownWindow(), box);
}

TEST_F(BatteryPage, AFailedPowerOffIsShownOnTheCountdownWindowAtZero) {
    // Set before the start, so the one request made when the countdown runs out is refused.
    world.powerOff.SetSucceeds(false);
    world.LowCharge();
    Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->CountdownWindow() != nullptr; }, kWaitMs));
    CShowMessageBoxDlg* box = page->CountdownWindow();
    EXPECT_FALSE(box->View().powerOffFailed);
    world.clock.Advance(31);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->View().powerOffFailed; }, kWaitMs));
    // The overdue second is not shown as -1: the display stops at 0.
    EXPECT_EQ(box->View().remaining, 0);
    EXPECT_EQ(page->CountdownWindow(), box) << "the window stays, at 0";
}

TEST_F(BatteryPage, UnusableLibraryShowsTheBoxAndUnload) {
    world.ec.openSucceeds = false;
    Start();
    // Checked without waiting: the box has to be raised while the page is starting, not on a later
    // tick.
    ASSERT_EQ(world.boxes.Texts().size(), 1u);
    EXPECT_EQ(world.boxes.Texts()[0], "Can't open EC dll");
    EXPECT_EQ(page->Snapshot().libraryVersion, "Unload");
    EXPECT_EQ(page->Snapshot().driverVersion, "Unload");
}

}  // namespace
}  // namespace tesl
