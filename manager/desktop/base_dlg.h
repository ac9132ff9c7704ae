// CBaseDlg, the page host: a 634 x 450 child of the main window carrying the battery page
// (page 0, shown at start) and the remote monitor page (page 1, hidden). The tab areas of
// either page switch between them through ShowPage().
#pragma once

#include <QWidget>

#include "manager/desktop/battery_monitor_dlg.h"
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
    int CurrentPage() const { return currentPage_; }

  public slots:
    // kBatteryPage or kRemotePage; any other value is ignored.
    void ShowPage(int page);

  private:
    CBatteryMonitorDlg* batteryPage_ = nullptr;
    CRemoteMonitorDlg* remotePage_ = nullptr;
    int currentPage_ = kBatteryPage;
};

}  // namespace tesl
