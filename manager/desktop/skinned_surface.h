// Puts a skinned page on the screen: the page's pure render step (manager/skin/skin_paint.h)
// builds the whole client area in an image, and the paint handler copies it in one step. An
// erase request does nothing: the widget is opaque and has no system background, so the
// toolkit never clears it before the copy (no flicker on the once-a-second repaints).
//
// A page widget either derives from SkinnedSurface<QWidget> (or <QDialog>) and implements
// RenderPage(), or, when it needs another base, calls PrepareSkinnedSurface() in its
// constructor and PutPageOnScreen() in its paintEvent().
#pragma once

#include <QImage>
#include <QPaintEvent>
#include <QWidget>

#include "manager/skin/skin_button.h"

namespace tesl {

// Opaque paint, no system background, no automatic fill: the paint covers everything.
void PrepareSkinnedSurface(QWidget& widget);
// Copies the page image to the widget at (0, 0); call from paintEvent().
void PutPageOnScreen(QWidget& widget, const QImage& page);
// The repaint callback for a SkinButton owned by `widget`.
SkinButton::Owner RepaintOwnerOf(QWidget& widget);

template <class Base>
class SkinnedSurface : public Base {
  public:
    explicit SkinnedSurface(QWidget* parent = nullptr) : Base(parent) {
        PrepareSkinnedSurface(*this);
    }

    // The page as it would be shown now, at the given client size; no window system needed.
    virtual QImage RenderPage(const QSize& clientSize) const = 0;

  protected:
    void paintEvent(QPaintEvent* event) override {
        (void)event;
        PutPageOnScreen(*this, RenderPage(this->size()));
    }
};

}  // namespace tesl
