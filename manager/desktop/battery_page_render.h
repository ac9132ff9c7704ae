// The battery page's render step: the page's items (battery_page_view.h) over its skin
// background, then its two skin buttons, into an image of the page's size. Pure: no widget and
// no display, so pixel tests run it directly.
#pragma once

#include <QFont>
#include <QImage>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "manager/desktop/battery_page_view.h"
#include "manager/skin/c_load_image.h"
#include "manager/skin/skin_button.h"

namespace tesl {

// The five fonts of the page for one display language, made once.
class BatteryPageFonts {
  public:
    explicit BatteryPageFonts(std::int32_t language);
    const QFont& Get(PageFont font) const { return fonts_[static_cast<std::size_t>(font)]; }

  private:
    std::array<QFont, 5> fonts_;
};

// The font family behind a face of the page: Arial, or the Unicode face of the Vietnamese
// texts.
QString FontFamily(bool unicodeFace);

// `devicePixelRatio` 0 renders at the application's (manager/skin/skin_paint.h).
QImage RenderBatteryPage(const std::vector<PageItem>& items, const CLoadImage& images,
                         const BatteryPageFonts& fonts,
                         std::initializer_list<const SkinButton*> buttons = {},
                         qreal devicePixelRatio = 0);

}  // namespace tesl
