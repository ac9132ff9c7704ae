/*
 * Runs the desktop program from the display check to its exit status. RunDesktop makes the
 * QApplication and the real services, then hands over to InitInstance, whose steps build on one
 * another: the settings and the program folder choose the skin, and the engine must stand before
 * the window that uses it. A nested event loop then runs until the window reports Ended. A
 * termination signal takes the same way out through the window's End, so both endings reach
 * CleanUp.
 */
#include "manager/desktop/tesl_app.h"

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <iostream>

#include "manager/core/monitor_ec_access.h"
#include "manager/desktop/desktop_notifier.h"
#include "manager/desktop/startup_steps.h"
#include "manager/desktop/termination_signals.h"
#include "manager/desktop/tesl_dlg.h"
#include "manager/skin/artwork/skin_artwork.h"
#include "platform/debug_trace.h"
#include "platform/qt/qt_display.h"
#include "platform/qt/qt_message_box.h"
#include "platform/single_instance.h"
#include "platform/sound.h"

namespace tesl {
namespace {

// Set by InitInstance and cleared by the destructor of the same object.
CTeslApp* g_app = nullptr;

// A second start waits this long for the running instance to take its request.
constexpr std::chrono::milliseconds kShowRequestWait{5000};
constexpr const char* kShowRequest = "show";

// The operator must know before an alert mail fails on it. A box that waits for nobody: the
// monitor, a second start and a termination signal are served while it is open.
void WarnPasswordUnsealable(QWidget* owner) {
    // The box deletes itself when it is closed; if it is still open when its owner goes, the owner
    // deletes it as its child.
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Tesl"),
                        QString::fromLatin1(kPasswordUnsealableText), QMessageBox::Ok, owner);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

}  // namespace

CTeslApp* TheApp() {
    return g_app;
}

CTeslApp::CTeslApp(DesktopServices services, DesktopPaths paths)
    : services_(std::move(services)), paths_(std::move(paths)) {}

CTeslApp::~CTeslApp() {
    // An object that is not the current one must not clear the pointer of the one that is.
    if (g_app == this)
        g_app = nullptr;
}

int CTeslApp::InitInstance() {
    g_app = this;
    // From here on SIGTERM and SIGINT end the program through its clean-up, also while it is
    // still starting: the signal waits in its pipe until the main window's run takes it.
    termination_ = std::make_unique<TerminationSignals>();
    QObject::connect(termination_.get(), &TerminationSignals::Received, termination_.get(),
                     [this] { OnTermination(); });
    // This comes before the settings are loaded and saved, so a start that ends here never writes
    // the settings file. CleanUp is skipped, and the destructors release what was made.
    if (const std::optional<int> status = BecomeSingleInstance())
        return *status;
    // The order matters: LoadSkin needs settings.iLanguage and programFolder, and CopyDriverFile
    // needs programFolder.
    LoadAndSaveSettings();
    FixProgramFolder();
    LoadSkin();
    CopyDriverFile();
    RunMainWindow();
    CleanUp();
    return kExitOk;
}

// Gives nullopt to go on as the running instance, also when the guard could not be set up. When
// another instance holds the place, the result is kExitOk if it took the show request, else
// kExitAnotherRuns.
std::optional<int> CTeslApp::BecomeSingleInstance() {
    instance_ = std::make_unique<platform::SingleInstance>(paths_.runtimeDir);
    switch (instance_->Acquire(platform::InstanceMode::Desktop)) {
        case platform::SingleInstance::Result::Acquired:
            if (instance_->Listen() < 0)
                std::cerr << "tesl: a second start cannot reach this one (" << instance_->Error()
                          << ")\n";
            return std::nullopt;
        case platform::SingleInstance::Result::Failed:
            // Monitoring matters more than the guard: run, and say why the guard is off.
            std::cerr << "tesl: cannot make sure that only one Tesl runs (" << instance_->Error()
                      << ")\n";
            return std::nullopt;
        case platform::SingleInstance::Result::HeldByOther:
            break;
    }
    const platform::OtherInstance& other = instance_->Holder();
    // A headless holder has no window to show, so it is sent no request.
    if (other.mode == platform::InstanceMode::Headless) {
        std::cerr << "tesl: another Tesl runs (pid " << other.pid << ", headless)\n";
        return kExitAnotherRuns;
    }
    if (!instance_->SendRequest(kShowRequest, kShowRequestWait)) {
        std::cerr << "tesl: another Tesl runs (pid " << other.pid
                  << ") but did not answer: " << instance_->Error() << "\n";
        return kExitAnotherRuns;
    }
    return kExitOk;
}

void CTeslApp::LoadAndSaveSettings() {
    store_ = std::make_unique<SettingsStore>(
        SettingsPathForProfile(ProfileNameForProgram(paths_.programPath)), protection_);
    const SettingsLoadReport report = store_->LoadSettings(settings);
    for (const auto& message : SettingsLoadMessages(report, store_->Path()))
        std::cerr << "tesl: " << message << "\n";
    // Kept for RunMainWindow, because no window exists yet to own the warning.
    passwordUnsealable_ = report.passwordUnsealable;
    store_->SaveSettings(settings);
}

void CTeslApp::FixProgramFolder() {
    programFolder = ProgramFolderOf(paths_.programPath);
    // A failure is only traced: the later steps build their paths from programFolder and do not
    // stop for it.
    if (chdir(programFolder.c_str()) != 0)
        platform::DebugTrace("tesl: cannot make the program folder " + programFolder +
                             " the current directory");
}

void CTeslApp::LoadSkin() {
    const std::string languageFolder = FindLanguageFolder(programFolder, paths_.installedLanguage);
    languageEntries = ListLanguageEntries(languageFolder);
    const ImageBaseChoice choice =
        ChooseImageBaseFolder(languageFolder, languageEntries, settings.iLanguage);
    if (choice.fellBack) {
        if (choice.imageBaseFolder) {
            // The fallback is entry 0 of the sorted list, so front() names the skin in use.
            std::cerr << "tesl: iLanguage " << settings.iLanguage << " names no entry of "
                      << languageFolder << "; the skin of '" << languageEntries.front()
                      << "' is used\n";
        } else {
            std::cerr << "tesl: no Language folder with an entry beside the program or in "
                      << paths_.installedLanguage << "\n";
        }
    }
    // Without a base folder LoadAll is skipped, and the built-in artwork below has to fill the
    // catalogue.
    images.imageBaseFolder = choice.imageBaseFolder.value_or(std::string());
    if (choice.imageBaseFolder)
        images.LoadAll();
    // Whatever could not be loaded (no Language folder, missing or damaged files) is drawn by
    // the artwork's own code, so that the pages keep their pictures and buttons.
    if (const int drawn = artwork::FillFromBuiltInArtwork(images, settings.iLanguage); drawn > 0) {
        std::cerr << "tesl: " << drawn
                  << " skin images could not be loaded; the built-in artwork stands in\n";
    }
    platform::DebugTrace("tesl: " + std::to_string(images.LoadedCount()) +
                         " skin images loaded from " + images.imageBaseFolder);
}

void CTeslApp::CopyDriverFile() {
    const DriverFileResult result = CopyDriverFileIfMissing(programFolder);
    // This result has an empty message, and going on would print a blank line.
    if (result == DriverFileResult::AlreadyPresent)
        return;
    std::fputs(DriverFileMessage(result), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

void CTeslApp::RunMainWindow() {
    // The window is built with this object and can reach the engine through Engine(), so the
    // engine comes first.
    engine_ = std::make_unique<DesktopEngine>(
        EngineDependencies{{settings, services_.ec, services_.clock, services_.powerOff,
                            services_.sound, services_.buzzerSleeper},
                           services_.attach});
    // Before the window: its making runs the monitor's first tick.
    notifier_ = std::make_unique<DesktopNotifier>(engine_->Monitor());
    mainWindow_ = std::make_unique<CTeslDlg>(*this);
    // mainWindow_ is set only once the constructor has returned. A termination signal served
    // during the construction finds it null and leaves just endRequested_ behind.
    CTeslDlg* window = mainWindow_.get();

    // Local to the run: the notifier goes when this function returns, so show requests are served
    // only while the window is up.
    std::unique_ptr<QSocketNotifier> requests;
    const int requestFd = instance_ != nullptr ? instance_->Listen() : -1;
    if (requestFd >= 0) {
        requests = std::make_unique<QSocketNotifier>(requestFd, QSocketNotifier::Read);
        QObject::connect(requests.get(), &QSocketNotifier::activated, window, [this, window] {
            // An empty optional never equals kShowRequest, so a failed read or another text is
            // ignored.
            const std::optional<std::string> request = instance_->TakeRequest();
            if (request == kShowRequest)
                window->ShowAndRaise();
        });
    }

    QEventLoop run;
    QObject::connect(window, &CTeslDlg::Ended, &run, &QEventLoop::quit);
    // Ended while the window was being made (a box of the library's start was open).
    if (endRequested_) {
        // The loop has not started, and a quit sent now would be lost once exec() began, so the
        // function returns instead of entering it.
        window->End();
        return;
    }
    window->ShowAndRaise();
    // The zero timer opens the box on the loop's first turns, after the window has been asked to
    // show; with the window as context it cannot fire once that is gone.
    if (passwordUnsealable_)
        QTimer::singleShot(0, window, [window] { WarnPasswordUnsealable(window); });
    run.exec();
}

void CTeslApp::OnTermination() {
    // Set whether or not the window exists, since RunMainWindow checks it before starting the
    // loop.
    endRequested_ = true;
    // A box waiting for an answer would hold the loop below it, and the end with it.
    platform::DismissQtMessageBoxes();
    if (mainWindow_ != nullptr)
        mainWindow_->End();
}

void CTeslApp::CleanUp() {
    languageEntries.clear();
    images.FreeAll();
    // The reverse of the order of making: the window uses the engine, and the notifier was built
    // on the engine's monitor, so the engine goes last of the three. The signal handlers stay
    // until all of them are gone, and a late signal finds mainWindow_ null.
    mainWindow_.reset();
    notifier_.reset();
    engine_.reset();
    termination_.reset();
}

int RunDesktop(int argc, char** argv, const std::string& programPath, ServiceAttacher attach) {
    // Checked before QApplication is made, because Qt ends the process itself when it cannot open
    // a display.
    if (!platform::DisplayNamed()) {
        std::cerr << "tesl: no display to show the battery manager on; run 'tesl --headless' "
                     "to monitor the batteries without one.\n";
        return kExitNoDisplay;
    }
    platform::AllowOffscreenFallback();
    QApplication application(argc, argv);
    // Whether the display really opened is known only after QApplication has been constructed.
    if (platform::DisplayFellBack()) {
        std::cerr << "tesl: cannot open the display; run 'tesl --headless' to monitor the "
                     "batteries without one.\n";
        return kExitNoDisplay;
    }
    // Closing the last window must not stop the event loops; the run ends through CTeslDlg::Ended.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Tesl"));
    QApplication::setDesktopFileName(QStringLiteral("tesl"));
    platform::InstallQtMessageBoxIfDisplay();

    // DesktopServices holds the EC access, the clock and the power-off by reference, so these
    // locals are declared before app and outlive it.
    const auto ec = MakeMonitorEcAccess();
    SystemClock clock;
    platform::CommandPowerOff powerOff;
    CTeslApp app({*ec, clock, powerOff, [] { return platform::MakeSoundOutput(); }, RealSleep,
                  std::move(attach)},
                 {programPath, TESL_INSTALLED_LANGUAGE_DIR, std::string()});
    return app.InitInstance();
}

}  // namespace tesl
