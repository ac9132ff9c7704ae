// The one way every skinned page of Tesl paints: a pure render step that builds the whole page
// in an image of the client size, which the window then puts on the screen with one copy
// (manager/desktop/skinned_surface.h). Nothing here needs a window or a display.
//
//   QImage page = RenderSkinnedPage({size, kPageWhite, images.Ptr(SkinImage::RemoteapBg)},
//       [&](QPainter& p) { ...texts and images in the page's order... },
//       {&infoButton});
//
// Painting order: the base colour over the whole client area; the background image, if any, at
// (0, 0) stretched to 634 x 450; the page's texts and images (`content`); then the buttons.
// No interpolation or smoothing mode is set: images drawn at their own size are copied pixel
// for pixel.
//
// High-density panels: the page is built at the device pixel ratio of the screen (1, 1.5, 2,
// ...), in page coordinates all the same: texts (fonts sized in pixels) grow with it, and each
// skin image is drawn from its doubled picture above ratio 1, so at 2 it is again copied pixel
// for pixel; only where an image must be scaled (1.5, or a skin without doubled pictures) is it
// smoothed.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <initializer_list>

#include "manager/skin/skin_picture.h"
#include "manager/skin/skin_rect.h"

class QPainter;

namespace tesl {

class SkinButton;

// The fixed page of the main window's pages, and the size every background is stretched to.
inline constexpr int kPageWidth = 634;
inline constexpr int kPageHeight = 450;
inline constexpr QSize kPageSize{kPageWidth, kPageHeight};

// Base colours: white for the battery and remote pages, light grey for the e-mail settings
// window.
inline const QColor kPageWhite{0xFF, 0xFF, 0xFF};
inline const QColor kDialogGrey{0xF0, 0xF0, 0xF0};

struct SkinnedFrame {
    QSize clientSize = kPageSize;
    QColor baseColour = kPageWhite;
    const SkinPicture* background = nullptr;  // none: the base colour only
    // Device pixels per page pixel; 0 takes DefaultDevicePixelRatio().
    qreal devicePixelRatio = 0;
};

// The highest device pixel ratio of the application's screens (1 without an application): what
// a page is rendered at when its window does not say.
qreal DefaultDevicePixelRatio();

using PageContent = std::function<void(QPainter&)>;

// Renders a page as described above. The result is an opaque image of `frame.clientSize`
// page pixels, at the frame's device pixel ratio (QImage::devicePixelRatio()).
QImage RenderSkinnedPage(const SkinnedFrame& frame, const PageContent& content,
                         std::initializer_list<const SkinButton*> buttons = {});

// Draws an image stretched into a rectangle. A missing (null pointer) or null image draws
// nothing. A skin picture is drawn from the image that fits the painter's device.
void DrawStretched(QPainter& painter, const SkinPicture* picture, const SkinRect& rect);
void DrawStretched(QPainter& painter, const SkinPicture& picture, int left, int top, int width,
                   int height);
void DrawStretched(QPainter& painter, const QImage* image, const SkinRect& rect);
void DrawStretched(QPainter& painter, const QImage& image, int left, int top, int width,
                   int height);

// Text placed as the pages give it: `y` is the top of the text line, and `x` its left end
// (Left) or its horizontal centre (Center). Drawn in the painter's font and pen colour on a
// transparent background (the page shows through).
enum class TextAlign { Left, Center };
void DrawTextAt(QPainter& painter, int x, int y, TextAlign align, const QString& text);
// The same on an opaque background box of the line's size (labels of the e-mail window).
void DrawTextAtOpaque(QPainter& painter, int x, int y, TextAlign align, const QString& text,
                      const QColor& background);

// A font whose line (ascent plus descent) is `cellHeight` pixels, as the pages size their fonts
// (the height of the character cell, not of the em square).
QFont SkinFont(const QString& family, int cellHeight, bool bold);

}  // namespace tesl
