// The real `tesl` program on a virtual display of the test, against the real daemon on the
// simulated EC: one Tesl per user, desktop and headless alike; a second start raises the
// first; a killed first instance blocks nothing; no display means a clear message.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/core/support/sim_ec_env.h"
#include "tests/core/support/temp_dir.h"
#include "tests/desktop/support/program_run.h"
#include "tests/desktop/support/xvfb_display.h"

namespace tesl {
namespace {

using testing::RunCommand;
using testing::RunningProgram;
using testing::WaitUntil;

constexpr const char* kTitle = "^Tesl Battery Management$";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct FileStamp {
    std::string content;
    timespec modified{};
    bool operator==(const FileStamp& other) const {
        return content == other.content && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileStamp StampOf(const std::string& path) {
    FileStamp stamp;
    stamp.content = ReadFile(path);
    struct stat info {};
    if (stat(path.c_str(), &info) == 0)
        stamp.modified = info.st_mtim;
    return stamp;
}

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class TeslInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(env.Running()) << env.Daemon().Error();
        setenv("XDG_RUNTIME_DIR", (folders.Dir() / "run").c_str(), 1);
        // Qt's session-bus connection keeps a buffer until exit; it is not the program's leak.
        setenv("LSAN_OPTIONS", "suppressions=" TESL_LSAN_SUPPRESSIONS, 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
    }

    // Starts a display for the desktop cases; false (and the test skips) without Xvfb.
    bool UseDisplay() {
        display_ = std::make_unique<testing::XvfbDisplay>();
        if (!display_->Available())
            return false;
        setenv("DISPLAY", display_->Name().c_str(), 1);
        return true;
    }

    static std::optional<std::string> VisibleMainWindow() {
        const auto ids = RunCommand({"xdotool", "search", "--onlyvisible", "--name", kTitle});
        if (!ids || ids->empty())
            return std::nullopt;
        return ids->substr(0, ids->find('\n'));
    }
    static bool MainWindowShown() { return VisibleMainWindow().has_value(); }

    // Hides the main window as Escape does (there is no window manager for a close box).
    static bool HideMainWindow() {
        const auto id = VisibleMainWindow();
        return id && RunCommand({"xdotool", "windowfocus", "--sync", *id, "key", "Escape"}) &&
               WaitUntil([] { return !MainWindowShown(); });
    }

    std::string SettingsFile() const { return folders.Dir() / "config/Zav/Tesl.ini"; }
    std::string LockFile() const { return folders.Dir() / "run/tesl.lock"; }

    testing::SimEcEnvironment env{"pack A percent 80\nexternal on\nbattery on\n"};
    testing::UserFolders folders;
    std::unique_ptr<testing::XvfbDisplay> display_;
};

TEST_F(TeslInstance, SecondStartShowsTheHiddenFirstAndLeavesTheSettingsAlone) {
    if (!UseDisplay())
        GTEST_SKIP() << "Xvfb is not installed";
    // The first sits in a tray, as on an operator's desktop: without one its window stays up.
    RunningProgram tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                         "--height", "24", "--SetDockType", "true"});
    if (!tray.Started())
        GTEST_SKIP() << "trayer is not installed";
    ASSERT_TRUE(WaitUntil([] {
        const auto panel = RunCommand({"xdotool", "search", "--classname", "^panel$"});
        return panel && !panel->empty();
    }));
    RunningProgram first({TESL_BINARY});
    ASSERT_TRUE(WaitUntil(MainWindowShown)) << first.Output();
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(SettingsFile()); }));
    ASSERT_TRUE(HideMainWindow()) << first.Output();
    const FileStamp before = StampOf(SettingsFile());

    RunningProgram second({TESL_BINARY});
    const std::optional<int> status = second.WaitForExit();
    ASSERT_TRUE(status.has_value()) << second.Output();
    EXPECT_EQ(*status, 0) << second.Output();
    EXPECT_EQ(second.Output(), "");
    EXPECT_TRUE(WaitUntil(MainWindowShown));
    EXPECT_TRUE(StampOf(SettingsFile()) == before);
    // One main window: the second start opened none of its own.
    const auto all = RunCommand({"xdotool", "search", "--name", kTitle});
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(std::count(all->begin(), all->end(), '\n'), 1) << *all;

    first.Signal(SIGTERM);
    const std::optional<int> firstStatus = first.WaitForExit();
    ASSERT_TRUE(firstStatus.has_value()) << first.Output();
    EXPECT_EQ(*firstStatus, 0) << first.Output();
}

TEST_F(TeslInstance, AKilledFirstInstanceDoesNotBlockTheNextStart) {
    if (!UseDisplay())
        GTEST_SKIP() << "Xvfb is not installed";
    {
        RunningProgram crashed({TESL_BINARY});
        ASSERT_TRUE(WaitUntil(MainWindowShown)) << crashed.Output();
        crashed.Kill();
    }
    ASSERT_TRUE(std::filesystem::exists(LockFile()));  // left behind, as after a crash
    ASSERT_TRUE(WaitUntil([] { return !MainWindowShown(); }));

    RunningProgram next({TESL_BINARY});
    ASSERT_TRUE(WaitUntil(MainWindowShown)) << next.Output();
    EXPECT_EQ(ReadFile(LockFile()), std::to_string(next.Pid()) + " desktop\n");

    // The new instance is the one a headless start finds.
    RunningProgram headless({TESL_BINARY, "--headless"});
    const std::optional<int> status = headless.WaitForExit();
    ASSERT_TRUE(status.has_value()) << headless.Output();
    EXPECT_EQ(*status, 1);
    EXPECT_NE(headless.Output().find("another Tesl runs (pid " + std::to_string(next.Pid())),
              std::string::npos)
        << headless.Output();
}

TEST_F(TeslInstance, ASecondHeadlessStartSaysWhichTeslRunsAndEnds) {
    RunningProgram first({TESL_BINARY, "--headless"});
    ASSERT_TRUE(first.WaitForOutput("driver V1.4, library V1.2")) << first.Output();
    const FileStamp before = StampOf(SettingsFile());

    RunningProgram second({TESL_BINARY, "--headless"});
    const std::optional<int> status = second.WaitForExit();
    ASSERT_TRUE(status.has_value()) << second.Output();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(second.Output(),
              "tesl: another Tesl runs (pid " + std::to_string(first.Pid()) + ")\n");
    EXPECT_TRUE(StampOf(SettingsFile()) == before);

    if (UseDisplay()) {
        RunningProgram desktop({TESL_BINARY});
        const std::optional<int> desktopStatus = desktop.WaitForExit();
        ASSERT_TRUE(desktopStatus.has_value()) << desktop.Output();
        EXPECT_EQ(*desktopStatus, 1);
        EXPECT_NE(desktop.Output().find("another Tesl runs (pid " + std::to_string(first.Pid()) +
                                        ", headless)"),
                  std::string::npos)
            << desktop.Output();
        EXPECT_FALSE(MainWindowShown());
    }
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitForExit(), std::optional<int>(0)) << first.Output();
}

TEST_F(TeslInstance, WithoutADisplayItPointsToHeadlessAndHoldsNothing) {
    RunningProgram noDisplay({TESL_BINARY});
    EXPECT_EQ(noDisplay.WaitForExit(), std::optional<int>(2));
    EXPECT_NE(noDisplay.Output().find("tesl --headless"), std::string::npos) << noDisplay.Output();

    setenv("DISPLAY", ":1199", 1);  // named, but no server answers
    RunningProgram goneDisplay({TESL_BINARY});
    EXPECT_EQ(goneDisplay.WaitForExit(), std::optional<int>(2));
    EXPECT_NE(goneDisplay.Output().find("cannot open the display"), std::string::npos)
        << goneDisplay.Output();
    EXPECT_EQ(goneDisplay.Output().find("Aborted"), std::string::npos) << goneDisplay.Output();
    unsetenv("DISPLAY");

    // Neither left a lock behind that would keep the monitor from starting.
    RunningProgram headless({TESL_BINARY, "--headless"});
    EXPECT_TRUE(headless.WaitForOutput("driver V1.4, library V1.2")) << headless.Output();
}

TEST_F(TeslInstance, StartUpLoadsTheSkinOfTheChosenEntryAndCopiesTheDriverOnce) {
    if (!UseDisplay())
        GTEST_SKIP() << "Xvfb is not installed";
    setenv("ORVANE_TRACE", "stderr", 1);
    std::filesystem::create_directories(folders.Dir() / "config/Zav");
    std::ofstream(SettingsFile()) << "[Setting]\niLanguage=1\n";
    const std::string driver =
        std::getenv("ORVANE_SYSTEM_DIR") + std::string("/Drivers/orvane.sys");
    std::filesystem::remove(driver);
    {
        RunningProgram tesl({TESL_BINARY});
        ASSERT_TRUE(tesl.WaitForOutput("copy ORVANE.sys to drivers\n")) << tesl.Output();
        EXPECT_TRUE(tesl.WaitForOutput("33 skin images loaded from ")) << tesl.Output();
        EXPECT_NE(tesl.Output().find("/./Language/Vietnamese\n"), std::string::npos)
            << tesl.Output();
        EXPECT_TRUE(std::filesystem::exists(driver));
        tesl.Signal(SIGTERM);
        EXPECT_EQ(tesl.WaitForExit(), std::optional<int>(0)) << tesl.Output();
    }
    // The next start finds the driver file and leaves it; an index without entry falls back.
    std::ofstream(driver, std::ios::trunc) << "an older driver";
    std::ofstream(SettingsFile(), std::ios::trunc) << "[Setting]\niLanguage=7\n";
    RunningProgram tesl({TESL_BINARY});
    ASSERT_TRUE(tesl.WaitForOutput("33 skin images loaded from ")) << tesl.Output();
    EXPECT_EQ(Occurrences(tesl.Output(), "names no entry"), 1) << tesl.Output();
    EXPECT_NE(tesl.Output().find("iLanguage 7 names no entry"), std::string::npos) << tesl.Output();
    EXPECT_NE(tesl.Output().find("/./Language/English\n"), std::string::npos) << tesl.Output();
    EXPECT_EQ(tesl.Output().find("copy ORVANE.sys"), std::string::npos) << tesl.Output();
    EXPECT_EQ(ReadFile(driver), "an older driver");
}

// A password sealed with a key file that is gone since: said at the start, in a box that keeps
// neither the program nor its stop waiting.
TEST_F(TeslInstance, AnUnsealablePasswordIsToldAtTheStart) {
    if (!UseDisplay())
        GTEST_SKIP() << "Xvfb is not installed";
    std::filesystem::create_directories(folders.Dir() / "config/Zav");
    std::ofstream(SettingsFile()) << "[Email]\nPASSWORD=secret\n";
    {
        // The first run seals the plain password with a fresh key.
        RunningProgram headless({TESL_BINARY, "--headless"});
        ASSERT_TRUE(headless.WaitForOutput("driver V1.4, library V1.2")) << headless.Output();
        headless.Signal(SIGTERM);
        ASSERT_EQ(headless.WaitForExit(), std::optional<int>(0)) << headless.Output();
    }
    ASSERT_EQ(ReadFile(SettingsFile()).find("secret"), std::string::npos);
    ASSERT_TRUE(std::filesystem::remove(folders.Dir() / "data/Zav/data-protection.key"));
    const std::string sealed = ReadFile(SettingsFile());

    RunningProgram tesl({TESL_BINARY});
    EXPECT_TRUE(tesl.WaitForOutput("the mail password cannot be unsealed; enter it again"))
        << tesl.Output();
    EXPECT_TRUE(WaitUntil([] {
        const auto ids = RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Tesl$"});
        return ids && !ids->empty();
    })) << "the warning box";
    tesl.Signal(SIGTERM);
    EXPECT_EQ(tesl.WaitForExit(), std::optional<int>(0)) << tesl.Output();
    EXPECT_EQ(ReadFile(SettingsFile()), sealed) << "the sealed value is kept as it was";
}

// A session that ends (SIGHUP), Ctrl-C (SIGINT) and SIGTERM end the program alike: through its
// clean-up, which takes the second start's socket away, and with exit status 0.
class TeslEndsBySignal : public TeslInstance, public ::testing::WithParamInterface<int> {};

TEST_P(TeslEndsBySignal, ThroughItsCleanUpWithExitStatusZero) {
    if (!UseDisplay())
        GTEST_SKIP() << "Xvfb is not installed";
    const std::filesystem::path requests = folders.Dir() / "run/tesl.sock";
    RunningProgram tesl({TESL_BINARY});
    ASSERT_TRUE(WaitUntil(MainWindowShown)) << tesl.Output();
    ASSERT_TRUE(std::filesystem::exists(requests));
    tesl.Signal(GetParam());
    EXPECT_EQ(tesl.WaitForExit(), std::optional<int>(0)) << tesl.Output();
    EXPECT_FALSE(std::filesystem::exists(requests));
}

INSTANTIATE_TEST_SUITE_P(Signals, TeslEndsBySignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) {
                             return std::string(sigabbrev_np(signal.param));
                         });

// No driver: the library's start shows its boxes while the window is being made. A
// termination signal still ends the program at once, and the boxes after it answer No.
TEST_F(TeslInstance, SigtermEndsTheProgramWhileALibraryBoxWaits) {
    if (!UseDisplay())
        GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(env.Daemon().Stop());
    RunningProgram tesl({TESL_BINARY});
    ASSERT_TRUE(WaitUntil([] {
        const auto ids = RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^Quenta$"});
        return ids && !ids->empty();
    })) << tesl.Output();
    tesl.Signal(SIGTERM);
    EXPECT_EQ(tesl.WaitForExit(std::chrono::seconds(10)), std::optional<int>(0)) << tesl.Output();
}

TEST_F(TeslInstance, ADriverCopyThatFailsIsSaidAndTheWindowStillOpens) {
    if (!UseDisplay())
        GTEST_SKIP() << "Xvfb is not installed";
    // A system folder nothing can be written below, whoever runs the program.
    const std::string systemDir = std::getenv("ORVANE_SYSTEM_DIR");
    const std::string blocked = folders.Dir() / "System32";
    std::ofstream(blocked) << "not a folder";
    setenv("ORVANE_SYSTEM_DIR", blocked.c_str(), 1);
    RunningProgram tesl({TESL_BINARY});
    const bool said = tesl.WaitForOutput("copy ORVANE.sys to drivers Fail!\n");
    const bool shown = WaitUntil(MainWindowShown);
    setenv("ORVANE_SYSTEM_DIR", systemDir.c_str(), 1);
    EXPECT_TRUE(said) << tesl.Output();
    EXPECT_TRUE(shown) << tesl.Output();
    tesl.Signal(SIGTERM);
    EXPECT_EQ(tesl.WaitForExit(), std::optional<int>(0)) << tesl.Output();
}

// The program copied where no Language folder is (nor an installed one under the test's
// prefix): the pages are drawn by the built-in artwork, buttons and switch included, and the
// start says so.
TEST_F(TeslInstance, WithoutALanguageFolderThePageKeepsItsPicturesAndButtons) {
    if (!UseDisplay())
        GTEST_SKIP() << "Xvfb is not installed";
    const std::filesystem::path bin = folders.Dir() / "skinless/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(TESL_BINARY, bin / "tesl");
    RunningProgram tesl({(bin / "tesl").string()});
    ASSERT_TRUE(tesl.WaitForOutput("the built-in artwork stands in")) << tesl.Output();
    ASSERT_TRUE(WaitUntil(MainWindowShown)) << tesl.Output();
    const auto id = VisibleMainWindow();
    ASSERT_TRUE(id.has_value());
    const auto geometry = RunCommand({"xdotool", "getwindowgeometry", "--shell", *id});
    ASSERT_TRUE(geometry.has_value());
    const auto value = [&](const std::string& key) {
        const std::size_t at = geometry->find(key + "=");
        return at == std::string::npos ? -1 : std::stoi(geometry->substr(at + key.size() + 1));
    };
    // One pixel of the buzzer switch's ON picture (its green), in screen coordinates.
    const std::string pixel =
        std::to_string(value("X") + 566) + "+" + std::to_string(value("Y") + 50);
    const std::string shot = folders.Dir() / "skinless/page.png";
    ASSERT_TRUE(WaitUntil([&] {
        return RunCommand({"import", "-window", "root", "-crop", "1x1+" + pixel, "+repage", shot})
            .has_value();
    }));
    const auto colour = RunCommand({"convert", shot, "-format", "%[hex:p{0,0}]", "info:-"});
    ASSERT_TRUE(colour.has_value());
    EXPECT_EQ(colour->substr(0, 6), "2E9E5B") << "the switch is drawn, not a white page";
    tesl.Signal(SIGTERM);
    EXPECT_EQ(tesl.WaitForExit(), std::optional<int>(0)) << tesl.Output();
}

}  // namespace
}  // namespace tesl
