// CRemoteMonitorDlg, the remote monitor page: the second page of the main window's page host.
// It lists up to four units of the LAN with their packs. It is a view over the unit's LAN
// status exchange, which the unit's services own and run (the receiver thread and the 2-second
// status send), so units exchange status whether or not a window exists.
//
// The receiver thread never touches the widget: after each accepted datagram it posts a repaint
// request, which the event loop turns into a repaint. With TESL_LAN=off the exchange neither
// sends nor receives and the page lists no units (the own address is still found).
//
// It holds no policy: painting is the pure step of remote_page_render.h over the rows of
// manager/remote/remote_page_rows.h; the tab areas and the information button ask the host
// through signals.
#pragma once

#include <QImage>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager/core/battery_snapshot.h"
#include "manager/desktop/remote_page_render.h"
#include "manager/desktop/skinned_surface.h"
#include "manager/remote/lan_exchange.h"
#include "manager/remote/remote_page_rows.h"
#include "manager/skin/c_load_image.h"
#include "manager/skin/skin_button.h"

namespace tesl {

class CRemoteMonitorDlg;

struct RemotePageDependencies {
    const CLoadImage& images;
    // The unit's exchange; it outlives the page.
    remote::LanExchange& lan;
    // The unit's snapshot, which "Send Once" broadcasts.
    std::function<const BatterySnapshot&()> snapshot;
    // The page enters itself as the page host's remote page (first step after construction).
    std::function<void(CRemoteMonitorDlg&)> registerWithHost = {};
};

class CRemoteMonitorDlg final : public SkinnedSurface<QWidget> {
    Q_OBJECT

  public:
    static constexpr int kSendOnceCommand = 1002;

    explicit CRemoteMonitorDlg(RemotePageDependencies deps, QWidget* parent = nullptr);
    // Stops hearing of the exchange's datagrams.
    ~CRemoteMonitorDlg() override;
    CRemoteMonitorDlg(const CRemoteMonitorDlg&) = delete;
    CRemoteMonitorDlg& operator=(const CRemoteMonitorDlg&) = delete;

    // The page's initialisation: host registration, size, tab areas, information button, rows.
    void OnInitDialog();

    // One status broadcast of the unit's snapshot ("Send Once").
    void SendStatusOnce();

    const std::string& LocalAddressText() const { return deps_.lan.LocalAddressText(); }
    const remote::LanExchange& Lan() const { return deps_.lan; }
    const SkinButton& InfoButton() const { return infoButton_; }
    const std::array<RemoteRowColumns, remote::kRemotePageUnits>& Columns() const {
        return columns_;
    }
    // Repaint requests of the receiver turned into repaints so far.
    int RepaintsRequested() const { return repaintsHandled_; }

    // The rows as the page shows them now, and the page rendered from them.
    std::vector<remote::RemoteUnitRow> Rows() const;
    QImage RenderPage(const QSize& clientSize) const override;

  signals:
    // kBatteryPage or kRemotePage, from the tab areas.
    void pageRequested(int page);
    void aboutRequested();

  protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void RequestRepaintFromReceiver();

    RemotePageDependencies deps_;
    SkinButton infoButton_;
    std::array<RemoteRowColumns, remote::kRemotePageUnits> columns_{};
    QPushButton* sendOnceButton_ = nullptr;
    std::atomic<bool> repaintPending_{false};
    int repaintsHandled_ = 0;
};

}  // namespace tesl
