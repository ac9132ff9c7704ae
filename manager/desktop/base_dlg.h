// CBaseDlg, the page host: a 634 x 450 child of the main window carrying the battery page
// (page 0, shown at start), the remote monitor page (page 1) and the History page (page 2).
// The tab areas of every page switch between them through ShowPage(); so do Ctrl+Tab and
// Ctrl+Shift+Tab (the next and the previous page) and Ctrl+1, Ctrl+2, Ctrl+3.
#pragma once

#include <QWidget>

#include "manager/desktop/battery_monitor_dlg.h"
#include "manager/desktop/history_page_dlg.h"
#include "manager/desktop/remote_monitor_dlg.h"

namespace tesl {

class CBaseDlg : public QWidget {
    Q_OBJECT

  public:
    // Creates both pages and runs their initialisation: the battery page starts the monitor,
    // the remote page sizes itself over the unit's LAN exchange.
    CBaseDlg(DesktopEngine& engine, PageDependencies deps, QWidget* parent = nullptr);

    CBatteryMonitorDlg& BatteryPage() { return *batteryPage_; }
    CRemoteMonitorDlg& RemotePage() { return *remotePage_; }
    CHistoryPageDlg& HistoryPage() { return *historyPage_; }
    int CurrentPage() const { return currentPage_; }

  public slots:
    // kBatteryPage, kRemotePage or kHistoryPage; any other value is ignored.
    void ShowPage(int page);

  private:
    CBatteryMonitorDlg* batteryPage_ = nullptr;
    CRemoteMonitorDlg* remotePage_ = nullptr;
    CHistoryPageDlg* historyPage_ = nullptr;
    int currentPage_ = kBatteryPage;
};

}  // namespace tesl
