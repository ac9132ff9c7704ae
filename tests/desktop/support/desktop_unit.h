// One unit of the desktop end-to-end tests: the real `tesl` desktop program on a virtual
// display of its own (Xvfb with a tray), against a daemon on the simulated EC of its own, with
// its own per-user folders, optionally inside a network namespace the test made.
//
// The test drives it as an operator would, with xdotool on its display, and looks at it with
// screenshots of its windows.
#pragma once

#include <QImage>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/core/support/temp_dir.h"
#include "tests/desktop/support/program_run.h"
#include "tests/desktop/support/xvfb_display.h"
#include "tests/driver/support/sim_daemon.h"

namespace tesl::testing {

inline constexpr const char* kMainWindowTitle = "^Tesl Battery Management$";

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

struct DesktopUnitOptions {
    std::string scenario;      // the simulated EC's start
    std::string netns;         // empty: the test's own network namespace
    bool lanExchange = false;  // true only inside a namespace of the test's own
};

class DesktopUnit {
  public:
    explicit DesktopUnit(DesktopUnitOptions options)
        : options_(std::move(options)), daemon_(DaemonOptions(options_.scenario)) {
        if (!daemon_.Running()) {
            error_ = "daemon: " + daemon_.Error();
            return;
        }
        display_ = std::make_unique<XvfbDisplay>();
        if (!display_->Available()) {
            error_ = "no Xvfb";
            return;
        }
        tray_ = std::make_unique<RunningProgram>(std::vector<std::string>{
            "env", "DISPLAY=" + display_->Name(), "trayer", "--edge", "top", "--align", "right",
            "--widthtype", "request", "--height", "24", "--SetDockType", "true"});
        std::filesystem::create_directories(home_ / "run");
        std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all);
    }
    ~DesktopUnit() { Stop(); }
    DesktopUnit(const DesktopUnit&) = delete;
    DesktopUnit& operator=(const DesktopUnit&) = delete;

    // Empty when the daemon and the display are up.
    const std::string& Error() const { return error_; }
    const std::string& Display() const { return display_->Name(); }
    orvane::testing::SimDaemon& Daemon() { return daemon_; }
    RunningProgram* Program() { return program_.get(); }
    std::string Home() const { return home_.Path(); }

    bool Start() {
        program_ = std::make_unique<RunningProgram>(TeslCommand());
        return program_->Started();
    }
    // SIGTERM and a bounded wait: the exit status, or nothing.
    std::optional<int> Stop() {
        if (!program_ || !program_->Started())
            return std::nullopt;
        program_->Signal(SIGTERM);
        const std::optional<int> status = program_->WaitForExit();
        program_.reset();
        return status;
    }

    // Runs xdotool (or another X client) on this unit's display; its output, or nothing.
    std::optional<std::string> X(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"env", "DISPLAY=" + display_->Name()});
        return RunCommand(argv);
    }
    // The first window whose name matches, visible ones only when asked.
    std::optional<std::string> FindWindow(const std::string& name, bool visibleOnly) const {
        std::vector<std::string> argv{"xdotool", "search"};
        if (visibleOnly)
            argv.push_back("--onlyvisible");
        argv.insert(argv.end(), {"--name", name});
        const auto ids = X(argv);
        if (!ids || ids->empty())
            return std::nullopt;
        return ids->substr(0, ids->find('\n'));
    }
    std::optional<WindowGeometry> Geometry(const std::string& window) const {
        const auto shell = X({"xdotool", "getwindowgeometry", "--shell", window});
        if (!shell)
            return std::nullopt;
        WindowGeometry g;
        std::istringstream lines(*shell);
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X")
                g.x = value;
            else if (key == "Y")
                g.y = value;
            else if (key == "WIDTH")
                g.width = value;
            else if (key == "HEIGHT")
                g.height = value;
        }
        return g;
    }

    // Brings the main window up to stay: the window hides itself once after its first second,
    // so a second start (which asks the running one to show its window) is repeated until the
    // window is still shown a while later. Its id, or nothing.
    std::optional<std::string> ShowMainWindow() {
        // A second start before the first holds the instance lock would become the first.
        if (!WaitUntil([&] { return FindWindow(kMainWindowTitle, false).has_value(); },
                       std::chrono::seconds(60)))
            return std::nullopt;
        for (int attempt = 0; attempt < 10; ++attempt) {
            RunningProgram second(TeslCommand());
            if (!second.WaitForExit())
                return std::nullopt;
            if (!WaitUntil([&] { return FindWindow(kMainWindowTitle, true).has_value(); },
                           std::chrono::seconds(10)))
                continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            if (auto id = FindWindow(kMainWindowTitle, true))
                return id;
        }
        return std::nullopt;
    }

    // A move onto the point, a one-pixel move (Qt acts on motion), then a click of the left
    // button, in the window's client coordinates.
    bool ClickAt(const std::string& window, int x, int y) const {
        return X({"xdotool", "mousemove", "--window", window, std::to_string(x - 1),
                  std::to_string(y)}) &&
               X({"xdotool", "mousemove", "--window", window, std::to_string(x),
                  std::to_string(y)}) &&
               X({"xdotool", "sleep", "0.2", "click", "1"});
    }
    bool MoveTo(const std::string& window, int x, int y) const {
        return X({"xdotool", "mousemove", "--window", window, std::to_string(x),
                  std::to_string(y)}) &&
               X({"xdotool", "sleep", "0.1", "mousemove_relative", "--", "1", "0"});
    }

    // A screenshot of a rectangle of the screen (a window's client area without a window
    // manager), as the X server shows it now; a null image on failure.
    QImage Screenshot(const WindowGeometry& g) const {
        const std::string file = home_ / ("shot-" + std::to_string(++shots_) + ".png");
        const std::string crop = std::to_string(g.width) + "x" + std::to_string(g.height) + "+" +
                                 std::to_string(g.x) + "+" + std::to_string(g.y);
        if (!X({"import", "-window", "root", "-crop", crop, "+repage", file}))
            return {};
        return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
    }

  private:
    std::vector<std::string> TeslCommand() const {
        std::vector<std::string> argv;
        if (!options_.netns.empty())
            argv = {"ip", "netns", "exec", options_.netns};
        argv.insert(argv.end(),
                    {"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "-u", "TESL_LAN",
                     "DISPLAY=" + display_->Name(), "HOME=" + home_.Path(),
                     "XDG_RUNTIME_DIR=" + (home_ / "run"), "XDG_CONFIG_HOME=" + (home_ / "config"),
                     "XDG_DATA_HOME=" + (home_ / "data"), "ORVANE_DEVICE=" + daemon_.DevicePath(),
                     "ORVANE_SERVICE_DB=" + daemon_.Folder() + "/services",
                     "ORVANE_SYSTEM_DIR=" + daemon_.Folder() + "/System32",
                     "LSAN_OPTIONS=suppressions=" TESL_LSAN_SUPPRESSIONS});
        // The exchange broadcasts: only ever inside a namespace of the test's own.
        if (!(options_.lanExchange && !options_.netns.empty()))
            argv.push_back("TESL_LAN=off");
        argv.push_back(TESL_BINARY);
        return argv;
    }
    static orvane::testing::SimDaemonOptions DaemonOptions(const std::string& scenario) {
        orvane::testing::SimDaemonOptions o;
        o.scenarioText = scenario;
        return o;
    }

    DesktopUnitOptions options_;
    TempDir home_;
    orvane::testing::SimDaemon daemon_;
    std::unique_ptr<XvfbDisplay> display_;
    std::unique_ptr<RunningProgram> tray_;
    std::unique_ptr<RunningProgram> program_;
    std::string error_;
    mutable int shots_ = 0;
};

}  // namespace tesl::testing
