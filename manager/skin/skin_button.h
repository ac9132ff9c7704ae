// SkinButton: an image button drawn inside its owner window (it has no window of its own).
//
// The owner configures it in its initialisation: copies the rectangle into `rect`, sets `owner`
// to a callback that repaints a rectangle of the owner (for a widget: `update(r.ToQRect())`),
// asks for a repaint of `rect` and assigns the four images (references into the catalogue, not
// owned; null means none). Its mouse handlers pass every left-button press to OnButtonDown()
// and every release to OnButtonUp(), and run the button's action only when OnButtonUp() returns
// true. Its paint step calls Draw() with the painter of the off-screen page.
//
// A click is a press and a release both inside `rect`; releasing outside cancels it. The mouse
// is not captured.
#pragma once

#include <QImage>
#include <QPoint>
#include <functional>

#include "manager/skin/skin_picture.h"
#include "manager/skin/skin_rect.h"

class QPainter;

namespace tesl {

class SkinButton {
  public:
    // Asked to repaint a rectangle of the owner's client area.
    using Owner = std::function<void(const SkinRect&)>;

    bool pressed = false;  // the left button went down inside it and has not been released
    bool visible = true;
    bool enabled = true;
    bool highlighted = false;  // draws the highlight image over the normal one
    SkinRect rect;             // where it draws and where it is hit (owner's client pixels)
    Owner owner;               // the window asked to repaint `rect`; may be empty
    const SkinPicture* normalImage = nullptr;
    const SkinPicture* disabledImage = nullptr;
    const SkinPicture* pressedImage = nullptr;
    const SkinPicture* highlightImage = nullptr;

    // Inside `rect`, enabled and visible: set `pressed` and repaint `rect`. Otherwise clear
    // `pressed` without a repaint.
    void OnButtonDown(const QPoint& point);
    // True when the button was clicked: the point lies in `rect` and it was pressed. Always
    // clears `pressed` and repaints `rect`.
    bool OnButtonUp(const QPoint& point);
    // Draws the button stretched into `rect`: nothing when hidden; when enabled the normal
    // image, then the highlight image if highlighted, then the pressed image if pressed (each
    // over the previous); when disabled the disabled image, or the normal one without it.
    void Draw(QPainter& painter) const;

  private:
    void Repaint() const;
};

}  // namespace tesl
