// The battery page's pure steps: what it draws for known snapshots (the item list) and the
// rendered pixels over a skin of solid colours.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <optional>
#include <string>
#include <vector>

#include "manager/desktop/battery_page_render.h"
#include "manager/desktop/battery_page_view.h"
#include "tests/desktop/support/pixels.h"
#include "tests/desktop/support/solid_skin.h"

namespace tesl {
namespace {

using testing::AllColour;
using testing::CountColour;
using testing::SameArea;
using testing::SolidColourOf;

constexpr std::uint32_t kWhite = 0xFFFFFF;

// A patch of 31 x 17 pixels in which the gauge image is expected, taken from the percentage area
// so that it follows the layout. Right and bottom lie just outside the patch. With a percentage
// area from 200 to 340, the middle is 270 and the patch runs from 255 up to, but not including,
// 286.
SkinRect GaugeRect(PackId pack) {
    const SkinRect& pct = LayoutOf(pack).percentage;
    const int left = (pct.left + pct.right) / 2 - 15;
    return {left, pct.top + 40, left + 31, pct.top + 57};
}

// Presence follows from the state, so a reading cannot claim to be absent and charging at once.
// The time fields keep their defaults; a test that needs a time sets it on the snapshot
// afterwards.
PackReading Pack(PackState state, std::int32_t percent) {
    PackReading pack;
    pack.present = state != PackState::NotPresent;
    pack.state = state;
    pack.percent = percent;
    pack.temperature = 31;
    return pack;
}

class BatteryPageRender : public ::testing::Test {
  protected:
    // Reads the fixture's fields anew on each call, so a test changes a field and calls again to
    // get the next page. The initialiser is positional: its order must match the parameter struct
    // of BatteryPageItems.
    std::vector<PageItem> Items() const {
        return BatteryPageItems({snapshot, settings, address, tickPhase, link, since});
    }
    QImage Render() const {
        // The fonts depend on the language, so they are built per call; a test may switch
        // iLanguage between two renders.
        const BatteryPageFonts fonts(settings.iLanguage);
        return RenderBatteryPage(Items(), skin.images, fonts);
    }
    // The page with nothing but one text, drawn where and how the page draws it.
    QImage RenderOnly(const PageText& text) const {
        const BatteryPageFonts fonts(settings.iLanguage);
        return RenderBatteryPage({text}, skin.images, fonts);
    }
    // Finds a text by its exact anchor, the point handed to the painter and not the corner of the
    // drawn glyphs. A text moved by one pixel is reported as missing, which makes these lookups
    // position checks too. The first match wins.
    std::optional<PageText> TextAt(int x, int y) const {
        for (const PageItem& item : Items()) {
            const auto* text = std::get_if<PageText>(&item);
            if (text != nullptr && text->x == x && text->y == y)
                return *text;
        }
        // The result is a copy because the item list is a temporary that ends with the loop; a
        // pointer into it would dangle.
        return std::nullopt;
    }

    // Every skin image is one flat colour, so the colour of a pixel tells which image was drawn
    // there.
    testing::SolidSkin skin;
    // Packs that a test does not fill in count as absent, which several tests use for pack B.
    BatterySnapshot snapshot;
    AppSettings settings;
    std::string address = "192.168.1.20";
    bool tickPhase = false;
    // Live by default, so the charge colours apply unless a test changes the link.
    EcLink link = EcLink::Live;
    std::string since;
};

// Pins both sides of one limit: 25 still gives orange text and the BB25 gauge, 26 already gives
// blue text and BB50. Text colour and gauge image are checked together because they must switch at
// the same percent.
TEST_F(BatteryPageRender, InUseAtTwentyFiveIsOrangeWithTheQuarterGauge) {
    snapshot.pack(PackId::A) = Pack(PackState::InUse, 25);
    const QImage page = Render();
    const SkinRect percentArea = LayoutOf(PackId::A).percentage;
    EXPECT_TRUE(AllColour(page, GaugeRect(PackId::A), SolidColourOf(SkinImage::BB25).rgb()));
    // Text is checked by a minimum pixel count, as the glyph shapes depend on the font; the zero
    // count for the other colour shows that the two are not mixed.
    EXPECT_GT(CountColour(page, percentArea, kOrange), 20);
    EXPECT_EQ(CountColour(page, percentArea, kBlue), 0);

    snapshot.pack(PackId::A).percent = 26;
    const QImage blue = Render();
    EXPECT_TRUE(AllColour(blue, GaugeRect(PackId::A), SolidColourOf(SkinImage::BB50).rgb()));
    EXPECT_GT(CountColour(blue, percentArea, kBlue), 20);
    EXPECT_EQ(CountColour(blue, percentArea, kOrange), 0);
}

// At 5 percent the phase swaps the image in each of the three present states. Charging differs in
// one half of the blink: it shows BB10C where the other two show BB25.
TEST_F(BatteryPageRender, NearlyEmptyGaugeAlternatesWithTheTickInEveryState) {
    struct Case {
        PackState state;
        SkinImage withPhase;
        SkinImage withoutPhase;
    };
    const Case cases[] = {
        {PackState::InUse, SkinImage::BB25, SkinImage::BB10},
        {PackState::Standby, SkinImage::BB25, SkinImage::BB10},
        {PackState::Charging, SkinImage::BB10C, SkinImage::BB10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        snapshot.pack(PackId::B) = Pack(c.state, 5);
        tickPhase = true;
        EXPECT_TRUE(AllColour(Render(), GaugeRect(PackId::B), SolidColourOf(c.withPhase).rgb()));
        tickPhase = false;
        EXPECT_TRUE(AllColour(Render(), GaugeRect(PackId::B), SolidColourOf(c.withoutPhase).rgb()));
    }
}

// Calls GaugeFor directly with the values at the edges of each step: 50 is the last for BB50 and
// 51 the first for BB75, 75 and 76 likewise. The value 10 already belongs to BB25, so the nearly
// empty blink has ended there.
TEST_F(BatteryPageRender, GaugeTableByLevel) {
    struct Case {
        std::int32_t percent;
        SkinImage plain;
        SkinImage charging;
    };
    const Case cases[] = {
        {10, SkinImage::BB25, SkinImage::BB25C},   {50, SkinImage::BB50, SkinImage::BB50C},
        {51, SkinImage::BB75, SkinImage::BB75C},   {75, SkinImage::BB75, SkinImage::BB75C},
        {76, SkinImage::BB100, SkinImage::BB100C}, {100, SkinImage::BB100, SkinImage::BB100C}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        // Above the nearly empty range the phase matters for a charging pack alone, which
        // alternates between the plain and the charging image; the other states must give the same
        // image in both phases.
        for (bool phase : {false, true}) {
            EXPECT_EQ(GaugeFor(PackState::InUse, c.percent, phase), c.plain);
            EXPECT_EQ(GaugeFor(PackState::Standby, c.percent, phase), c.plain);
            EXPECT_EQ(GaugeFor(PackState::Charging, c.percent, phase),
                      phase ? c.charging : c.plain);
        }
    }
}

TEST_F(BatteryPageRender, ChargingWithoutTimeToFullShowsThePlaceholder) {
    snapshot.pack(PackId::C) = Pack(PackState::Charging, 60);
    // The value 65535 must be taken as no time known. Converted like an ordinary number of minutes
    // it would read 1092 hr 15 min.
    snapshot.pack(PackId::C).timeToFull = 65535;
    const SkinRect area = LayoutOf(PackId::C).timeToFull;
    const auto line = TextAt(530, area.top + 10);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->text, "-- hr -- min");
    const QImage page = Render();
    EXPECT_GT(CountColour(page, area, kGrey), 20);
    // Compares the area with a page that holds just this line. It fails if another item reaches
    // into the area, or if the line is drawn elsewhere than its item says.
    EXPECT_TRUE(SameArea(page, RenderOnly(*line), area));
}

TEST_F(BatteryPageRender, TimeToEmptyInHoursAndMinutes) {
    snapshot.pack(PackId::A) = Pack(PackState::InUse, 60);
    // 135 minutes are 2 x 60 + 15, hence "2 hr 15 min".
    snapshot.pack(PackId::A).timeToEmpty = 135;
    const SkinRect area = LayoutOf(PackId::A).timeToEmpty;
    const PageText expected{"2 hr 15 min",    271,  area.top + 5, PageAlign::Centre,
                            PageFont::Medium, kGrey};
    ASSERT_TRUE(TextAt(271, area.top + 5).has_value());
    // Compares the whole item, so alignment, font and colour are pinned along with the text and
    // the anchor.
    EXPECT_EQ(*TextAt(271, area.top + 5), expected);
    EXPECT_TRUE(SameArea(Render(), RenderOnly(expected), area));
}

TEST_F(BatteryPageRender, VietnameseOnEveryTimeLineOfAllPacks) {
    // Language 1 selects the Vietnamese texts; 0 is English.
    settings.iLanguage = 1;
    snapshot.pack(PackId::A) = Pack(PackState::InUse, 40);
    // 125 minutes give 2 hours and 5 minutes without a leading zero, and the 59 below keeps its
    // zero hours. The time that does not fit a pack's state, such as time to full while in use,
    // shows the placeholder.
    snapshot.pack(PackId::A).timeToEmpty = 125;
    snapshot.pack(PackId::B) = Pack(PackState::Charging, 40);
    snapshot.pack(PackId::B).timeToFull = 59;
    snapshot.pack(PackId::C) = Pack(PackState::NotPresent, 0);
    const QImage page = Render();
    const struct {
        PackId pack;
        bool full;
        const char* text;
    } lines[] = {
        {PackId::A, true, "-- Giờ -- phút"}, {PackId::A, false, "2 Giờ 5 phút"},
        {PackId::B, true, "0 Giờ 59 phút"},  {PackId::B, false, "-- Giờ -- phút"},
        {PackId::C, true, "-- Giờ -- phút"}, {PackId::C, false, "-- Giờ -- phút"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.text);
        const PackLayout& layout = LayoutOf(line.pack);
        const SkinRect area = line.full ? layout.timeToFull : layout.timeToEmpty;
        // The vertical offset is part of the expectation: 10 for time to full, 5 for time to
        // empty, but 6 for time to empty of pack C. The x is the middle of the area.
        const int y = line.full ? area.top + 10 : area.top + (line.pack == PackId::C ? 6 : 5);
        const auto text = TextAt((area.left + area.right) / 2, y);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(text->text, line.text);
        EXPECT_TRUE(FontSpec(text->font, settings.iLanguage).unicodeFace);
        EXPECT_TRUE(SameArea(page, RenderOnly(*text), area));
    }
    // Every glyph of the Vietnamese texts exists in the Unicode face (none drawn as a box).
    const QFontMetrics metrics(BatteryPageFonts(1).Get(PageFont::Medium));
    // Goes through UTF-32 so that each step is one whole character; in UTF-8 the accented letters
    // would fall apart into bytes.
    for (const char32_t ch : std::u32string(U"Giờphútượấạơắẽ")) {
        EXPECT_TRUE(metrics.inFontUcs4(ch)) << static_cast<unsigned>(ch);
    }
}

TEST_F(BatteryPageRender, StandbyAndAbsentPacks) {
    snapshot.pack(PackId::A) = Pack(PackState::Standby, 80);
    const auto items = Items();
    const SkinRect& a = LayoutOf(PackId::A).timeToFull;
    ASSERT_TRUE(TextAt(271, a.top + 10).has_value());
    // Standby shows a bare "--" on both time lines, not the "-- hr -- min" of a pack whose time is
    // merely unknown.
    EXPECT_EQ(TextAt(271, a.top + 10)->text, "--");
    EXPECT_EQ(TextAt(271, LayoutOf(PackId::A).timeToEmpty.top + 5)->text, "--");
    // Pack B is absent: grey "--", no gauge, the not-present badge.
    const QImage page = Render();
    EXPECT_EQ(TextAt(400, 190)->text, "--");
    EXPECT_EQ(TextAt(400, 190)->colour, kGrey);
    EXPECT_EQ(CountColour(page, GaugeRect(PackId::B), SolidColourOf(SkinImage::BB10).rgb()), 0);
    EXPECT_TRUE(AllColour(page, LayoutOf(PackId::B).stateBadge,
                          SolidColourOf(SkinImage::NotPresentIcons).rgb()));
    EXPECT_TRUE(AllColour(page, LayoutOf(PackId::A).stateBadge,
                          SolidColourOf(SkinImage::StandbyIcons).rgb()));
    // The percent sign sits at left + (width / 9) * 8, top + height / 5.
    bool sign = false;
    // Searches the list itself, because the test needs this very text at that point and TextAt
    // would stop at the first text anchored there.
    for (const PageItem& item : items) {
        const auto* text = std::get_if<PageText>(&item);
        sign = sign || (text != nullptr && text->text == "%" && text->x == 311 && text->y == 205);
    }
    EXPECT_TRUE(sign);
}

// Old values are never drawn as live ones: grey under a red line that says since when, in the
// page's language; before anything was read the packs are unknown, not "Not present".
TEST_F(BatteryPageRender, AStaleMonitorIsDrawnAsSuch) {
    struct Case {
        EcLink link;
        std::int32_t language;
        const char* line;  // empty: none
    };
    const Case cases[] = {
        {EcLink::Live, 0, ""},
        {EcLink::NotResponding, 0, "EC not responding since 14:02:11"},
        {EcLink::NotResponding, 1, "EC không phản hồi từ 14:02:11"},
        {EcLink::DriverNotRunning, 0, "EC driver not running"},
        {EcLink::DriverNotRunning, 1, "Trình điều khiển EC không chạy"},
    };
    snapshot.pack(PackId::A) = Pack(PackState::InUse, 82);
    // Set for all cases, including those whose line must not mention a time: the driver message
    // leaves it out and a live link shows no line at all.
    since = "14:02:11";
    for (const Case& k : cases) {
        link = k.link;
        settings.iLanguage = k.language;
        const std::optional<PageText> line = TextAt(400, 426);
        // A missing line is read as the empty string, which lets the live case share the
        // comparison.
        EXPECT_EQ(line ? line->text : "", k.line);
        if (line) {
            EXPECT_EQ(line->colour, kRed);
        }
        const std::optional<PageText> percent = TextAt(270, LayoutOf(PackId::A).percentage.top);
        ASSERT_TRUE(percent.has_value());
        EXPECT_EQ(percent->colour, k.link == EcLink::Live ? kBlue : kGrey) << k.line;
        const QImage page = Render();
        // Pack B has no reading in any case. With the link live or not responding it may be shown
        // as not present; without the driver nothing is known about it, so that badge must be
        // missing.
        EXPECT_EQ(AllColour(page, LayoutOf(PackId::B).stateBadge,
                            SolidColourOf(SkinImage::NotPresentIcons).rgb()),
                  k.link != EcLink::DriverNotRunning)
            << k.line;
    }
}

TEST_F(BatteryPageRender, WarningBadgesOnlyForPacksWithANameWarning) {
    // Just the warning flag is set and the packs stay without a reading, so the badge has to
    // depend on the flag alone. Each pack has its own image, hence the three different colours.
    snapshot.pack(PackId::A).nameWarning = true;
    snapshot.pack(PackId::C).nameWarning = true;
    const QImage page = Render();
    EXPECT_TRUE(AllColour(page, LayoutOf(PackId::A).warningBadge,
                          SolidColourOf(SkinImage::BatteryWarningN1).rgb()));
    EXPECT_EQ(CountColour(page, LayoutOf(PackId::B).warningBadge,
                          SolidColourOf(SkinImage::BatteryWarningN2).rgb()),
              0);
    EXPECT_TRUE(AllColour(page, LayoutOf(PackId::C).warningBadge,
                          SolidColourOf(SkinImage::BatteryWarningN3).rgb()));
}

TEST_F(BatteryPageRender, LowPowerLinesBlinkGreyAndRed) {
    const SkinRect lines{170, 15, 480, 75};  // left of the buzzer label
    const std::uint32_t background = SolidColourOf(SkinImage::BatteryMonitorBg).rgb();
    // Checked first without low power: the area must be plain background, or the colour counts
    // below would include something else.
    EXPECT_TRUE(AllColour(Render(), lines, background));

    snapshot.lowPower = true;
    // Phase true draws the lines grey and phase false red; the zero counts show that the three
    // lines change together.
    tickPhase = true;
    const QImage grey = Render();
    EXPECT_GT(CountColour(grey, lines, kGrey), 50);
    EXPECT_EQ(CountColour(grey, lines, kRed), 0);
    tickPhase = false;
    const QImage red = Render();
    EXPECT_GT(CountColour(red, lines, kRed), 50);
    EXPECT_EQ(CountColour(red, lines, kGrey), 0);

    const auto first = TextAt(170, 15);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->text, "Your Battery Power is low (< 10 %).");
    EXPECT_EQ(TextAt(170, 35)->text, "If you don't plug in or find another power source.");
    EXPECT_EQ(TextAt(170, 55)->text, "It will shutdown automatically.");
}

TEST_F(BatteryPageRender, SwitchLabelAndAddressOverTheBackground) {
    const QImage on = Render();
    EXPECT_TRUE(AllColour(on, kBuzzerSwitchArea, SolidColourOf(SkinImage::OnBtn).rgb()));
    // The default setting draws the switch as on, and 0 draws it as off.
    settings.iBuzzerSwitch = 0;
    const QImage off = Render();
    EXPECT_TRUE(AllColour(off, kBuzzerSwitchArea, SolidColourOf(SkinImage::OffBtn).rgb()));
    EXPECT_EQ(TextAt(517, 48)->text, "Buzzer");
    EXPECT_EQ(TextAt(120, 43)->text, "192.168.1.20");
    EXPECT_EQ(TextAt(120, 43)->colour, kBlue);
    // The strip reaches 60 pixels to either side of the address's anchor at x 120.
    EXPECT_GT(CountColour(off, {60, 43, 180, 60}, kBlue), 20);
    // The background fills the rest; the page's base colour shows nowhere.
    EXPECT_EQ(CountColour(off, {0, 0, 634, 450}, kWhite), 0);
}

TEST_F(BatteryPageRender, MissingImagesLeaveTheWhitePage) {
    // A set without any loaded image: the page must still be produced, with its base colour where
    // the gauge would be and the percentage text drawn as usual.
    CLoadImage none;
    const BatteryPageFonts fonts(0);
    snapshot.pack(PackId::A) = Pack(PackState::InUse, 90);
    const QImage page = RenderBatteryPage(Items(), none, fonts);
    EXPECT_TRUE(AllColour(page, GaugeRect(PackId::A), kWhite));
    EXPECT_GT(CountColour(page, LayoutOf(PackId::A).percentage, kBlue), 20);
}

}  // namespace
}  // namespace tesl
