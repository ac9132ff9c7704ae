// The real desktop program on a display of the test's own: the settings button of the battery
// page opens "Tesl Email Setting", and a move onto the secure-connection drop-down and a click
// open its pop-up under it, three rows of the 16-pixel font in a 50-pixel pop-up, the stored
// choice selected (checked on a screenshot of the window with its pop-up); a row picked with
// the mouse closes it and "Set Email" saves the pick.
//
// The same window from the keyboard alone (xdotool keys): Tab walks the edits to the drop-down,
// Alt+Down opens it, the arrows choose and Enter picks, Tab goes on to "Set Email", whose focus
// ring shows, and Space saves; Escape closes the window.
//
// With TESL_SCREENSHOT_DIR set, the screenshots are saved there as email-window.png and
// email-window-keyboard.png.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/desktop/support/desktop_unit.h"

namespace tesl {
namespace {

using testing::DesktopUnit;
using testing::DesktopUnitOptions;
using testing::WaitUntil;
using testing::WindowGeometry;

constexpr char kEmailTitle[] = "^Tesl Email Setting$";
// The settings button of the battery page and the drop-down of the e-mail window.
constexpr int kSettingsButtonX = 570;
constexpr int kSettingsButtonY = 18;
constexpr int kDropLeft = 220;
constexpr int kDropTop = 260;
constexpr int kDropWidth = 180;
constexpr int kDropHeight = 25;
constexpr int kSetEmailX = 65;
constexpr int kSetEmailY = 315;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A visible top-level of the program of exactly this size.
std::optional<WindowGeometry> VisibleWindowOfSize(const DesktopUnit& unit, pid_t pid, int width,
                                                  int height) {
    const auto ids =
        unit.X({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "."});
    if (!ids)
        return std::nullopt;
    std::istringstream lines(*ids);
    for (std::string id; std::getline(lines, id);) {
        const auto g = unit.Geometry(id);
        if (g && g->width == width && g->height == height)
            return g;
    }
    return std::nullopt;
}

int CountColour(const QImage& image, const QRect& r, const QColor& colour) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x)
            n += image.pixel(x, y) == colour.rgb() ? 1 : 0;
    }
    return n;
}

// The real program with a saved mail account, its e-mail window opened from the page's settings
// button as an operator opens it.
class DesktopEmailWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (unit.Error() == "no Xvfb")
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_EQ(unit.Error(), "");
        std::filesystem::create_directories(unit.Home() + "/config/Zav");
        std::ofstream(unit.Home() + "/config/Zav/Tesl.ini")
            << "[Email]\nSMTP=mail.example.test\nPORT=465\nEMAILADDRESS=operator@example.test\n"
               "ACCOUNT=operator\nSECURE=SSL\n";
        ASSERT_TRUE(unit.Start());
        const auto main = unit.ShowMainWindow();
        ASSERT_TRUE(main.has_value()) << unit.Program()->Output();
        ASSERT_TRUE(unit.ClickAt(*main, kSettingsButtonX, kSettingsButtonY));
        ASSERT_TRUE(WaitUntil([&] {
            return (email = unit.FindWindow(kEmailTitle, true)).has_value();
        })) << unit.Program()->Output();
    }

    DesktopUnit unit{DesktopUnitOptions{"external on\nbattery on\n", "", false}};
    std::optional<std::string> email;
};

TEST_F(DesktopEmailWindow, TheDropDownOpensUnderTheButtonAndAPickIsSavedBySetEmail) {
    const auto window = unit.Geometry(*email);
    ASSERT_TRUE(window.has_value());

    ASSERT_TRUE(unit.MoveTo(*email, kDropLeft + 80, kDropTop + 12));
    ASSERT_TRUE(unit.X({"xdotool", "sleep", "0.2", "click", "1"}));
    std::optional<WindowGeometry> popup;
    ASSERT_TRUE(WaitUntil(
        [&] { return (popup = VisibleWindowOfSize(unit, unit.Program()->Pid(), kDropWidth, 50)); },
        std::chrono::seconds(10)))
        << unit.Program()->Output();
    // At the button's left edge, its top border on the button's bottom line.
    EXPECT_EQ(popup->x, window->x + kDropLeft);
    EXPECT_EQ(popup->y, window->y + kDropTop + kDropHeight - 1);

    const QImage shot = unit.Screenshot(*window);
    ASSERT_FALSE(shot.isNull());
    if (const char* dir = std::getenv("TESL_SCREENSHOT_DIR"))
        shot.save(QString::fromUtf8(dir) + "/email-window.png");
    // Inside the border: rows "NULL", "TLS" in the list colour, "SSL" (the stored choice)
    // selected in black with white text.
    const QPoint list(popup->x - window->x + 1, popup->y - window->y + 1);
    const QColor listColour(219, 219, 221);
    for (int row = 0; row < 2; ++row) {
        const QRect pastTheText(list + QPoint(120, 16 * row), QSize(40, 16));
        EXPECT_EQ(CountColour(shot, pastTheText, listColour), 40 * 16) << row;
    }
    const QRect selected(list + QPoint(0, 32), QSize(kDropWidth - 2 - 20, 16));
    EXPECT_GT(CountColour(shot, selected, Qt::black), 1000);
    EXPECT_GT(CountColour(shot, selected, Qt::white), 5);
    // The button beside it keeps its face colour.
    EXPECT_EQ(CountColour(shot, QRect(kDropLeft + 100, kDropTop + 2, 40, 20), listColour), 800);

    // A pick of "TLS" with the mouse closes the pop-up; "Set Email" then saves it.
    const std::string settings = unit.Home() + "/config/Zav/Tesl.ini";
    ASSERT_TRUE(unit.MoveTo(*email, list.x() + 40, list.y() + 16 + 8));
    ASSERT_TRUE(unit.X({"xdotool", "sleep", "0.2", "click", "1"}));
    EXPECT_TRUE(
        WaitUntil([&] { return !VisibleWindowOfSize(unit, unit.Program()->Pid(), kDropWidth, 50); },
                  std::chrono::seconds(10)));
    EXPECT_EQ(ReadFile(settings).find("SECURE=TLS"), std::string::npos);
    ASSERT_TRUE(unit.ClickAt(*email, kSetEmailX, kSetEmailY));
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFile(settings).find("SECURE=TLS") != std::string::npos; },
                  std::chrono::seconds(10)))
        << ReadFile(settings);

    EXPECT_EQ(unit.Stop(), std::optional<int>(0));
}

TEST_F(DesktopEmailWindow, TheKeyboardReachesTheDropDownAndSetEmail) {
    const auto window = unit.Geometry(*email);
    ASSERT_TRUE(window.has_value());
    const auto keys = [&](std::vector<std::string> names) {
        std::vector<std::string> argv = {"xdotool", "windowfocus", "--sync", *email,
                                         "key",     "--delay",     "60"};
        argv.insert(argv.end(), names.begin(), names.end());
        return unit.X(argv).has_value();
    };
    // Away from the window, so that no pointer move picks a row.
    ASSERT_TRUE(unit.X({"xdotool", "mousemove", "0", "0"}));
    const QColor ring(0x1F, 0x6F, 0xD0);
    QImage shot;
    // The first edit has the focus, and its frame shows it.
    EXPECT_TRUE(WaitUntil(
        [&] {
            shot = unit.Screenshot(*window);
            return CountColour(shot, QRect(220, 50, 180, 2), ring) > 150;
        },
        std::chrono::seconds(10)));

    // Seven edits, then the drop-down.
    ASSERT_TRUE(keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "alt+Down"}));
    ASSERT_TRUE(
        WaitUntil([&] { return VisibleWindowOfSize(unit, unit.Program()->Pid(), kDropWidth, 50); },
                  std::chrono::seconds(10)))
        << unit.Program()->Output();
    // "SSL" is selected; one row up is "TLS".
    ASSERT_TRUE(unit.X({"xdotool", "key", "--delay", "60", "Up", "Return"}));
    EXPECT_TRUE(
        WaitUntil([&] { return !VisibleWindowOfSize(unit, unit.Program()->Pid(), kDropWidth, 50); },
                  std::chrono::seconds(10)));
    ASSERT_TRUE(unit.FindWindow(kEmailTitle, true).has_value()) << "Enter closed the window";

    const std::string settings = unit.Home() + "/config/Zav/Tesl.ini";
    ASSERT_TRUE(keys({"Tab"}));
    // The focus ring around "Set Email", and no more on the first edit.
    EXPECT_TRUE(WaitUntil(
        [&] {
            shot = unit.Screenshot(*window);
            return CountColour(shot, QRect(kSetEmailX - 19, kSetEmailY - 19, 38, 38), ring) > 40 &&
                   CountColour(shot, QRect(220, 50, 180, 2), ring) == 0;
        },
        std::chrono::seconds(10)));
    if (const char* dir = std::getenv("TESL_SCREENSHOT_DIR"))
        shot.save(QString::fromUtf8(dir) + "/email-window-keyboard.png");
    EXPECT_EQ(ReadFile(settings).find("SECURE=TLS"), std::string::npos);
    ASSERT_TRUE(keys({"space"}));
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFile(settings).find("SECURE=TLS") != std::string::npos; },
                  std::chrono::seconds(10)))
        << ReadFile(settings);

    ASSERT_TRUE(keys({"Escape"}));
    EXPECT_TRUE(WaitUntil([&] { return !unit.FindWindow(kEmailTitle, true).has_value(); },
                          std::chrono::seconds(10)));
    EXPECT_EQ(unit.Stop(), std::optional<int>(0));
}

}  // namespace
}  // namespace tesl
