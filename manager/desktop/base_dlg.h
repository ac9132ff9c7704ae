// CBaseDlg, the page host: a 634 x 450 child of the main window carrying the battery page
// (page 0, shown at start) and the remote monitor page (page 1, hidden). Either page's tab
// areas switch between them through ShowPage().
//
// The remote page plugs in with SetRemotePage(); until then the host carries an empty white
// page in its place, so switching already works.
#pragma once

#include <QWidget>
#include <memory>

#include "manager/desktop/battery_monitor_dlg.h"

namespace tesl {

class CBaseDlg : public QWidget {
    Q_OBJECT

  public:
    // Creates both pages and starts the battery page's monitor.
    CBaseDlg(BatteryPageDependencies batteryDeps, QWidget* parent = nullptr);

    CBatteryMonitorDlg& BatteryPage() { return *batteryPage_; }
    QWidget& RemotePage() { return *remotePage_; }
    int CurrentPage() const { return currentPage_; }

    // Takes the remote monitor page in place of the empty one (the host becomes its parent),
    // keeping the page that is shown now.
    void SetRemotePage(QWidget* page);

  public slots:
    // kBatteryPage or kRemotePage; any other value is ignored.
    void ShowPage(int page);

  private:
    CBatteryMonitorDlg* batteryPage_ = nullptr;
    QWidget* remotePage_ = nullptr;
    int currentPage_ = kBatteryPage;
};

}  // namespace tesl
