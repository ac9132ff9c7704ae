// CTeslDlg, the main window of Tesl: "Tesl Battery Management" with a 634 x 450 client area
// holding the page host (battery page and remote page). The program lives in the tray: the
// window hides itself after its first second, comes back on a double-click of the tray icon or
// once per low-power episode, and closing or minimising it only hides it. "Exit" of the tray
// menu ends the run (End()); the start-up then destroys the window, which removes the tray
// icon and stops the buzzer.
//
// Its one-second timer (10001) runs once and hides it; from then on the tray icon is kept
// current at the monitor's working ticks (no timer of its own wakes the program); a missing tray is
// reported once as "system icon Err = %d" (a box that waits for nobody) while the monitor runs
// on, and while it is missing the window neither hides itself nor hides on close: it minimises,
// so that it stays reachable. A tray that appears later gets the icon. It pops up
// when the battery monitor says a low-power episode began (once per episode, decided there). The
// about box opens from the window's context menu, from F1 and from the pages' information buttons.
// No window here runs a nested event loop of its own: the boxes open without blocking, so every
// timer keeps running.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "manager/core/battery_monitor.h"
#include "manager/desktop/about_dlg.h"
#include "manager/desktop/base_dlg.h"
#include "manager/desktop/desktop_engine.h"
#include "manager/desktop/email_setting_dlg.h"
#include "manager/desktop/system_control_dlg.h"
#include "manager/desktop/tray_icon_render.h"

class QCloseEvent;
class QContextMenuEvent;
class QKeyEvent;
class QMenu;

namespace tesl {

class CTeslApp;
namespace mail {
class AlertMailJob;
}

inline constexpr const char* kMainWindowTitle = "Tesl Battery Management";
inline constexpr int kMainTimerId = 10001;
inline constexpr std::chrono::milliseconds kMainTimerPeriod{1000};

struct MainWindowDependencies {
    DesktopEngine& engine;
    PageDependencies pages;
    // Whether the display has a tray; the default asks Qt.
    CSystemControlDlg::TrayProbe trayProbe = {};
};

class CTeslDlg : public QDialog, private MonitorObserver {
    Q_OBJECT

  public:
    explicit CTeslDlg(CTeslApp& app, QWidget* parent = nullptr);
    explicit CTeslDlg(MainWindowDependencies deps, QWidget* parent = nullptr);
    // Removes the tray icon; the pages stop the buzzer as they go.
    ~CTeslDlg() override;

    CBaseDlg& PageHost() { return *pageHost_; }
    CBatteryMonitorDlg& BatteryPage() { return pageHost_->BatteryPage(); }
    CSystemControlDlg& TrayWindow() { return *trayWindow_; }
    mail::AlertMailJob& MailJob() { return engine_.Mail(); }
    const fleet::FleetLink* FleetLink() const { return engine_.Fleet(); }
    // The open about box or tray error box, or null.
    CAboutDlg* AboutBox() const { return about_; }
    QMessageBox* TrayErrorBox() const { return trayErrorBox_; }
    bool HiddenOnce() const { return hiddenOnce_; }
    bool TrayMissing() const { return trayMissing_; }
    QMenu* ContextMenu() const { return contextMenu_; }

    // The open e-mail settings window, or null.
    CEmailSettingDlg* EmailSettingsWindow() const { return emailSettings_; }

  public slots:
    // Shows the window, also from the tray, and brings it to the front (a second start of the
    // program asks for this).
    void ShowAndRaise();
    // Ends the window's run: the tray icon goes, the program cleans up and ends.
    void End();
    // Opens the about box with the versions of the library and the driver.
    void ShowAbout();
    // Opens the e-mail settings window (one at a time, modal to this window).
    void ShowEmailSettings();

  signals:
    // Emitted once by End().
    void Ended();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // F1 opens the about box.
    void keyPressEvent(QKeyEvent* event) override;
    // Escape and Enter would end a dialog; here they only hide it.
    void reject() override;
    void accept() override;

  private:
    // MonitorObserver
    void OnLowPowerPopUp() override;
    void OnTick(TickOutcome outcome) override;
    void OnCountdownOpened() override { UpdateTrayLook(); }
    void OnCountdownClosed(CountdownEnd /*how*/) override { UpdateTrayLook(); }

    // The tray icon's picture and tip from the monitor, when they changed.
    void UpdateTrayLook();

    void OnMainTimer();
    // The tray's answer to adding or refreshing the icon: 0, or the error said once.
    void NoteTray(std::uint32_t code);
    // Close, Escape and Enter: hidden into the tray, or minimised while there is none.
    void HideOrMinimise();
    void RaiseOwnedBoxes();
    void ReportTrayError(std::uint32_t code);

    DesktopEngine& engine_;
    AppSettings& settings_;
    SettingsStore& store_;
    const CLoadImage& images_;
    CBaseDlg* pageHost_ = nullptr;
    std::unique_ptr<CSystemControlDlg> trayWindow_;
    QTimer mainTimer_;
    QMenu* contextMenu_ = nullptr;
    QPointer<CAboutDlg> about_;
    QPointer<CEmailSettingDlg> emailSettings_;
    QPointer<QMessageBox> trayErrorBox_;
    std::optional<TrayIconView> trayLook_;
    bool hiddenOnce_ = false;
    bool trayMissing_ = false;
    bool popUpPending_ = false;
    bool ended_ = false;
};

// The about item of the main window's menus.
QString AboutItemText();

}  // namespace tesl
