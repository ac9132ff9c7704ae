/*
 * Connects the LAN exchange's receiver thread to a page painted on the GUI thread, and turns
 * clicks into signals for the host. A heard datagram posts an event, event() turns it into
 * update(), and the repaint calls RenderPage(), which fetches the rows anew; no rows are cached
 * here. The atomic flag repaintPending_ is what the two threads share in this class.
 * OnInitDialog() has to run after construction, since it gives the information button its area and
 * pictures.
 */
#include "manager/desktop/remote_monitor_dlg.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include "manager/skin/skin_paint.h"

namespace tesl {
namespace {

// These share the pageRequested() signal with kHistoryPage, so they must stay equal to
// kBatteryPage and kRemotePage in page_tabs.h.
constexpr int kBatteryPageNumber = 0;
constexpr int kRemotePageNumber = 1;

// Registered once, on first use. Either thread may come first, which is fine because C++
// initialises a local static under a lock.
QEvent::Type RepaintRequestType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

CRemoteMonitorDlg::CRemoteMonitorDlg(RemotePageDependencies deps, QWidget* parent)
    : SkinnedSurface<QWidget>(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("remotePage"));
    // The callback captures `this`, so the destructor has to clear it. It may run before this
    // constructor ends; the flag it uses is initialised by then.
    deps_.lan.SetOnHeard([this] { RequestRepaintFromReceiver(); });
    // The hidden "Send Once" command.
    sendOnceButton_ = new QPushButton(QStringLiteral("Send Once"), this);
    sendOnceButton_->setObjectName(QStringLiteral("IDC_%1").arg(kSendOnceCommand));
    sendOnceButton_->hide();
    connect(sendOnceButton_, &QPushButton::clicked, this, &CRemoteMonitorDlg::SendStatusOnce);
}

CRemoteMonitorDlg::~CRemoteMonitorDlg() {
    // After this no repaint request can arrive; those already posted die with the object.
    deps_.lan.SetOnHeard({});
}

void CRemoteMonitorDlg::OnInitDialog() {
    if (deps_.registerWithHost)
        deps_.registerWithHost(*this);
    setGeometry(0, 0, kPageWidth, kPageHeight);

    infoButton_.rect = kRemoteInfoButtonRect;
    infoButton_.owner = RepaintOwnerOf(*this);
    update(infoButton_.rect.ToQRect());
    infoButton_.normalImage = deps_.images.Ptr(SkinImage::InfoIco);
    infoButton_.disabledImage = deps_.images.Ptr(SkinImage::InfoIco);
    infoButton_.highlightImage = deps_.images.Ptr(SkinImage::InfoIco);
    infoButton_.pressedImage = deps_.images.Ptr(SkinImage::InfoIcoMover);
    update(infoButton_.rect.ToQRect());

    columns_ = RemoteRowColumnsAll();
}

// Without a snapshot source nothing is sent.
void CRemoteMonitorDlg::SendStatusOnce() {
    if (deps_.snapshot)
        deps_.lan.SendStatusOnce(deps_.snapshot());
}

std::vector<remote::RemoteUnitRow> CRemoteMonitorDlg::Rows() const {
    return remote::RemotePageRows(deps_.lan.Peers(), {deps_.language, deps_.lan.OwnAddresses()});
}

// The client size is ignored: the page has a fixed size, and only the pixel ratio of the widget's
// screen matters.
QImage CRemoteMonitorDlg::RenderPage(const QSize&) const {
    return RenderRemotePage(Rows(), deps_.images, infoButton_, devicePixelRatioF());
}

// Runs on the receiver thread: only posts an event, and only one while none is waiting.
void CRemoteMonitorDlg::RequestRepaintFromReceiver() {
    // exchange() returns the old value, so of ten datagrams heard before the event loop runs, the
    // first posts and the other nine find the flag set.
    if (!repaintPending_.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(RepaintRequestType()));
}

bool CRemoteMonitorDlg::event(QEvent* e) {
    if (e->type() == RepaintRequestType()) {
        // Lets the next datagram post again; left set, it would stop all later repaint requests.
        repaintPending_ = false;
        ++repaintsHandled_;
        update();
        return true;
    }
    return SkinnedSurface<QWidget>::event(e);
}

void CRemoteMonitorDlg::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        infoButton_.OnButtonDown(e->position().toPoint());
    SkinnedSurface<QWidget>::mousePressEvent(e);
}

// A tab is chosen by where the left button is released; where it was pressed is not checked.
void CRemoteMonitorDlg::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        SkinnedSurface<QWidget>::mouseReleaseEvent(e);
        return;
    }
    const QPoint p = e->position().toPoint();
    if (kBatteryTabArea.Contains(p)) {
        emit pageRequested(kBatteryPageNumber);
        update();
        return;
    }
    if (kRemoteTabArea.Contains(p)) {
        emit pageRequested(kRemotePageNumber);
        update();
        return;
    }
    if (kHistoryTabArea.Contains(p)) {
        emit pageRequested(kHistoryPage);
        return;
    }
    if (infoButton_.OnButtonUp(p)) {
        emit aboutRequested();
        return;
    }
    SkinnedSurface<QWidget>::mouseReleaseEvent(e);
}

}  // namespace tesl
