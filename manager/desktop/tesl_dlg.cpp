#include "manager/desktop/tesl_dlg.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>

#include "manager/desktop/about_dlg.h"
#include "manager/desktop/email_setting_dlg.h"
#include "manager/desktop/tesl_app.h"
#include "manager/desktop/tesl_icon.h"
#include "manager/mail/alert_mail_job.h"
#include "manager/skin/skin_paint.h"
#include "platform/qt/window_placement.h"

namespace tesl {
namespace {

MainWindowDependencies FromApp(CTeslApp& app) {
    return {app.Engine(), {app.settings, app.Store(), app.images}};
}

}  // namespace

QString AboutItemText() {
    return QString::fromUtf8(kAboutItemText);
}

CTeslDlg::CTeslDlg(CTeslApp& app, QWidget* parent) : CTeslDlg(FromApp(app), parent) {}

CTeslDlg::CTeslDlg(MainWindowDependencies deps, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      engine_(deps.engine),
      settings_(deps.pages.settings),
      store_(deps.pages.store),
      images_(deps.pages.images) {
    setObjectName(QStringLiteral("mainWindow"));
    const QIcon icon = TeslIcon();
    setWindowIcon(icon);
    setWindowTitle(QString::fromLatin1(kMainWindowTitle));
    // The client area is exactly the page; the window manager adds its frame around it.
    setFixedSize(kPageSize);

    // Before the pages: the monitor's first tick runs as the battery page starts it, and a
    // low charge then must already pop this window up.
    engine_.Monitor().AddObserver(this);
    pageHost_ = new CBaseDlg(engine_, deps.pages, this);
    CBatteryMonitorDlg& page = pageHost_->BatteryPage();
    CRemoteMonitorDlg& remote = pageHost_->RemotePage();
    connect(&page, &CBatteryMonitorDlg::aboutRequested, this, &CTeslDlg::ShowAbout);
    connect(&remote, &CRemoteMonitorDlg::aboutRequested, this, &CTeslDlg::ShowAbout);
    connect(&page, &CBatteryMonitorDlg::emailSettingsRequested, this, &CTeslDlg::ShowEmailSettings);

    trayWindow_ = std::make_unique<CSystemControlDlg>(icon, std::move(deps.trayProbe));
    connect(trayWindow_.get(), &CSystemControlDlg::showMainWindowRequested, this,
            &CTeslDlg::ShowAndRaise);
    connect(trayWindow_.get(), &CSystemControlDlg::exitRequested, this, &CTeslDlg::End);
    UpdateTrayLook();
    NoteTray(trayWindow_->AddIcon());

    // The about item of the system menu, which the window managers' own menus do not carry,
    // on the window's context menu (and on F1, keyPressEvent).
    contextMenu_ = new QMenu(this);
    contextMenu_->setObjectName(QStringLiteral("aboutMenu"));
    QAction* about = contextMenu_->addAction(AboutItemText());
    connect(about, &QAction::triggered, this, &CTeslDlg::ShowAbout);

    // Once, for the first second's hiding; from then on the tray is looked after at the
    // monitor's working ticks, which wake the program every second anyway.
    mainTimer_.setSingleShot(true);
    mainTimer_.setInterval(kMainTimerPeriod);
    connect(&mainTimer_, &QTimer::timeout, this, &CTeslDlg::OnMainTimer);
    mainTimer_.start();
    if (popUpPending_)
        ShowAndRaise();
}

CTeslDlg::~CTeslDlg() {
    engine_.Monitor().RemoveObserver(this);
    mainTimer_.stop();
    trayWindow_->RemoveIcon();
}

void CTeslDlg::ShowAndRaise() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    // Where the user is: a pop-up on low power or a double-click on the tray icon must not
    // land on a desktop out of sight.
    platform::BringToCurrentDesktop(*this);
    show();
    raise();
    activateWindow();
    RaiseOwnedBoxes();
}

void CTeslDlg::RaiseOwnedBoxes() {
    // A window manager keeps a box above the window it belongs to; without one, raising this
    // window would bury the boxes, the countdown among them, so they follow it up, the
    // countdown last (it must be seen).
    for (QDialog* box : findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        if (box->isWindow() && box->isVisible())
            box->raise();
    CShowMessageBoxDlg* countdown = BatteryPage().CountdownWindow();
    if (countdown != nullptr && countdown->isVisible()) {
        countdown->raise();
        countdown->activateWindow();
    }
}

void CTeslDlg::End() {
    if (ended_)
        return;
    ended_ = true;
    mainTimer_.stop();
    trayWindow_->RemoveIcon();
    hide();
    emit Ended();
}

void CTeslDlg::ShowAbout() {
    if (about_ != nullptr) {
        about_->raise();
        about_->activateWindow();
        return;
    }
    const BatterySnapshot& snapshot = engine_.Monitor().Snapshot();
    about_ = new CAboutDlg(snapshot.libraryVersion, snapshot.driverVersion, this);
    about_->setAttribute(Qt::WA_DeleteOnClose);
    about_->setWindowModality(Qt::WindowModal);
    about_->show();
}

void CTeslDlg::ShowEmailSettings() {
    if (emailSettings_ != nullptr) {
        emailSettings_->raise();
        emailSettings_->activateWindow();
        return;
    }
    // The test mail of the window goes through the same job as the alert mails.
    emailSettings_ = new CEmailSettingDlg({settings_, store_, engine_.Mail(), images_}, this);
    emailSettings_->setAttribute(Qt::WA_DeleteOnClose);
    emailSettings_->setWindowModality(Qt::WindowModal);
    // An automatic alert (and its error box) waits until the window is closed, so that it is
    // not taken for the result of the window's buttons.
    engine_.Mail().HoldAlerts();
    connect(emailSettings_, &QObject::destroyed, &engine_,
            [engine = &engine_] { engine->Mail().ReleaseAlerts(); });
    emailSettings_->show();
}

void CTeslDlg::OnMainTimer() {
    if (ended_)
        return;
    NoteTray(trayWindow_->ModifyIcon());
    if (!hiddenOnce_) {
        // The program sits in the tray after its first second; without a tray the window
        // stays, or nothing would bring it back.
        hiddenOnce_ = true;
        if (!trayMissing_)
            hide();
    }
}

void CTeslDlg::NoteTray(std::uint32_t code) {
    if (code == 0) {
        trayMissing_ = false;
        return;
    }
    // Said once while the tray is missing (again once if it goes after it came).
    if (!trayMissing_)
        ReportTrayError(code);
    trayMissing_ = true;
}

void CTeslDlg::HideOrMinimise() {
    if (trayMissing_) {
        showMinimized();
        return;
    }
    hide();
}

void CTeslDlg::OnTick(TickOutcome outcome) {
    UpdateTrayLook();
    // The tray's presence, once a second after the first one (a half tick changes nothing).
    if (outcome != TickOutcome::Idle && trayWindow_ != nullptr && !ended_ && !mainTimer_.isActive())
        NoteTray(trayWindow_->ModifyIcon());
}

void CTeslDlg::UpdateTrayLook() {
    if (trayWindow_ == nullptr)
        return;  // a tick while the pages are being made; the window sets it once it has a tray
    const BatteryMonitor& monitor = engine_.Monitor();
    const TrayIconView view =
        TrayIconViewOf(monitor.Snapshot(), monitor.Countdown().IsOpen(), monitor.Link());
    if (trayLook_ == view)
        return;
    trayLook_ = view;
    trayWindow_->SetLook(TrayIconOf(view), QString::fromStdString(TrayTip(view)));
}

void CTeslDlg::OnLowPowerPopUp() {
    // A pop-up in the first second stays: the one hiding of the first second is spent.
    hiddenOnce_ = true;
    // Asked while the pages are being made (the monitor's first tick): shown once they are.
    if (pageHost_ == nullptr) {
        popUpPending_ = true;
        return;
    }
    ShowAndRaise();
}

void CTeslDlg::ReportTrayError(std::uint32_t code) {
    // One box at a time; it does not block, so the timers keep running behind it.
    if (trayErrorBox_ != nullptr)
        return;
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Tesl"),
                                QString::fromStdString(TrayErrorText(code)), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("trayErrorBox"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    trayErrorBox_ = box;
    box->show();
}

void CTeslDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    HideOrMinimise();
}

void CTeslDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Without a tray a minimised window stays on the task bar, the one way back to it.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        !trayMissing_) {
        // Minimising only hides the window; it comes back from the tray in its normal state.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
    }
}

void CTeslDlg::contextMenuEvent(QContextMenuEvent* event) {
    contextMenu_->popup(event->globalPos());
}

void CTeslDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        ShowAbout();
        return;
    }
    // Enter hides the window as Escape does; without a default button Qt would ignore it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CTeslDlg::reject() {
    HideOrMinimise();
}

void CTeslDlg::accept() {
    HideOrMinimise();
}

}  // namespace tesl
