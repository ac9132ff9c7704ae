/*
 * Gives a painted control a visible keyboard focus and turns a key press into activated(): gaining
 * or losing the focus schedules a repaint, and the paint draws the ring only while the focus is
 * held.
 */
#include "manager/desktop/skin_focus_proxy.h"

#include <QKeyEvent>
#include <QPainter>

namespace tesl {

SkinFocusProxy::SkinFocusProxy(const SkinRect& control, const QString& name, QWidget* parent)
    : QWidget(parent) {
    setObjectName(name);
    setAccessibleName(name);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Only the ring is drawn; the window's own painting shows through everywhere else.
    setAutoFillBackground(false);
    // A control of 80 by 24 at (10, 10) gets a proxy of 86 by 30 at (7, 7), which leaves room for
    // the ring.
    setGeometry(control.ToQRect().adjusted(-kFocusRingMargin, -kFocusRingMargin, kFocusRingMargin,
                                           kFocusRingMargin));
}

void SkinFocusProxy::paintEvent(QPaintEvent*) {
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(kFocusRingColour, kFocusRingWidth));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so moving in by half its width (1 pixel) keeps the stroke
    // inside the widget.
    const qreal inset = kFocusRingWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 4, 4);
}

void SkinFocusProxy::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Keypad Enter carries KeypadModifier, hence the mask; a held key activates once.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
        !event->isAutoRepeat() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        emit activated();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SkinFocusProxy::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void SkinFocusProxy::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

}  // namespace tesl
