#include "manager/desktop/base_dlg.h"

#include "manager/skin/skin_paint.h"

namespace tesl {
namespace {

QWidget* EmptyRemotePage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("remotePage"));
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, kPageWhite);
    page->setPalette(palette);
    return page;
}

}  // namespace

CBaseDlg::CBaseDlg(BatteryPageDependencies batteryDeps, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pageHost"));
    setGeometry(0, 0, kPageWidth, kPageHeight);
    batteryPage_ = new CBatteryMonitorDlg(std::move(batteryDeps), this);
    connect(batteryPage_, &CBatteryMonitorDlg::pageRequested, this, &CBaseDlg::ShowPage);
    SetRemotePage(EmptyRemotePage(this));
    batteryPage_->StartMonitor();
}

void CBaseDlg::SetRemotePage(QWidget* page) {
    if (page == nullptr || page == remotePage_)
        return;
    QWidget* previous = remotePage_;
    page->setParent(this);
    page->setGeometry(0, 0, kPageWidth, kPageHeight);
    remotePage_ = page;
    if (previous != nullptr)
        previous->deleteLater();
    ShowPage(currentPage_);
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
