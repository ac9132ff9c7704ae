// The real `tesl` program in the tray: a virtual display with an XEmbed tray (trayer), the real
// daemon on the simulated EC. The window hides after its first second while the icon stays, a
// close request only hides it, a low-power episode pops it up once with the countdown on top,
// "Exit" of the tray menu ends the program, and without a tray one error box tells of it until
// a tray appears and takes the icon.
//
// The tests follow the program's progress through the simulated EC's read count: a working
// tick of the monitor reads the EC a few dozen times, never more than kMaxReadsPerTick.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/core/support/sim_ec_env.h"
#include "tests/core/support/temp_dir.h"
#include "tests/desktop/support/program_run.h"
#include "tests/desktop/support/tray_panel.h"
#include "tests/desktop/support/x_windows.h"
#include "tests/desktop/support/xvfb_display.h"

namespace tesl {
namespace {

using testing::RunCommand;
using testing::RunningProgram;
using testing::TrayPanel;
using testing::WaitUntil;
using testing::XWindows;

constexpr const char* kMainTitle = "Tesl Battery Management";
constexpr const char* kCountdownTitle = "Shutdown Countdown";
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
// One working tick: the status byte, then per present pack up to 17 value reads and seven for
// the name.
constexpr long kMaxReadsPerTick = 73;

class TeslTray : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(env.Running()) << env.Daemon().Error();
        setenv("XDG_RUNTIME_DIR", (folders.Dir() / "run").c_str(), 1);
        std::filesystem::create_directories(folders.Dir() / "run");
        std::filesystem::permissions(folders.Dir() / "run", std::filesystem::perms::owner_all);
        setenv("TESL_POWEROFF_COMMAND", ("touch " + PowerOffMark()).c_str(), 1);
        setenv("TESL_ALSA_DEVICE", "null", 1);
        setenv("TESL_LAN", "off", 1);
        setenv("LSAN_OPTIONS", "suppressions=" TESL_LSAN_SUPPRESSIONS, 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        display_ = std::make_unique<testing::XvfbDisplay>();
        if (!display_->Available())
            GTEST_SKIP() << "Xvfb is not installed";
        setenv("DISPLAY", display_->Name().c_str(), 1);
        windows_ = std::make_unique<XWindows>(display_->Name());
        ASSERT_TRUE(windows_->Connected());
    }

    // Starts the tray; the test skips without trayer.
    bool StartTray() {
        tray_ = std::make_unique<TrayPanel>(*windows_);
        return tray_->Available();
    }
    void StartTesl() {
        tesl_ = std::make_unique<RunningProgram>(std::vector<std::string>{TESL_BINARY});
        ASSERT_TRUE(tesl_->Started());
    }

    std::optional<xcb_window_t> Shown(const char* title) const {
        return windows_->Shown(tesl_->Pid(), title);
    }
    bool MainShown() const { return Shown(kMainTitle).has_value(); }
    bool CountdownShown() const { return Shown(kCountdownTitle).has_value(); }
    // The start: shown, then hidden by itself, while the program runs on.
    // Returns the EC reads of the monitor while the window was seen.
    long StartAndWaitUntilItHides() {
        StartTesl();
        EXPECT_TRUE(WaitUntil([&] { return MainShown(); })) << tesl_->Output();
        const long shownAt = EcReads();
        EXPECT_TRUE(WaitUntil([&] { return !MainShown(); })) << tesl_->Output();
        return EcReads() - shownAt;
    }

    long EcReads() const {
        std::istringstream reply(env.Control("stats"));
        std::string ok, label;
        long reads = -1;
        reply >> ok >> label >> reads;
        return label == "reads" ? reads : -1;
    }
    // Waits for `ticks` more working ticks of the monitor; false if `holds` failed meanwhile
    // (checked all along) or the ticks did not come.
    template <class Condition>
    bool HoldsFor(int ticks, Condition holds) const {
        const long start = EcReads();
        bool held = true;
        const bool ticked = WaitUntil([&] {
            held = held && holds();
            return !held || EcReads() - start > (ticks + 1) * kMaxReadsPerTick;
        });
        return ticked && held;
    }
    bool WaitTicks(int ticks) const {
        return HoldsFor(ticks, [] { return true; });
    }

    // Charge under the countdown's limit (7) without external power.
    void Discharge() {
        for (const char* command : {"pack A percent 2", "pack B percent 2", "external off"})
            ASSERT_EQ(env.Control(command).rfind("ok", 0), 0u) << command;
    }
    void PlugIn() { ASSERT_EQ(env.Control("external on").rfind("ok", 0), 0u); }

    static bool Pointer(const std::vector<std::string>& steps) {
        std::vector<std::string> command{"xdotool"};
        command.insert(command.end(), steps.begin(), steps.end());
        return RunCommand(command).has_value();
    }
    // A click as a user makes it: onto the place, a pause, one more pixel (Qt highlights menu
    // items on motion), a pause, the button.
    static bool ClickAt(int x, int y) {
        return Pointer({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2",
                        "mousemove", std::to_string(x + 1), std::to_string(y), "sleep", "0.3",
                        "click", "1"});
    }
    bool DoubleClickTheIcon() const {
        const auto icon = tray_->Icon();
        if (!icon)
            return false;
        const testing::WindowPlace place = windows_->Place(*icon);
        return Pointer({"mousemove", std::to_string(place.CentreX()),
                        std::to_string(place.CentreY()), "sleep", "0.3", "click", "--repeat", "2",
                        "--delay", "80", "1"});
    }
    // Right button on the icon; the menu that opens (a new pop-up window of the program).
    std::optional<xcb_window_t> OpenTheTrayMenu() const {
        const auto icon = tray_->Icon();
        if (!icon)
            return std::nullopt;
        const std::vector<xcb_window_t> before = windows_->ShownTopLevelsOf(tesl_->Pid());
        const testing::WindowPlace place = windows_->Place(*icon);
        if (!Pointer({"mousemove", std::to_string(place.CentreX()), std::to_string(place.CentreY()),
                      "sleep", "0.3", "mousedown", "3", "sleep", "0.1", "mouseup", "3"}))
            return std::nullopt;
        std::optional<xcb_window_t> menu;
        WaitUntil([&] {
            for (const xcb_window_t window : windows_->ShownTopLevelsOf(tesl_->Pid()))
                if (windows_->OverrideRedirect(window) &&
                    std::find(before.begin(), before.end(), window) == before.end())
                    menu = window;
            return menu.has_value();
        });
        return menu;
    }
    // A click on the countdown's Cancel button (50 x 14 dialog units at 138, 41 of 195 x 62).
    bool ClickCancel(xcb_window_t countdown) const {
        const testing::WindowPlace place = windows_->Place(countdown);
        return ClickAt(place.x + place.width * 163 / 195, place.y + place.height * 48 / 62);
    }

    std::string PowerOffMark() const { return folders.Dir() / "powered-off"; }
    bool PoweredOff() const { return std::filesystem::exists(PowerOffMark()); }

    testing::SimEcEnvironment env{
        "pack A percent 80\npack B percent 60\npack C remove\n"
        "external on\nbattery on\n"};
    testing::UserFolders folders;
    std::unique_ptr<testing::XvfbDisplay> display_;
    std::unique_ptr<XWindows> windows_;
    std::unique_ptr<TrayPanel> tray_;
    std::unique_ptr<RunningProgram> tesl_;
};

TEST_F(TeslTray, HidesAfterItsFirstSecondTheIconStaysAndADoubleClickBringsItBack) {
    if (!StartTray())
        GTEST_SKIP() << "trayer is not installed";
    // About a second: the monitor has done no more than a few working ticks meanwhile.
    EXPECT_LE(StartAndWaitUntilItHides(), 3 * kMaxReadsPerTick);
    ASSERT_TRUE(WaitUntil([&] { return tray_->Icon().has_value(); })) << tesl_->Output();
    // It stays hidden, in the tray, while the monitor runs.
    EXPECT_TRUE(HoldsFor(3, [&] { return !MainShown() && tray_->Icon().has_value(); }));

    ASSERT_TRUE(DoubleClickTheIcon());
    ASSERT_TRUE(WaitUntil([&] { return MainShown(); })) << tesl_->Output();
    const testing::WindowPlace place = windows_->Place(*Shown(kMainTitle));
    EXPECT_EQ(place.width, 634);
    EXPECT_EQ(place.height, 450);
}

TEST_F(TeslTray, CloseOnlyHidesAndTheMonitorRunsOn) {
    if (!StartTray())
        GTEST_SKIP() << "trayer is not installed";
    StartAndWaitUntilItHides();
    ASSERT_TRUE(DoubleClickTheIcon());
    ASSERT_TRUE(WaitUntil([&] { return MainShown(); })) << tesl_->Output();

    windows_->RequestClose(*Shown(kMainTitle));
    ASSERT_TRUE(WaitUntil([&] { return !MainShown(); })) << tesl_->Output();
    EXPECT_TRUE(HoldsFor(2, [&] { return !MainShown() && tray_->Icon().has_value(); }));

    // Still monitoring: low power brings the window back.
    Discharge();
    EXPECT_TRUE(WaitUntil([&] { return MainShown(); })) << tesl_->Output();
    EXPECT_FALSE(PoweredOff());
}

TEST_F(TeslTray, ALowPowerEpisodePopsTheWindowUpOnceWithTheCountdownOnTop) {
    if (!StartTray())
        GTEST_SKIP() << "trayer is not installed";
    StartAndWaitUntilItHides();
    // The user looks at the third desktop (as a window manager would publish it).
    windows_->SetRootCardinal("_NET_CURRENT_DESKTOP", 2);

    Discharge();
    ASSERT_TRUE(WaitUntil([&] { return MainShown() && CountdownShown(); })) << tesl_->Output();
    const xcb_window_t main = *Shown(kMainTitle);
    const xcb_window_t countdown = *Shown(kCountdownTitle);
    // The window pops up there.
    EXPECT_EQ(windows_->Cardinal(main, "_NET_WM_DESKTOP"), 2u);
    // Above the page it belongs to, kept above the others and on every desktop.
    const std::vector<xcb_window_t> stack = windows_->Children();
    EXPECT_GT(std::find(stack.begin(), stack.end(), countdown) - stack.begin(),
              std::find(stack.begin(), stack.end(), main) - stack.begin());
    const std::vector<std::string> states = windows_->AtomNames(countdown, "_NET_WM_STATE");
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE"), states.end());
    EXPECT_EQ(windows_->Cardinal(countdown, "_NET_WM_DESKTOP"), kAllDesktops);

    // Cancelled, it stays closed for the episode; the window hidden again stays hidden.
    ASSERT_TRUE(ClickCancel(countdown));
    ASSERT_TRUE(WaitUntil([&] { return !CountdownShown(); })) << tesl_->Output();
    windows_->RequestClose(main);
    ASSERT_TRUE(WaitUntil([&] { return !MainShown(); }));
    EXPECT_TRUE(HoldsFor(3, [&] { return !MainShown() && !CountdownShown(); }));

    // External power ends the episode; the next fall is a new one.
    PlugIn();
    ASSERT_TRUE(WaitTicks(2));
    EXPECT_FALSE(MainShown());
    Discharge();
    ASSERT_TRUE(WaitUntil([&] { return MainShown() && CountdownShown(); })) << tesl_->Output();

    // Power back while it counts closes it, and nothing powers the machine off.
    PlugIn();
    EXPECT_TRUE(WaitUntil([&] { return !CountdownShown(); })) << tesl_->Output();
    EXPECT_FALSE(PoweredOff());
}

TEST_F(TeslTray, ExitFromTheTrayMenuEndsTheProgramWhileTheAlarmsRun) {
    if (!StartTray())
        GTEST_SKIP() << "trayer is not installed";
    StartAndWaitUntilItHides();
    // The buzzer runs and the countdown counts: "Exit" still ends everything cleanly.
    Discharge();
    ASSERT_TRUE(WaitUntil([&] { return MainShown() && CountdownShown(); })) << tesl_->Output();

    const std::optional<xcb_window_t> menu = OpenTheTrayMenu();
    ASSERT_TRUE(menu.has_value()) << tesl_->Output();
    const testing::WindowPlace place = windows_->Place(*menu);
    ASSERT_TRUE(ClickAt(place.CentreX(), place.CentreY()));

    EXPECT_EQ(tesl_->WaitForExit(), std::optional<int>(0)) << tesl_->Output();
    EXPECT_FALSE(tray_->Icon().has_value());
    EXPECT_FALSE(PoweredOff());
}

// Without a tray nothing could bring a hidden window back: one box says so, once, and the
// window stays on screen; a tray that appears later gets the icon.
TEST_F(TeslTray, WithoutATrayOneErrorBoxTellsOfItAndALaterTrayGetsTheIcon) {
    StartTesl();
    const auto errorBoxes = [&] {
        std::vector<xcb_window_t> boxes;
        for (const xcb_window_t window : windows_->ShownTopLevelsOf(tesl_->Pid())) {
            const auto types = windows_->AtomNames(window, "_NET_WM_WINDOW_TYPE");
            if (windows_->Name(window) == "Tesl" &&
                std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_DIALOG") != types.end())
                boxes.push_back(window);
        }
        return boxes;
    };
    ASSERT_TRUE(WaitUntil([&] { return errorBoxes().size() == 1; })) << tesl_->Output();
    // One box, however many seconds fail, and the window stays reachable.
    EXPECT_TRUE(HoldsFor(3, [&] { return errorBoxes().size() == 1 && MainShown(); }));

    if (!StartTray())
        GTEST_SKIP() << "trayer is not installed";
    EXPECT_TRUE(WaitUntil([&] { return tray_->Icon().has_value(); })) << tesl_->Output();
    EXPECT_TRUE(MainShown()) << "not hidden from under the operator";
    // Monitoring went on all along.
    Discharge();
    EXPECT_TRUE(WaitUntil([&] { return CountdownShown(); })) << tesl_->Output();
}

// A stopped driver is seen on the page within three working ticks (the red line over the old
// values, "EC not responding since ..."), and a driver that goes on clears it.
TEST_F(TeslTray, AStoppedDriverIsShownOnThePageAndItsReturnClearsIt) {
    StartTesl();  // no tray: the window stays on screen
    ASSERT_TRUE(WaitUntil([&] { return MainShown(); })) << tesl_->Output();
    ASSERT_TRUE(WaitTicks(2));
    // Where the page draws the line (the battery page's kStaleLineArea), in its own red.
    struct {
        int left = 172, top = 34, right = 490, bottom = 86;
        int Width() const { return right - left; }
        int Height() const { return bottom - top; }
    } const kStaleLineArea;
    const auto redInTheStaleLine = [&] {
        const std::optional<xcb_window_t> main = Shown(kMainTitle);
        if (!main)
            return -1;
        const testing::WindowPlace place = windows_->Place(*main);
        const std::string shot = folders.Dir() / "stale.png";
        const std::string crop = std::to_string(kStaleLineArea.Width()) + "x" +
                                 std::to_string(kStaleLineArea.Height()) + "+" +
                                 std::to_string(place.x + kStaleLineArea.left) + "+" +
                                 std::to_string(place.y + kStaleLineArea.top);
        if (!testing::RunCommand({"import", "-window", "root", "-crop", crop, "+repage", shot}))
            return -1;
        const auto red = testing::RunCommand({"convert", shot, "-fill", "black", "+opaque",
                                              "#FF0000", "-fill", "white", "-opaque", "#FF0000",
                                              "-format", "%[fx:round(mean*w*h)]", "info:-"});
        return red ? std::atoi(red->c_str()) : -1;
    };
    ASSERT_EQ(redInTheStaleLine(), 0) << "live readings: no line";
    const pid_t daemon = env.Daemon().Pid();
    ASSERT_EQ(kill(daemon, SIGSTOP), 0);
    // Two working ticks without an answer, each bounded by the guard's 400 ms: the line comes
    // within about three seconds; the bound here is only against a hang.
    const bool shown = WaitUntil([&] { return redInTheStaleLine() > 20; });
    kill(daemon, SIGCONT);
    EXPECT_TRUE(shown) << tesl_->Output();
    EXPECT_TRUE(WaitUntil([&] { return redInTheStaleLine() == 0; })) << tesl_->Output();
}

}  // namespace
}  // namespace tesl
