/*
 * Draws the battery page from the monitor's state and turns mouse releases into actions. The page
 * registers as an observer of the monitor: a tick schedules a repaint, and an opened countdown
 * brings up its own window. Painting gathers the current values into items, renders them to an
 * image and puts that on screen, so no displayed values are cached here. Clicks on the buttons and
 * tabs are only emitted as signals for the owner to act on, while the buzzer switch is handled
 * here.
 */
#include "manager/desktop/battery_monitor_dlg.h"

#include <QHideEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QShowEvent>

#include "manager/desktop/show_message_box_dlg.h"
#include "manager/desktop/skinned_surface.h"
#include "manager/skin/skin_paint.h"

namespace tesl {

// fonts_ is built from deps_, so deps_ must be declared before it in the class: members initialise
// in declaration order. Registering as an observer comes last, so that a callback finds the page
// and its buttons set up.
CBatteryMonitorDlg::CBatteryMonitorDlg(DesktopEngine& engine, PageDependencies deps,
                                       QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      monitor_(engine.Monitor()),
      deps_(deps),
      fonts_(deps_.settings.iLanguage) {
    setObjectName(QStringLiteral("batteryPage"));
    PrepareSkinnedSurface(*this);
    setGeometry(0, 0, kPageWidth, kPageHeight);
    ConfigureButtons();
    monitor_.AddObserver(this);
}

// Half ticks are switched off here as well, because once the base destructor runs, this class's
// hideEvent can no longer be called. Removing the observer keeps the monitor from calling a
// destroyed page.
CBatteryMonitorDlg::~CBatteryMonitorDlg() {
    monitor_.SetHalfTicks(false);
    monitor_.RemoveObserver(this);
}

// Half ticks are requested only while the page is on show; hideEvent takes the request back when
// another page is selected.
void CBatteryMonitorDlg::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    monitor_.SetHalfTicks(true);
}

void CBatteryMonitorDlg::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    monitor_.SetHalfTicks(false);
}

void CBatteryMonitorDlg::ConfigureButtons() {
    const SkinButton::Owner repaint = RepaintOwnerOf(*this);
    infoButton_.rect = kInfoButtonRect;
    infoButton_.owner = repaint;
    infoButton_.normalImage = deps_.images.Ptr(SkinImage::InfoIco);
    infoButton_.disabledImage = deps_.images.Ptr(SkinImage::InfoIco);
    infoButton_.highlightImage = deps_.images.Ptr(SkinImage::InfoIco);
    infoButton_.pressedImage = deps_.images.Ptr(SkinImage::InfoIcoMover);
    settingsButton_.rect = kSettingsButtonRect;
    settingsButton_.owner = repaint;
    settingsButton_.normalImage = deps_.images.Ptr(SkinImage::SettingsIcon);
    settingsButton_.disabledImage = deps_.images.Ptr(SkinImage::SettingsIcon);
    settingsButton_.highlightImage = deps_.images.Ptr(SkinImage::SettingsIcon);
    settingsButton_.pressedImage = deps_.images.Ptr(SkinImage::SettingsIcon);
    update();
}

void CBatteryMonitorDlg::StartMonitor() {
    engine_.Start();
}

void CBatteryMonitorDlg::OnTick(TickOutcome /*outcome*/) {
    update();
}

void CBatteryMonitorDlg::OnCountdownOpened() {
    // Shown without a nested event loop: the monitor's timers keep running, and the window
    // closes itself when the monitor's countdown closes.
    auto* window = new CShowMessageBoxDlg(monitor_, deps_.settings, this->window());
    // Qt deletes the window once it has closed, so this page must not delete it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    countdownWindow_ = window;
    window->ShowOnTop();
}

std::vector<PageItem> CBatteryMonitorDlg::Items() const {
    // The link state is read once so that the state and the time text agree; the time is filled in
    // only for NotResponding and is otherwise empty.
    const EcLink link = monitor_.Link();
    return BatteryPageItems(
        {monitor_.Snapshot(), deps_.settings, engine_.AddressText(), monitor_.TickPhase(), link,
         link == EcLink::NotResponding ? LocalTimeOfDay(monitor_.NotRespondingSince())
                                       : std::string()});
}

QImage CBatteryMonitorDlg::Render() const {
    return RenderBatteryPage(Items(), deps_.images, fonts_, {&settingsButton_, &infoButton_},
                             devicePixelRatioF());
}

void CBatteryMonitorDlg::paintEvent(QPaintEvent* /*event*/) {
    PutPageOnScreen(*this, Render());
}

void CBatteryMonitorDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint point = event->position().toPoint();
        infoButton_.OnButtonDown(point);
        settingsButton_.OnButtonDown(point);
    }
    QWidget::mousePressEvent(event);
}

// Areas are tested in order and the first match ends the handling, so one release causes at most
// one action. The buttons come first and rely on the press having been passed to them; the switch
// and the tabs look only at where the release happened.
void CBatteryMonitorDlg::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    if (infoButton_.OnButtonUp(point)) {
        emit aboutRequested();
        return;
    }
    if (settingsButton_.OnButtonUp(point)) {
        emit emailSettingsRequested();
        return;
    }
    if (kBuzzerSwitchArea.Contains(point)) {
        ToggleBuzzerSwitch();
        return;
    }
    // The tabs at the top switch pages as the remote page's do; without them the remote page
    // could never be reached from here.
    if (kBatteryTabArea.Contains(point)) {
        emit pageRequested(kBatteryPage);
        return;
    }
    if (kRemoteTabArea.Contains(point)) {
        emit pageRequested(kRemotePage);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CBatteryMonitorDlg::ToggleBuzzerSwitch() {
    bool saved = false;
    // A stored 1 becomes 0 and any other value, such as 0 or 7, becomes 1. The record is changed
    // before the key is written, so the new value applies to this run even when saving fails.
    const std::int32_t value = ToggleSetting(deps_.settings.iBuzzerSwitch, deps_.store,
                                             kSettingSection, "iBuzzerSwitch", &saved);
    if (!saved)
        TellSettingNotSaved(this->window(), saveFailureTold_);
    // A sounding buzzer takes the new value on its next round.
    monitor_.SetBuzzerSwitch(value);
    // Only the switch's area is marked for repainting, although paintEvent still renders the whole
    // page image.
    update(kBuzzerSwitchArea.ToQRect());
}

}  // namespace tesl
