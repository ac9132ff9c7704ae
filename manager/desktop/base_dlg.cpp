#include "manager/desktop/base_dlg.h"

#include "manager/skin/skin_paint.h"

namespace tesl {

CBaseDlg::CBaseDlg(BatteryPageDependencies batteryDeps, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pageHost"));
    setGeometry(0, 0, kPageWidth, kPageHeight);
    const CLoadImage& images = batteryDeps.images;
    batteryPage_ = new CBatteryMonitorDlg(std::move(batteryDeps), this);
    remotePage_ = new CRemoteMonitorDlg(
        {images, [page = batteryPage_]() -> const BatterySnapshot& { return page->Snapshot(); },
         [this](CRemoteMonitorDlg& page) { remotePage_ = &page; }},
        this);
    connect(batteryPage_, &CBatteryMonitorDlg::pageRequested, this, &CBaseDlg::ShowPage);
    connect(remotePage_, &CRemoteMonitorDlg::pageRequested, this, &CBaseDlg::ShowPage);
    ShowPage(kBatteryPage);
    batteryPage_->StartMonitor();
    remotePage_->OnInitDialog();
    // The battery page draws the unit's own address, which the remote page finds.
    batteryPage_->SetAddressSource([page = remotePage_] { return page->LocalAddressText(); });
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
