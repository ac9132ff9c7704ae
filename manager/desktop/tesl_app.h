// CTeslApp, the application object of the desktop program: it owns the settings, the skin
// image catalogue and the services the windows work with, and runs the whole life of the
// program in InitInstance():
//
//   1. single instance (a second start asks the first to show its window and ends at once)
//   2. LoadSettings, then SaveSettings
//   3. the program folder (from /proc/self/exe, one trailing separator), made current
//   4. the Language entries, the image base folder and the images
//   5. the driver file, copied into the system's Drivers folder when missing
//   6. the battery engine and the main window, until "Exit" ends it
//   7. clean-up: the entries, the images, the main window
//
// The windows reach the application object through TheApp() (or the reference they were
// built with): settings, store, images and the services below.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/core/app_settings.h"
#include "manager/core/buzzer.h"
#include "manager/core/clock.h"
#include "manager/core/ec_access.h"
#include "manager/core/settings_store.h"
#include "manager/desktop/desktop_engine.h"
#include "manager/skin/c_load_image.h"
#include "platform/data_protection.h"
#include "platform/power_off.h"

namespace platform {
class SingleInstance;
}

namespace tesl {

class CTeslDlg;
class DesktopNotifier;
class TerminationSignals;

// What the battery engine uses to reach the EC, the clock, the power-off request and the sound
// device, and how the program's host attaches the unit's services to it. The program passes
// the real ones; tests pass fakes.
struct DesktopServices {
    EcAccess& ec;
    Clock& clock;
    platform::PowerOff& powerOff;
    SoundFactory sound;
    Sleeper buzzerSleeper = RealSleep;
    ServiceAttacher attach = {};
};

// Where InitInstance finds things; the program takes the defaults, tests their own folders.
struct DesktopPaths {
    std::string programPath;        // the program file (from /proc/self/exe)
    std::string installedLanguage;  // the installed Language folder of the build's prefix
    std::string runtimeDir;         // single-instance files; empty: $XDG_RUNTIME_DIR
};

// Exit statuses of the desktop program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitAnotherRuns = 1;  // another Tesl of this user runs headless
inline constexpr int kExitNoDisplay = 2;    // no display: use --headless

class CTeslApp {
  public:
    CTeslApp(DesktopServices services, DesktopPaths paths);
    ~CTeslApp();
    CTeslApp(const CTeslApp&) = delete;
    CTeslApp& operator=(const CTeslApp&) = delete;

    // The whole run; needs a QApplication. Returns the program's exit status.
    int InitInstance();

    AppSettings settings;
    std::string programFolder;
    std::vector<std::string> languageEntries;
    CLoadImage images;  // the skin image catalogue

    SettingsStore& Store() { return *store_; }
    DesktopServices& Services() { return services_; }
    // The battery engine, made with the main window and kept until after it is gone.
    DesktopEngine& Engine() { return *engine_; }
    // The main window while it exists (during the run), else null.
    CTeslDlg* MainWindow() const { return mainWindow_.get(); }

  private:
    // Returns an exit status when this start must end here.
    std::optional<int> BecomeSingleInstance();
    void LoadAndSaveSettings();
    void FixProgramFolder();
    void LoadSkin();
    void CopyDriverFile();
    void RunMainWindow();
    // SIGTERM or SIGINT: end the run, also while a box is open or the window is being made.
    void OnTermination();
    void CleanUp();

    DesktopServices services_;
    DesktopPaths paths_;
    platform::UserKeyDataProtection protection_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<platform::SingleInstance> instance_;
    std::unique_ptr<TerminationSignals> termination_;
    std::unique_ptr<DesktopEngine> engine_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::unique_ptr<CTeslDlg> mainWindow_;
    // The loaded mail password could not be unsealed: told once the main window runs.
    bool passwordUnsealable_ = false;
    bool endRequested_ = false;
};

// The application object of this process while InitInstance runs, else null.
CTeslApp* TheApp();

// The desktop program's entry: no display gives a message and kExitNoDisplay; otherwise makes
// the QApplication and the real services and runs CTeslApp, with the unit's services attached
// by `attach`.
int RunDesktop(int argc, char** argv, const std::string& programPath, ServiceAttacher attach = {});

}  // namespace tesl
