/*
 * Builds the page as a list of texts and images from one BatteryPageInput, keeping nothing between
 * calls. BatteryPageItems adds the items shared by the whole page, then AddPackColumn adds each
 * pack's figures at the positions of a fixed layout table. The language number selects texts
 * through TextsFor, and several tables are indexed directly by enum value, so their row order
 * matters. Blinking comes from the input's tickPhase alone: the caller alternates it and asks for
 * a new list.
 */
#include "manager/desktop/battery_page_view.h"

#include <array>
#include <ctime>

namespace tesl {
namespace {

constexpr std::int32_t kTimeNotAvailable = 65535;
// Inclusive: 25 percent is orange and 26 is blue. It counts only for a pack in use while the EC
// answers.
constexpr std::int32_t kOrangeUpTo = 25;

// Filled by position in the order of PageTexts. Every field is a const char*, so two swapped lines
// would compile and show the wrong words. The spaces at the ends are part of the texts, because
// numbers are joined on without any.
constexpr PageTexts kEnglish{
    "Buzzer",
    "Your Battery Power is low (< ",
    " %).",
    "If you don't plug in or find another power source.",
    "It will shutdown automatically.",
    "-- hr -- min",
    " hr ",
    " min",
    "EC not responding since ",
    "EC driver not running",
};

constexpr PageTexts kVietnamese{
    "Rung",
    "Dung lượng pin thấp hơn (< ",
    " %).",
    "Nếu bạn không sạc ngay hoặc tìm một nguồn điện khác",
    "Thiết bị sẽ lập tức tắt",
    "-- Giờ -- phút",
    " Giờ ",
    " phút",
    "EC không phản hồi từ ",
    "Trình điều khiển EC không chạy",
};

// One row per pack, in PackId order, and in each row the six rectangles of PackLayout in
// declaration order as left, top, right, bottom. The columns stand about 130 pixels apart but not
// exactly (the time boxes start at 207, 336 and 466), so computing them from the first column
// would shift some by a pixel.
const std::array<PackLayout, 3> kPackLayouts = {{
    {{215, 190, 325, 265},
     {235, 278, 275, 298},
     {207, 301, 335, 341},
     {207, 341, 335, 371},
     {227, 377, 307, 395},
     {233, 129, 308, 171}},
    {{345, 190, 455, 265},
     {365, 278, 405, 298},
     {336, 301, 464, 341},
     {336, 341, 464, 371},
     {356, 377, 436, 395},
     {362, 129, 437, 171}},
    {{475, 190, 585, 265},
     {495, 278, 535, 298},
     {466, 301, 594, 341},
     {466, 341, 594, 371},
     {486, 377, 566, 395},
     {491, 129, 566, 171}},
}};

constexpr std::array<SkinImage, 3> kWarningBadges = {
    SkinImage::BatteryWarningN1, SkinImage::BatteryWarningN2, SkinImage::BatteryWarningN3};

// Buzzer label: the switch's left edge minus half its width minus 10, its top plus 3.
constexpr int kBuzzerLabelX = kBuzzerSwitchArea.left - kBuzzerSwitchArea.Width() / 2 - 10;  // 517
constexpr int kBuzzerLabelY = kBuzzerSwitchArea.top + 3;                                    // 48
constexpr int kLowPowerX = 170;
constexpr std::array<int, 3> kLowPowerY = {15, 35, 55};
constexpr int kAddressX = 120;
constexpr int kAddressY = 43;
constexpr int kGaugeWidth = 31;
constexpr int kGaugeHeight = 17;
// The size of the layout's stateBadge rectangles (307 - 227 = 80, 395 - 377 = 18). Only their left
// and top are read, so resizing a badge means changing these constants as well.
constexpr int kBadgeWidth = 80;
constexpr int kBadgeHeight = 18;
// The line of a stale page: below the pack columns and their baseline, centred on them.
constexpr int kStaleLineX = 400;
constexpr int kStaleLineY = 426;

// The x for centred text, halved in whole pixels: (215 + 325) / 2 = 270 for the first pack's
// percentage.
int CentreX(const SkinRect& r) {
    return (r.left + r.right) / 2;
}

// There is no default label, so a compiler that checks enum switches can point out a new state. A
// value outside the enum gets the not-present badge.
SkinImage StateBadge(PackState state) {
    switch (state) {
        case PackState::InUse:
            return SkinImage::InuseIcons;
        case PackState::Standby:
            return SkinImage::StandbyIcons;
        case PackState::Charging:
            return SkinImage::ChargingIcons;
        case PackState::NotPresent:
            break;
    }
    return SkinImage::NotPresentIcons;
}

// Appends to a vector it only refers to, so it must not outlive that vector. Image takes a size
// and stores the right and bottom edges that SkinRect wants.
class ItemList {
  public:
    explicit ItemList(std::vector<PageItem>& items) : items_(items) {}
    void Text(std::string text, int x, int y, PageAlign align, PageFont font,
              std::uint32_t colour) {
        items_.emplace_back(PageText{std::move(text), x, y, align, font, colour});
    }
    void Image(SkinImage image, int left, int top, int width, int height) {
        items_.emplace_back(PageImage{image, SkinRect{left, top, left + width, top + height}});
    }

  private:
    std::vector<PageItem>& items_;
};

// Adds one pack's column. The temperature and both times start as placeholders and the state
// overwrites those that apply: a pack in use gets its time to empty, a charging one its time to
// full, a standby one "--" for both. The three lines are then added for every state, so an absent
// pack still shows its dashes.
void AddPackColumn(ItemList& list, const PackReading& pack, const PackLayout& layout,
                   std::int32_t language, bool tickPhase, EcLink link) {
    const PageTexts& texts = TextsFor(language);
    const SkinRect& pct = layout.percentage;
    const std::string placeholder = texts.timePlaceholder;
    std::string temperature = "--";
    std::string toFull = placeholder;
    std::string toEmpty = placeholder;
    int toEmptyY = layout.timeToEmpty.top + 5;

    if (pack.state == PackState::NotPresent) {
        list.Text("--", CentreX(pct), pct.top, PageAlign::Centre, PageFont::Large, kGrey);
        toEmptyY = layout.timeToEmpty.top + 6;
    } else {
        // Old values are not drawn as live ones: grey while the EC does not answer.
        const std::uint32_t colour = link != EcLink::Live ? kGrey
                                     : pack.state == PackState::InUse && pack.percent <= kOrangeUpTo
                                         ? kOrange
                                         : kBlue;
        list.Text(std::to_string(pack.percent), CentreX(pct), pct.top, PageAlign::Centre,
                  PageFont::Large, colour);
        // Whole-number steps place the sign: for the first pack, 110 / 9 = 12, times 8 is 96, so x
        // is 215 + 96 = 311 and y is 190 + 75 / 5 = 205.
        list.Text("%", pct.left + (pct.Width() / 9) * 8, pct.top + pct.Height() / 5,
                  PageAlign::Centre, PageFont::PercentSign, colour);
        // 15 is half the gauge's 31 pixels rounded down, so the first pack's gauge runs from 270 -
        // 15 = 255 to 286.
        list.Image(GaugeFor(pack.state, pack.percent, tickPhase), CentreX(pct) - 15, pct.top + 40,
                   kGaugeWidth, kGaugeHeight);
        temperature = std::to_string(pack.temperature);
        if (pack.state == PackState::InUse) {
            toEmpty = FormatPackTime(pack.timeToEmpty, language);
        } else if (pack.state == PackState::Standby) {
            toFull = "--";
            toEmpty = "--";
        } else {
            toFull = FormatPackTime(pack.timeToFull, language);
        }
    }
    list.Text(temperature, CentreX(layout.temperature), layout.temperature.top, PageAlign::Centre,
              PageFont::Medium, kGrey);
    list.Text(toFull, CentreX(layout.timeToFull), layout.timeToFull.top + 10, PageAlign::Centre,
              PageFont::Medium, kGrey);
    list.Text(toEmpty, CentreX(layout.timeToEmpty), toEmptyY, PageAlign::Centre, PageFont::Medium,
              kGrey);
    // Before anything was read nothing is known of the packs: no "Not present" badge.
    if (link == EcLink::DriverNotRunning && pack.state == PackState::NotPresent)
        return;
    // A pack not present still gets its badge when the EC has stopped answering, since the early
    // return covers only the driver that is not running.
    list.Image(StateBadge(pack.state), layout.stateBadge.left, layout.stateBadge.top, kBadgeWidth,
               kBadgeHeight);
}

}  // namespace

// The language changes the face but not the height. Any number other than 0 counts as Vietnamese,
// the same rule as in TextsFor, and the two must agree or Vietnamese texts lose their face. The
// last return serves only values outside the enum.
PageFontSpec FontSpec(PageFont font, std::int32_t language) {
    const bool vietnamese = language != 0;
    switch (font) {
        case PageFont::Large:
            return {36, false};
        case PageFont::Medium:
            return {18, vietnamese};
        case PageFont::PercentSign:
            return {20, false};
        case PageFont::Address:
            return {14, false};
        case PageFont::Warning:
            return {12, vietnamese};
    }
    return {18, false};
}

// The pack's value is the row number and is not checked, so it must be 0 to 2.
const PackLayout& LayoutOf(PackId pack) {
    return kPackLayouts[static_cast<std::size_t>(pack)];
}

const PageTexts& TextsFor(std::int32_t language) {
    return language == 0 ? kEnglish : kVietnamese;
}

std::string FormatPackTime(std::int32_t minutes, std::int32_t language) {
    const PageTexts& texts = TextsFor(language);
    // Tested before the division, which would otherwise show 65535 as "1092 hr 15 min". Other
    // values are split without padding: 135 gives "2 hr 15 min" and 45 gives "0 hr 45 min".
    if (minutes == kTimeNotAvailable)
        return texts.timePlaceholder;
    return std::to_string(minutes / 60) + texts.hoursWord + std::to_string(minutes % 60) +
           texts.minutesWord;
}

// Picks the first band whose upper limit, itself included, holds the percentage: 9 gives the 10
// gauge, 10 the 25 gauge, 26 the 50 gauge, and anything above 75 keeps the 100 gauge set at the
// start.
SkinImage GaugeFor(PackState state, std::int32_t percent, bool tickPhase) {
    struct Level {
        SkinImage plain;
        SkinImage charging;
    };
    Level level{SkinImage::BB100, SkinImage::BB100C};
    if (percent <= 9) {
        level = {SkinImage::BB10, SkinImage::BB10C};
    } else if (percent <= 25) {
        level = {SkinImage::BB25, SkinImage::BB25C};
    } else if (percent <= 50) {
        level = {SkinImage::BB50, SkinImage::BB50C};
    } else if (percent <= 75) {
        level = {SkinImage::BB75, SkinImage::BB75C};
    }
    // Comes before the low-charge blink, so a charging pack at 5 percent alternates between BB10C
    // and BB10 and never shows BB25.
    if (state == PackState::Charging)
        return tickPhase ? level.charging : level.plain;
    // A nearly empty pack in use or on standby blinks between the 25 and the 10 gauge.
    if (percent <= 9 && tickPhase)
        return SkinImage::BB25;
    return level.plain;
}

std::string LocalTimeOfDay(std::int64_t secondsSince1970) {
    const auto time = static_cast<std::time_t>(secondsSince1970);
    std::tm tm{};
    localtime_r(&time, &tm);
    // The time takes eight characters and a terminator, which fits.
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &tm);
    return text;
}

std::vector<PageItem> BatteryPageItems(const BatteryPageInput& input) {
    const BatterySnapshot& snapshot = input.snapshot;
    const AppSettings& settings = input.settings;
    const PageTexts& texts = TextsFor(settings.iLanguage);
    std::vector<PageItem> items;
    ItemList list(items);

    list.Text(texts.buzzerLabel, kBuzzerLabelX, kBuzzerLabelY, PageAlign::Centre, PageFont::Medium,
              kGrey);
    // Only the value 1 shows the switch as on; any other number shows it as off.
    list.Image(settings.iBuzzerSwitch == 1 ? SkinImage::OnBtn : SkinImage::OffBtn,
               kBuzzerSwitchArea.left, kBuzzerSwitchArea.top, kBuzzerSwitchArea.Width(),
               kBuzzerSwitchArea.Height());

    if (snapshot.lowPower) {
        // Grey and red in turn, so the warning blinks once a second.
        const std::uint32_t colour = input.tickPhase ? kGrey : kRed;
        list.Text(
            texts.lowPowerBefore + std::to_string(settings.iBuzzerValue) + texts.lowPowerAfter,
            kLowPowerX, kLowPowerY[0], PageAlign::Left, PageFont::Warning, colour);
        list.Text(texts.lowPowerLine2, kLowPowerX, kLowPowerY[1], PageAlign::Left,
                  PageFont::Warning, colour);
        list.Text(texts.lowPowerLine3, kLowPowerX, kLowPowerY[2], PageAlign::Left,
                  PageFont::Warning, colour);
    }

    // Added even when the address is empty, so the list keeps its shape; the renderer passes over
    // empty texts.
    list.Text(input.addressText, kAddressX, kAddressY, PageAlign::Centre, PageFont::Address, kBlue);

    for (PackId pack : kAllPacks) {
        if (!snapshot.pack(pack).nameWarning)
            continue;
        const SkinRect& badge = LayoutOf(pack).warningBadge;
        list.Image(kWarningBadges[static_cast<std::size_t>(pack)], badge.left, badge.top,
                   badge.Width(), badge.Height());
    }

    for (PackId pack : kAllPacks) {
        AddPackColumn(list, snapshot.pack(pack), LayoutOf(pack), settings.iLanguage,
                      input.tickPhase, input.link);
    }
    // At most one of the two lines is added, and none while the link is live. The words and the
    // time are joined directly, so the space between them comes from the text table.
    if (input.link == EcLink::NotResponding) {
        list.Text(texts.ecNotRespondingSince + input.notRespondingSince, kStaleLineX, kStaleLineY,
                  PageAlign::Centre, PageFont::Medium, kRed);
    } else if (input.link == EcLink::DriverNotRunning) {
        list.Text(texts.ecDriverNotRunning, kStaleLineX, kStaleLineY, PageAlign::Centre,
                  PageFont::Medium, kRed);
    }
    return items;
}

}  // namespace tesl
