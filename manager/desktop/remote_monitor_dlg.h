// CRemoteMonitorDlg, the remote monitor page: the second page of the main window's page host.
// It lists up to four units of the LAN with their packs, and it hosts the LAN status exchange
// of the desktop program: its initialisation starts the receiver thread and the 2-second send
// timer (78910), its destruction stops the receiver. It lives, hidden or shown, for the whole
// run, so units exchange status whether or not the page is on screen.
//
// The receiver thread never touches the widget: after each accepted datagram it posts a repaint
// request, which the event loop turns into a repaint. With TESL_LAN=off neither the sender
// nor the receiver starts and the page lists no units (the own address is still found).
//
// It holds no policy: painting is the pure step of remote_page_render.h over the rows of
// manager/remote/remote_page_rows.h; the tab areas and the information button ask the host
// through signals.
#pragma once

#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdint>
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
    // The battery page's snapshot, read on the event-loop thread at every send.
    std::function<const BatterySnapshot&()> snapshot;
    // The page enters itself as the page host's remote page (first step after construction).
    std::function<void(CRemoteMonitorDlg&)> registerWithHost = {};
    remote::LanServices lan = remote::SystemLanServices();
    bool lanSwitchedOn = remote::LanExchangeSwitchedOn();
    // "iLanguage" of the settings: the pack names and the rows' notes (0 English).
    std::int32_t language = 0;
};

class CRemoteMonitorDlg final : public SkinnedSurface<QWidget> {
    Q_OBJECT

  public:
    static constexpr int kStatusTimerId = 78910;
    static constexpr int kSendOnceCommand = 1002;

    explicit CRemoteMonitorDlg(RemotePageDependencies deps, QWidget* parent = nullptr);
    // Clears receiverRunning and waits for the receiver thread (about a second at most).
    ~CRemoteMonitorDlg() override;
    CRemoteMonitorDlg(const CRemoteMonitorDlg&) = delete;
    CRemoteMonitorDlg& operator=(const CRemoteMonitorDlg&) = delete;

    // The page's initialisation: host registration, size, tab areas, information button,
    // receiver, rows, own address, then the send timer.
    void OnInitDialog();

    // One status broadcast of the battery page's snapshot (timer 78910 and "Send Once").
    void SendStatusOnce();

    const std::string& LocalAddressText() const { return lan_->LocalAddressText(); }
    const remote::LanExchange& Lan() const { return *lan_; }
    const QTimer& StatusTimer() const { return statusTimer_; }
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
    std::unique_ptr<remote::LanExchange> lan_;
    SkinButton infoButton_;
    std::array<RemoteRowColumns, remote::kRemotePageUnits> columns_{};
    QTimer statusTimer_;
    QPushButton* sendOnceButton_ = nullptr;
    std::atomic<bool> repaintPending_{false};
    int repaintsHandled_ = 0;
};

}  // namespace tesl
