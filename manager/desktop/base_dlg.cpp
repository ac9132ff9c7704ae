#include "manager/desktop/base_dlg.h"

#include "manager/skin/skin_paint.h"

namespace tesl {

CBaseDlg::CBaseDlg(DesktopEngine& engine, PageDependencies deps, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pageHost"));
    setGeometry(0, 0, kPageWidth, kPageHeight);
    batteryPage_ = new CBatteryMonitorDlg(engine, deps, this);
    BatteryMonitor& monitor = engine.Monitor();
    remotePage_ = new CRemoteMonitorDlg(
        {deps.images, engine.Lan(),
         [&monitor]() -> const BatterySnapshot& { return monitor.Snapshot(); },
         [this](CRemoteMonitorDlg& page) { remotePage_ = &page; }},
        this);
    connect(batteryPage_, &CBatteryMonitorDlg::pageRequested, this, &CBaseDlg::ShowPage);
    connect(remotePage_, &CRemoteMonitorDlg::pageRequested, this, &CBaseDlg::ShowPage);
    ShowPage(kBatteryPage);
    batteryPage_->StartMonitor();
    remotePage_->OnInitDialog();
}

void CBaseDlg::ShowPage(int page) {
    if (page != kBatteryPage && page != kRemotePage)
        return;
    currentPage_ = page;
    batteryPage_->setVisible(page == kBatteryPage);
    remotePage_->setVisible(page == kRemotePage);
    (page == kBatteryPage ? static_cast<QWidget*>(batteryPage_) : remotePage_)->update();
}

}  // namespace tesl
