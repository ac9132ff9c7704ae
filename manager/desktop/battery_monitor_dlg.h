// CBatteryMonitorDlg, the battery page: the first page of the main window's page host. A view
// over the unit's battery monitor, which the application object owns: it repaints at every tick
// of the monitor (the half ticks of its blink run only while the page is shown), opens the
// countdown window when the monitor opens the countdown, and its initialisation asks the engine to
// start the monitor.
//
// It holds no policy: painting is the pure step of battery_page_view.h and battery_page_render.h;
// clicks toggle the buzzer switch (saved at once, and handed to the monitor's buzzer) or ask the
// host for the about box, the e-mail settings window or the other page through signals.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "manager/core/app_settings.h"
#include "manager/core/battery_monitor.h"
#include "manager/core/battery_snapshot.h"
#include "manager/core/settings_store.h"
#include "manager/core/shutdown_countdown.h"
#include "manager/desktop/battery_page_render.h"
#include "manager/desktop/battery_page_view.h"
#include "manager/desktop/desktop_engine.h"
#include "manager/desktop/save_failure.h"
#include "manager/desktop/show_message_box_dlg.h"
#include "manager/skin/c_load_image.h"
#include "manager/skin/skin_button.h"

namespace tesl {

// What the pages and the main window draw with and save into.
struct PageDependencies {
    AppSettings& settings;
    SettingsStore& store;
    const CLoadImage& images;
};

class CBatteryMonitorDlg : public QWidget, private MonitorObserver {
    Q_OBJECT

  public:
    CBatteryMonitorDlg(DesktopEngine& engine, PageDependencies deps, QWidget* parent = nullptr);
    ~CBatteryMonitorDlg() override;
    CBatteryMonitorDlg(const CBatteryMonitorDlg&) = delete;
    CBatteryMonitorDlg& operator=(const CBatteryMonitorDlg&) = delete;

    // The page's initialisation: the engine opens the library ("Can't open EC dll" when it
    // cannot), fetches the versions, resets the packs, then starts the cycle's timer.
    void StartMonitor();

    const BatterySnapshot& Snapshot() const { return monitor_.Snapshot(); }
    const AppSettings& Settings() const { return deps_.settings; }
    const MonitorCycle& Cycle() const { return monitor_.Cycle(); }
    const ShutdownCountdown& Countdown() const { return monitor_.Countdown(); }
    // The open countdown window, or null.
    CShowMessageBoxDlg* CountdownWindow() const { return countdownWindow_; }
    // Working ticks of the monitor so far (for tests that wait for the next one).
    int WorkingTicks() const { return monitor_.WorkingTicks(); }

    // What the page draws now, and the page rendered as it would be painted.
    std::vector<PageItem> Items() const;
    QImage Render() const;

  signals:
    void aboutRequested();
    void emailSettingsRequested();
    void pageRequested(int page);

  protected:
    void paintEvent(QPaintEvent* event) override;
    // The page blinks with the monitor's half ticks only while it is shown.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    // MonitorObserver
    void OnTick(TickOutcome outcome) override;
    void OnCountdownOpened() override;

    void ToggleBuzzerSwitch();
    void ConfigureButtons();

    DesktopEngine& engine_;
    BatteryMonitor& monitor_;
    PageDependencies deps_;
    BatteryPageFonts fonts_;
    SkinButton infoButton_;
    SkinButton settingsButton_;
    QPointer<CShowMessageBoxDlg> countdownWindow_;
    bool saveFailureTold_ = false;
};

}  // namespace tesl
