// CSystemControlDlg, the hidden tray window: it owns the notification-area icon (tip "Tesl")
// and its one-item menu "Exit". A double-click on the icon asks for the main window, "Exit"
// asks for the end of the program.
//
// Qt's tray icon serves both StatusNotifierItem hosts and XEmbed trays. Without any tray on the
// display the icon cannot be added; the error code for that is kNoTrayError, 2 ("file not
// found" in the system's error codes): no notification area was found on the display. Once shown,
// the icon docks by itself into a tray that appears later.
#pragma once

#include <QIcon>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/win32_errors.h"

class QAction;
class QMenu;

namespace tesl {

inline constexpr const char* kTrayTip = "Tesl";
inline constexpr const char* kExitItemText = "Exit";
inline constexpr std::uint32_t kNoTrayError = platform::kErrorFileNotFound;

// "system icon Err = %d"
std::string TrayErrorText(std::uint32_t code);

class CSystemControlDlg : public QWidget {
    Q_OBJECT

  public:
    // Whether the display has a notification area now.
    using TrayProbe = std::function<bool()>;

    explicit CSystemControlDlg(const QIcon& icon, TrayProbe probe = {});
    ~CSystemControlDlg() override;

    // 0 when the icon is in the tray, else the error code to report.
    std::uint32_t AddIcon();
    // The once-a-second check that the icon is in a tray.
    std::uint32_t ModifyIcon();
    // The icon's picture and tip (the charge); a look like the current one changes nothing.
    void SetLook(const QIcon& icon, const QString& tip);
    QString Tip() const { return tip_; }
    void RemoveIcon();

    QSystemTrayIcon& TrayIcon() { return tray_; }
    QMenu* Menu() const { return menu_; }
    QAction* ExitAction() const { return exit_; }

  signals:
    void showMainWindowRequested();
    void exitRequested();

  private:
    void OnActivated(QSystemTrayIcon::ActivationReason reason);

    TrayProbe probe_;
    QIcon icon_;
    QString tip_;
    QSystemTrayIcon tray_;
    QMenu* menu_ = nullptr;
    QAction* exit_ = nullptr;
};

}  // namespace tesl
