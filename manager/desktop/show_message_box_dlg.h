// CShowMessageBoxDlg, the shutdown countdown window: a small captionless box that counts 30
// seconds down to the power-off, with a Cancel button. It only shows the battery monitor's
// countdown and offers Cancel: it repaints at each of the countdown's ticks, its Cancel (or
// Escape) asks the monitor to cancel, and it closes itself as soon as the monitor's countdown
// has closed (cancelled, or external power).
//
// It is shown without a nested event loop, on every desktop and above every other window: the
// monitor keeps ticking behind it.
#pragma once

#include <QDialog>

#include "manager/core/app_settings.h"
#include "manager/core/battery_monitor.h"
#include "manager/core/shutdown_countdown.h"
#include "manager/desktop/countdown_render.h"

class QPushButton;

namespace tesl {

// The countdown window's size, in dialog units.
inline constexpr int kCountdownDialogWidthDu = 195;
inline constexpr int kCountdownDialogHeightDu = 62;

class CShowMessageBoxDlg : public QDialog, private MonitorObserver {
    Q_OBJECT

  public:
    // Shows the monitor's open countdown.
    CShowMessageBoxDlg(BatteryMonitor& monitor, const AppSettings& settings,
                       QWidget* parent = nullptr);
    ~CShowMessageBoxDlg() override;

    CountdownView View() const { return CountdownViewOf(monitor_.Countdown(), settings_); }
    QPushButton* CancelButton() const { return cancel_; }

    // Shows the box on every desktop, on top of the other windows, and gives it the keyboard.
    void ShowOnTop();

    // Cancel, Escape and a close request: the countdown is cancelled.
    void reject() override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // MonitorObserver
    void OnCountdownTick() override;
    void OnCountdownClosed(CountdownEnd how) override;

    BatteryMonitor& monitor_;
    const AppSettings& settings_;
    QPushButton* cancel_ = nullptr;
};

}  // namespace tesl
