/*
 * Turns the page's item list into pixels. RenderBatteryPage hands a frame and a paint callback to
 * RenderSkinnedPage; the callback walks the items in list order and sends each to one of two Draw
 * overloads by its variant type, so a later item covers an earlier one. Fonts come from a
 * BatteryPageFonts built beforehand for one language.
 */
#include "manager/desktop/battery_page_render.h"

#include <QPainter>

#include "manager/skin/skin_paint.h"

namespace tesl {
namespace {

constexpr std::array<PageFont, 5> kFonts = {
    PageFont::Large, PageFont::Medium, PageFont::PercentSign, PageFont::Address, PageFont::Warning};

void Draw(QPainter& painter, const PageText& text, const BatteryPageFonts& fonts) {
    // Skipped here, so the page view can list a text without checking it first, as it does with an
    // address that is not known yet.
    if (text.text.empty())
        return;
    painter.setFont(fonts.Get(text.font));
    // The page's colours carry no alpha byte. fromRgb ignores alpha and gives an opaque colour; a
    // constructor that read it would make the text transparent.
    painter.setPen(QColor::fromRgb(static_cast<QRgb>(text.colour)));
    DrawTextAt(painter, text.x, text.y,
               text.align == PageAlign::Centre ? TextAlign::Center : TextAlign::Left,
               QString::fromStdString(text.text));
}

void Draw(QPainter& painter, const PageImage& image, const CLoadImage& images) {
    DrawStretched(painter, images.Ptr(image.image), image.rect);
}

}  // namespace

QString FontFamily(bool unicodeFace) {
    // Arial is served by its metric-compatible Liberation Sans through the font configuration;
    // Liberation Sans also carries the Vietnamese glyphs the Unicode face is asked for.
    return unicodeFace ? QStringLiteral("Liberation Sans") : QStringLiteral("Arial");
}

// A font's enum value is its slot, so kFonts has to name every PageFont: one left out would keep a
// default QFont, which Get returns without complaint. The language is fixed here, so another
// language needs a new object.
BatteryPageFonts::BatteryPageFonts(std::int32_t language) {
    for (PageFont font : kFonts) {
        const PageFontSpec spec = FontSpec(font, language);
        fonts_[static_cast<std::size_t>(font)] =
            SkinFont(FontFamily(spec.unicodeFace), spec.height, true);
    }
}

QImage RenderBatteryPage(const std::vector<PageItem>& items, const CLoadImage& images,
                         const BatteryPageFonts& fonts,
                         std::initializer_list<const SkinButton*> buttons, qreal devicePixelRatio) {
    const SkinnedFrame frame{kPageSize, kPageWhite, images.Ptr(SkinImage::BatteryMonitorBg),
                             devicePixelRatio};
    return RenderSkinnedPage(
        frame,
        [&](QPainter& painter) {
            for (const PageItem& item : items) {
                std::visit(
                    [&](const auto& element) {
                        using T = std::decay_t<decltype(element)>;
                        // Chosen at compile time for each alternative of PageItem. A new
                        // alternative would fall into the else branch and fail to compile unless
                        // it converts to PageImage.
                        if constexpr (std::is_same_v<T, PageText>) {
                            Draw(painter, element, fonts);
                        } else {
                            Draw(painter, element, images);
                        }
                    },
                    item);
            }
        },
        buttons);
}

}  // namespace tesl
