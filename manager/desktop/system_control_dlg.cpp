#include "manager/desktop/system_control_dlg.h"

#include <QAction>
#include <QMenu>

namespace tesl {

std::string TrayErrorText(std::uint32_t code) {
    return "system icon Err = " + std::to_string(code);
}

CSystemControlDlg::CSystemControlDlg(const QIcon& icon, TrayProbe probe)
    : QWidget(nullptr, Qt::Tool),
      probe_(probe ? std::move(probe) : TrayProbe(&QSystemTrayIcon::isSystemTrayAvailable)),
      icon_(icon),
      tip_(QString::fromLatin1(kTrayTip)) {
    setObjectName(QStringLiteral("trayWindow"));
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("trayMenu"));
    exit_ = menu_->addAction(QString::fromLatin1(kExitItemText));
    connect(exit_, &QAction::triggered, this, &CSystemControlDlg::exitRequested);
    tray_.setIcon(icon_);
    tray_.setToolTip(tip_);
    tray_.setContextMenu(menu_);
    connect(&tray_, &QSystemTrayIcon::activated, this, &CSystemControlDlg::OnActivated);
}

CSystemControlDlg::~CSystemControlDlg() {
    RemoveIcon();
}

std::uint32_t CSystemControlDlg::AddIcon() {
    // Shown even without a tray: Qt docks a shown icon into a tray that appears later.
    tray_.show();
    return probe_() ? 0 : kNoTrayError;
}

void CSystemControlDlg::SetLook(const QIcon& icon, const QString& tip) {
    icon_ = icon;
    tray_.setIcon(icon_);
    if (tip != tip_) {
        tip_ = tip;
        tray_.setToolTip(tip_);
    }
}

std::uint32_t CSystemControlDlg::ModifyIcon() {
    if (!tray_.isVisible())
        tray_.show();
    return probe_() ? 0 : kNoTrayError;
}

void CSystemControlDlg::RemoveIcon() {
    tray_.hide();
}

void CSystemControlDlg::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    // The right button opens the context menu (Qt shows it); a double-click brings the window.
    if (reason == QSystemTrayIcon::DoubleClick)
        emit showMainWindowRequested();
}

}  // namespace tesl
