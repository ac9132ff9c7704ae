// The battery page's picture as plain data: what the page draws, in its painting order, for one
// snapshot. The widget (battery_monitor_dlg.h) only renders this list; tests read it to check
// the texts, colours and images the page shows without a window system.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "manager/core/app_settings.h"
#include "manager/core/battery_snapshot.h"
#include "manager/desktop/page_tabs.h"
#include "manager/skin/skin_image.h"
#include "manager/skin/skin_rect.h"

namespace tesl {

// Colours of the page, 0xRRGGBB.
inline constexpr std::uint32_t kGrey = 0x555555;
inline constexpr std::uint32_t kRed = 0xFF0000;
inline constexpr std::uint32_t kBlue = 0x5084C4;
inline constexpr std::uint32_t kOrange = 0xEA5404;

// The five fonts of the page, all bold. Medium and Warning use the Unicode face for the
// Vietnamese texts.
enum class PageFont { Large, Medium, PercentSign, Address, Warning };
struct PageFontSpec {
    int height;  // character cell height in pixels
    bool unicodeFace;
};
PageFontSpec FontSpec(PageFont font, std::int32_t language);

enum class PageAlign { Left, Centre };

struct PageText {
    std::string text;  // UTF-8
    int x;
    int y;
    PageAlign align;
    PageFont font;
    std::uint32_t colour;
    friend bool operator==(const PageText&, const PageText&) = default;
};

struct PageImage {
    SkinImage image;
    SkinRect rect;
    friend bool operator==(const PageImage&, const PageImage&) = default;
};

using PageItem = std::variant<PageText, PageImage>;

// Layout rectangles of one pack column.
struct PackLayout {
    SkinRect percentage;
    SkinRect temperature;
    SkinRect timeToFull;
    SkinRect timeToEmpty;
    SkinRect stateBadge;
    SkinRect warningBadge;
};
const PackLayout& LayoutOf(PackId pack);

inline constexpr SkinRect kBuzzerSwitchArea{558, 45, 621, 71};
inline constexpr SkinRect kSettingsButtonRect{560, 8, 580, 28};
inline constexpr SkinRect kInfoButtonRect{595, 8, 615, 28};

// The display texts of one language ("iLanguage" 0 English, anything else Vietnamese).
struct PageTexts {
    const char* buzzerLabel;
    const char* lowPowerBefore;
    const char* lowPowerAfter;
    const char* lowPowerLine2;
    const char* lowPowerLine3;
    const char* timePlaceholder;
    // "%d hr %d min": the words after the hours and after the minutes.
    const char* hoursWord;
    const char* minutesWord;
    const char* ecNotRespondingSince;  // followed by the time of day
    const char* ecDriverNotRunning;
};
const PageTexts& TextsFor(std::int32_t language);

// A time in minutes as the page shows it: the placeholder for 65535 (not available), else
// "H hr M min" in the language's words.
std::string FormatPackTime(std::int32_t minutes, std::int32_t language);

// The charge gauge of a present pack.
SkinImage GaugeFor(PackState state, std::int32_t percent, bool tickPhase);

struct BatteryPageInput {
    const BatterySnapshot& snapshot;
    const AppSettings& settings;
    std::string addressText;  // the unit's own address, empty when unknown
    bool tickPhase = false;   // the working half of the monitor's ticks: gauges and warning blink
    // Not live: the values are drawn grey under a line that says why ("EC not responding since
    // 14:02:11", or "EC driver not running" before anything was read).
    EcLink link = EcLink::Live;
    std::string notRespondingSince = {};  // the local time of day, "14:02:11"
};

// "14:02:11" of a time in seconds since 1970, in the local time zone.
std::string LocalTimeOfDay(std::int64_t secondsSince1970);

// Everything the page draws above its background and below its two skin buttons, in order:
// buzzer label and switch, the blinking low-power lines, the address, the warning badges, then
// the columns of packs A, B and C.
std::vector<PageItem> BatteryPageItems(const BatteryPageInput& input);

}  // namespace tesl
