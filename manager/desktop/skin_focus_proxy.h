// The keyboard's stand-in for a control that is only painted (a SkinButton, an image switch):
// a transparent child over the control's rectangle that takes the focus in the Tab order,
// draws a focus ring around the control while it has it, and reports Space and Enter as an
// activation. The mouse goes through it to the window, which keeps handling clicks as before.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "manager/skin/skin_rect.h"

namespace tesl {

// The focus ring of the skinned controls: two pixels in the skin's ink blue.
inline const QColor kFocusRingColour{0x1F, 0x6F, 0xD0};
inline constexpr int kFocusRingWidth = 2;
// How far the ring stands outside the control.
inline constexpr int kFocusRingMargin = 3;

class SkinFocusProxy final : public QWidget {
    Q_OBJECT

  public:
    // Covers `control` grown by the ring's margin; `name` is what accessibility tools read.
    SkinFocusProxy(const SkinRect& control, const QString& name, QWidget* parent);

  signals:
    void activated();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace tesl
