// tesl_page_pictures: the battery and remote pages of both Language entries, drawn by the
// program's own render steps from sample readings, side by side in one PNG (the picture of the
// README). Runs on Qt's off-screen platform; no display is needed.
//
//   tesl_page_pictures LANGUAGE_DIR OUT.png
#include <stdlib.h>

#include <QGuiApplication>
#include <QPainter>
#include <iostream>
#include <string>
#include <vector>

#include "manager/core/app_settings.h"
#include "manager/core/battery_snapshot.h"
#include "manager/desktop/battery_page_render.h"
#include "manager/desktop/battery_page_view.h"
#include "manager/desktop/remote_page_render.h"
#include "manager/remote/remote_page_rows.h"
#include "manager/skin/c_load_image.h"
#include "manager/skin/skin_button.h"
#include "manager/skin/skin_paint.h"

namespace tesl {
namespace {

constexpr int kMargin = 16;
const QColor kFrame{0x3A, 0x44, 0x52};

// An absent pack gets temperature -1 whatever the caller passes; percent and both times are copied
// as given in every state.
PackReading Reading(PackState state, int percent, int temperature, int toFull, int toEmpty) {
    PackReading pack;
    pack.present = state != PackState::NotPresent;
    pack.state = state;
    pack.percent = percent;
    pack.temperature = pack.present ? temperature : -1;
    pack.timeToFull = toFull;
    pack.timeToEmpty = toEmpty;
    return pack;
}

// Normal, disabled and highlight share one picture, so only a press can change the look. The
// button keeps pointers taken from `images`, so `images` must stay loaded until the button has
// been drawn.
void Configure(SkinButton& button, const SkinRect& rect, const CLoadImage& images, SkinImage normal,
               SkinImage pressed) {
    button.rect = rect;
    button.normalImage = images.Ptr(normal);
    button.disabledImage = images.Ptr(normal);
    button.highlightImage = images.Ptr(normal);
    button.pressedImage = images.Ptr(pressed);
}

// English: a charging pack, one in use whose name changed, one absent. Vietnamese: the same
// packs run low, with the low-power lines in their red phase.
QImage BatteryPage(const CLoadImage& images, std::int32_t language) {
    BatterySnapshot snapshot;
    // The language number also picks the scenario: 0 gives packs at 64 and 22 percent, any other
    // number the same packs at 4 and 3 percent with the low-power flag set.
    const bool low = language != 0;
    snapshot.packs = {Reading(PackState::Charging, low ? 4 : 64, 31, 95, 65535),
                      Reading(PackState::InUse, low ? 3 : 22, 35, 65535, low ? 9 : 135),
                      Reading(PackState::NotPresent, 0, 0, 65535, 65535)};
    snapshot.packs[1].nameWarning = true;
    snapshot.lowPower = low;
    const bool tickPhase = !low;  // charging gauges lit; the low-power lines red
    AppSettings settings;
    settings.iLanguage = language;
    settings.iBuzzerSwitch = 1;
    settings.iBuzzerValue = 10;
    SkinButton settingsButton;
    SkinButton infoButton;
    Configure(settingsButton, kSettingsButtonRect, images, SkinImage::SettingsIcon,
              SkinImage::SettingsIcon);
    Configure(infoButton, kInfoButtonRect, images, SkinImage::InfoIco, SkinImage::InfoIcoMover);
    const BatteryPageFonts fonts(language);
    return RenderBatteryPage(BatteryPageItems({snapshot, settings, "192.168.10.27", tickPhase}),
                             images, fonts, {&settingsButton, &infoButton});
}

// Packs a reading into the seven-byte form the page's rows are made from: temperature, time to
// full, time to empty, state and a closing 0. Each time takes two bytes, high byte first, so 300
// (0x012C) is stored as 1 and 44.
remote::PackReport Report(std::uint8_t temperature, std::uint16_t toFull, std::uint16_t toEmpty,
                          PackState state) {
    remote::PackReport report;
    report.bytes = {temperature,
                    static_cast<std::uint8_t>(toFull >> 8),
                    static_cast<std::uint8_t>(toFull),
                    static_cast<std::uint8_t>(toEmpty >> 8),
                    static_cast<std::uint8_t>(toEmpty),
                    static_cast<std::uint8_t>(state),
                    0};
    return report;
}

// Units differ in the last byte of each address only, so `host` and `mac` must be unique within a
// list for the rows to be told apart.
remote::PeerEntry Unit(std::uint8_t host, std::uint8_t mac, remote::PackReports packs) {
    remote::PeerEntry entry;
    entry.packs = packs;
    entry.macAddress = {0x00, 0x1B, 0x21, 0x3A, 0x4C, mac};
    entry.ipAddress = {192, 168, 10, host};
    entry.heardCount = 1;
    return entry;
}

// The first unit repeats the battery page's language 0 readings (31 degrees and 95, 35 degrees and
// 135, one pack absent) and its host number 27, so the two pages side by side agree. Change both
// together. RemotePageRows() is left to its default options: unlike the widget, this passes no own
// addresses.
QImage RemotePage(const CLoadImage& images) {
    const std::vector<remote::PeerEntry> units = {
        Unit(27, 0x5D,
             {Report(31, 95, 65535, PackState::Charging), Report(35, 65535, 135, PackState::InUse),
              Report(0, 65535, 65535, PackState::NotPresent)}),
        Unit(
            31, 0x0E,
            {Report(29, 65535, 240, PackState::InUse), Report(27, 65535, 65535, PackState::Standby),
             Report(27, 65535, 65535, PackState::Standby)}),
        Unit(44, 0x9F,
             {Report(33, 170, 65535, PackState::Charging),
              Report(0, 65535, 65535, PackState::NotPresent),
              Report(0, 65535, 65535, PackState::NotPresent)})};
    SkinButton infoButton;
    Configure(infoButton, kRemoteInfoButtonRect, images, SkinImage::InfoIco,
              SkinImage::InfoIcoMover);
    return RenderRemotePage(remote::RemotePageRows(units), images, infoButton);
}

// Lays the four pages out two by two with a margin around and between them. With pages of 634 x
// 450 the sheet is 3 * 16 + 2 * 634 = 1316 wide and 3 * 16 + 2 * 450 = 948 high.
QImage Composite(const std::string& languageDir) {
    const int width = kMargin * 3 + kPageWidth * 2;
    const int height = kMargin * 3 + kPageHeight * 2;
    QImage sheet(width, height, QImage::Format_RGB32);
    sheet.fill(kFrame);
    QPainter painter(&sheet);
    const char* entries[] = {"English", "Vietnamese"};
    // `row` is both the place on the sheet and the language number given to BatteryPage(), so the
    // order of `entries` must follow the language numbers. The second row starts at 16 + 1 * (450
    // + 16) = 482.
    for (int row = 0; row < 2; ++row) {
        CLoadImage images;
        images.imageBaseFolder = languageDir + "/" + entries[row];
        images.LoadAll();
        const int top = kMargin + row * (kPageHeight + kMargin);
        painter.drawImage(kMargin, top, BatteryPage(images, row));
        painter.drawImage(kMargin * 2 + kPageWidth, top, RemotePage(images));
        // Both pages are already painted into the sheet here, so the pictures the buttons pointed
        // to are no longer needed.
        images.FreeAll();
    }
    return sheet;
}

}  // namespace
}  // namespace tesl

int main(int argc, char** argv) {
    // Must come before the QGuiApplication, whose constructor chooses the platform plugin. The 1
    // replaces a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    // Counted after the application object exists, because Qt takes the options it knows out of
    // argc and argv.
    if (argc != 3) {
        std::cerr << "usage: tesl_page_pictures LANGUAGE_DIR OUT.png\n";
        return 2;
    }
    // PNG is lossless, so the 9 affects file size and speed, not the picture. The exit code is 2
    // for wrong usage, 1 when the file cannot be written and 0 on success.
    if (!tesl::Composite(argv[1]).save(QString::fromLocal8Bit(argv[2]), "PNG", 9)) {
        std::cerr << "tesl_page_pictures: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
