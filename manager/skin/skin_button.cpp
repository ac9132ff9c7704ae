/*
 * Keeps a button's pressed state and paints it: a press inside sets the state, the release ends it
 * and reports the click, and Draw layers the matching images.
 */
#include "manager/skin/skin_button.h"

#include <QPainter>

#include "manager/skin/skin_paint.h"

namespace tesl {

void SkinButton::Repaint() const {
    if (owner)
        owner(rect);
}

void SkinButton::OnButtonDown(const QPoint& point) {
    if (rect.Contains(point) && enabled && visible) {
        pressed = true;
        Repaint();
    } else {
        pressed = false;
    }
}

// The release always clears the press, so one outside the rectangle cancels the click.
bool SkinButton::OnButtonUp(const QPoint& point) {
    const bool clicked = rect.Contains(point) && pressed;
    pressed = false;
    Repaint();
    return clicked;
}

void SkinButton::Draw(QPainter& painter) const {
    if (!visible)
        return;
    if (enabled) {
        DrawStretched(painter, normalImage, rect);
        if (highlighted)
            DrawStretched(painter, highlightImage, rect);
        if (pressed)
            DrawStretched(painter, pressedImage, rect);
        return;
    }
    // Without a disabled picture the normal one stands in.
    DrawStretched(painter, disabledImage != nullptr ? disabledImage : normalImage, rect);
}

}  // namespace tesl
