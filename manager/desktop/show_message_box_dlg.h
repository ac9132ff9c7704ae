// CShowMessageBoxDlg, the shutdown countdown window: a small captionless box that counts 30
// seconds down to the power-off, with a Cancel button. It is a view over the core's
// ShutdownCountdown: its 500 ms timer drives the countdown's tick, its Cancel (or Escape)
// cancels it, and it closes itself as soon as the countdown has closed (external power).
//
// It is shown without a nested event loop, on every desktop and above every other window: the
// monitor cycle keeps ticking behind it and learns of its closing through the countdown's closed
// callback.
#pragma once

#include <QDialog>
#include <QTimer>

#include "manager/core/app_settings.h"
#include "manager/core/shutdown_countdown.h"
#include "manager/desktop/countdown_render.h"

class QPushButton;

namespace tesl {

// Dialog resource 132, in dialog units.
inline constexpr int kCountdownDialogWidthDu = 195;
inline constexpr int kCountdownDialogHeightDu = 62;

class CShowMessageBoxDlg : public QDialog {
    Q_OBJECT

  public:
    // Opens the countdown (start time now, 30 to go) and starts its timer.
    CShowMessageBoxDlg(ShutdownCountdown& countdown, const AppSettings& settings,
                       QWidget* parent = nullptr);

    CountdownView View() const { return CountdownViewOf(countdown_, settings_); }
    QPushButton* CancelButton() const { return cancel_; }

    // Shows the box on every desktop, on top of the other windows, and gives it the keyboard.
    void ShowOnTop();

    // Cancel, Escape and a close request: the countdown is cancelled.
    void reject() override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void OnCountdownTimer();
    void CloseIfCountdownClosed();

    ShutdownCountdown& countdown_;
    const AppSettings& settings_;
    QTimer timer_;
    QPushButton* cancel_ = nullptr;
};

}  // namespace tesl
