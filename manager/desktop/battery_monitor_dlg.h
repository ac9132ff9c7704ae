// CBatteryMonitorDlg, the battery page: the first page of the main window's page host. It owns
// the BatterySnapshot and hosts the core's monitor cycle, buzzer and shutdown countdown, as the
// headless runner does without a display: its 500 ms timer (12345) drives the cycle, the cycle
// asks it to start the buzzer, open the countdown window and repaint.
//
// It holds no policy: painting is the pure step of battery_page_view.h and battery_page_render.h;
// clicks toggle the buzzer switch (saved at once) or ask the host for the about box, the e-mail
// settings window or the other page through signals. The countdown window opens without a
// nested event loop, so the cycle keeps ticking while it (or any other modal window) is open.
#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "manager/core/alert_mail_starter.h"
#include "manager/core/app_settings.h"
#include "manager/core/battery_snapshot.h"
#include "manager/core/buzzer.h"
#include "manager/core/clock.h"
#include "manager/core/ec_access.h"
#include "manager/core/monitor_cycle.h"
#include "manager/core/monitor_host.h"
#include "manager/core/settings_store.h"
#include "manager/core/shutdown_countdown.h"
#include "manager/desktop/battery_page_render.h"
#include "manager/desktop/battery_page_view.h"
#include "manager/desktop/show_message_box_dlg.h"
#include "manager/skin/c_load_image.h"
#include "manager/skin/skin_button.h"
#include "platform/power_off.h"

namespace tesl {

struct BatteryPageDependencies {
    AppSettings& settings;
    SettingsStore& store;
    EcAccess& ec;
    Clock& clock;
    platform::PowerOff& powerOff;
    const CLoadImage& images;
    SoundFactory sound;
    Sleeper buzzerSleeper = RealSleep;
};

class CBatteryMonitorDlg : public QWidget, public MonitorHost {
    Q_OBJECT

  public:
    CBatteryMonitorDlg(BatteryPageDependencies deps, QWidget* parent = nullptr);
    // Stops the buzzer, waiting for its thread's current round.
    ~CBatteryMonitorDlg() override;
    CBatteryMonitorDlg(const CBatteryMonitorDlg&) = delete;
    CBatteryMonitorDlg& operator=(const CBatteryMonitorDlg&) = delete;

    // The page's initialisation: opens the library ("Can't open EC dll" when it cannot),
    // fetches the versions, resets the packs, then starts the cycle's timer.
    void StartMonitor();

    void SetMailStarter(AlertMailStarter* starter) { cycle_.SetMailStarter(starter); }
    // Where the unit's own address comes from (the remote page finds it).
    void SetAddressSource(std::function<std::string()> source) {
        addressSource_ = std::move(source);
    }

    BatterySnapshot& Snapshot() { return snapshot_; }
    const BatterySnapshot& Snapshot() const { return snapshot_; }
    const AppSettings& Settings() const { return deps_.settings; }
    MonitorCycle& Cycle() { return cycle_; }
    const ShutdownCountdown& Countdown() const { return countdown_; }
    // The open countdown window, or null.
    CShowMessageBoxDlg* CountdownWindow() const { return countdownWindow_; }
    // Working ticks of the cycle so far (for hosts and tests that wait for the next one).
    int WorkingTicks() const { return workingTicks_; }

    // What the page draws now, and the page rendered as it would be painted.
    std::vector<PageItem> Items() const;
    QImage Render() const;

    // MonitorHost
    void StartBuzzer() override;
    void OpenCountdown() override;
    void Repaint() override;

  signals:
    void aboutRequested();
    void emailSettingsRequested();
    void pageRequested(int page);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void OnCycleTimer();
    void ToggleBuzzerSwitch();
    void ConfigureButtons();

    BatteryPageDependencies deps_;
    BatterySnapshot snapshot_;
    MonitorCycle cycle_;
    Buzzer buzzer_;
    ShutdownCountdown countdown_;
    BatteryPageFonts fonts_;
    SkinButton infoButton_;
    SkinButton settingsButton_;
    QTimer cycleTimer_;
    QPointer<CShowMessageBoxDlg> countdownWindow_;
    std::function<std::string()> addressSource_;
    int workingTicks_ = 0;
};

}  // namespace tesl
