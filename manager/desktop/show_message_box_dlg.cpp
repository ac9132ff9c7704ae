#include "manager/desktop/show_message_box_dlg.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>

#include "platform/qt/dialog_units.h"
#include "platform/qt/window_placement.h"

namespace tesl {

CShowMessageBoxDlg::CShowMessageBoxDlg(BatteryMonitor& monitor, const AppSettings& settings,
                                       QWidget* parent)
    : QDialog(parent), monitor_(monitor), settings_(settings) {
    // A popup without caption bar that stays above the page and every other window.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Modal to the main window it belongs to, not to the program: the tray menu's "Exit"
    // stays usable while it counts.
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(platform::DuSize(kCountdownDialogWidthDu, kCountdownDialogHeightDu));
    setWindowTitle(QStringLiteral("Shutdown Countdown"));

    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("countdownCancel"));
    cancel_->setGeometry(platform::DuRect(138, 41, 50, 14));
    connect(cancel_, &QPushButton::clicked, this, &CShowMessageBoxDlg::reject);

    monitor_.AddObserver(this);
}

CShowMessageBoxDlg::~CShowMessageBoxDlg() {
    monitor_.RemoveObserver(this);
}

void CShowMessageBoxDlg::ShowOnTop() {
    // Seen wherever the user is: on every desktop, above the other windows.
    platform::ShowOnEveryDesktopOnTop(*this);
    show();
    raise();
    activateWindow();
    cancel_->setFocus();
}

void CShowMessageBoxDlg::reject() {
    if (monitor_.Countdown().IsOpen()) {
        monitor_.CancelCountdown();  // closes this window through OnCountdownClosed
        return;
    }
    done(QDialog::Rejected);
}

void CShowMessageBoxDlg::OnCountdownTick() {
    update();
}

void CShowMessageBoxDlg::OnCountdownClosed(CountdownEnd /*how*/) {
    monitor_.RemoveObserver(this);
    done(QDialog::Rejected);
}

void CShowMessageBoxDlg::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.drawImage(0, 0, RenderCountdown(View(), size()));
}

}  // namespace tesl
