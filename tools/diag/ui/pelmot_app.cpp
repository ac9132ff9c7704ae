/*
 * Sets up the Qt application and runs the dialog, or saves pictures of it instead. ParseAppOptions
 * fills the options, the CPelmotApp constructor creates the QApplication that any widget needs,
 * and Run then starts the dialog and either grabs the requested images or enters the modal loop.
 */
#include "tools/diag/ui/pelmot_app.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>

#include "platform/qt/qt_message_box.h"
#include "tools/diag/core/page_text.h"
#include "tools/diag/ui/pelmot_dlg.h"
#include "tools/diag/ui/pelmot_icon.h"

namespace pelmot::ui {
namespace {

// The organisation the program names itself under; it stores no settings there.
constexpr const char* kOrganizationName = "Local AppWizard-Generated Applications";

// Shows the widget and handles pending events first, so that layout and painting can take place
// before the grab. The result is false if the file can't be written.
bool SaveGrab(QWidget& widget, const std::string& file) {
    widget.show();
    QApplication::processEvents();
    return widget.grab().save(QString::fromStdString(file), "PNG");
}

// The page box as the platform's Qt message box shows it, grabbed instead of run.
bool SavePageShot(CPelmotDlg& dialog, const std::string& page, const std::string& file) {
    std::string text;
    if (page == "sys") {
        // Keeps the last box only: a missing firmware version puts a notice in front, and the page
        // itself always comes last.
        for (const std::string& box : dialog.Diagnostics().PowerPage())
            text = box;
    } else if (page == "fun") {
        text = dialog.Diagnostics().FunDevPageText();
    } else {
        // Every other name lands here, so the caller must have let only sys, fun or hw through, as
        // ParseAppOptions does.
        text = dialog.Diagnostics().HwMonitorPageText();
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kProgramName),
                    QString::fromStdString(text), QMessageBox::Ok);
    return SaveGrab(box, file);
}

}  // namespace

bool ParseAppOptions(const std::vector<std::string>& args, AppOptions& options,
                     std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        // An option without its value fails this test and ends in the unknown option error. If an
        // option is repeated, the last one wins.
        if (args[i] == "--screenshot" && i + 1 < args.size()) {
            options.screenshot = args[++i];
        } else if (args[i] == "--screenshot-page" && i + 2 < args.size()) {
            options.pageShot = args[++i];
            options.pageShotFile = args[++i];
            if (options.pageShot != "sys" && options.pageShot != "fun" &&
                options.pageShot != "hw") {
                error = "--screenshot-page takes sys, fun or hw and a file";
                return false;
            }
        } else {
            error = "unknown option '" + args[i] + "'";
            return false;
        }
    }
    return true;
}

// Holds the QApplication out of the header. argc is passed by reference because QApplication keeps
// that reference, so the caller's variable must outlive it.
struct CPelmotApp::Impl {
    Impl(int& argc, char** argv) : app(argc, argv) {}
    QApplication app;
};

CPelmotApp::CPelmotApp(int& argc, char** argv) : impl_(new Impl(argc, argv)) {
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgramName));
    QApplication::setWindowIcon(PelmotIcon());
    platform::InstallQtMessageBoxIfDisplay();
}

CPelmotApp::~CPelmotApp() {
    delete impl_;
}

int CPelmotApp::Run(EcAccess& ec, const AppOptions& options) {
    // A local of Run, so the dialog is destroyed before the QApplication it depends on.
    CPelmotDlg dialog(ec);
    if (dialog.Start() != StartResult::Ok)
        return 1;
    if (!options.screenshot.empty() || !options.pageShot.empty()) {
        bool saved = true;
        // The grab stands left of && so that it runs whatever came before; one failed picture
        // doesn't prevent the other but still makes the exit code 1.
        if (!options.screenshot.empty())
            saved = SaveGrab(dialog, options.screenshot) && saved;
        if (!options.pageShot.empty()) {
            saved = SavePageShot(dialog, options.pageShot, options.pageShotFile) && saved;
        }
        // Ends the dialog without entering its modal loop, so a screenshot run needs no user.
        dialog.done(QDialog::Accepted);
        return saved ? 0 : 1;
    }
    dialog.exec();
    return 0;
}

}  // namespace pelmot::ui
