// The 33 skin images of Tesl, in load order, and their paths below the image base folder.
//
// Every window names an image by its enumerator (the file name it stands for is in the comment
// beside it); `CLoadImage::Get(SkinImage::BB25)` returns the decoded image.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tesl {

enum class SkinImage : int {
    BatteryMonitorBg = 0,   // "Battery Status Monitor_bg.png": battery page background, 634 x 450
    BB10,                   // charge gauge, level 10, 31 x 17
    BB10C,                  // charge gauge, level 10, charging
    BB25,                   // level 25
    BB25C,                  // level 25, charging
    BB50,                   // level 50
    BB50C,                  // level 50, charging
    BB75,                   // level 75
    BB75C,                  // level 75, charging
    BB100,                  // level 100
    BB100C,                 // level 100, charging
    ChargingIcons,          // state badge Charging, 80 x 18 (battery and remote pages)
    InuseIcons,             // state badge InUse, 80 x 18
    NotPresentIcons,        // state badge NotPresent, 80 x 18
    PercentB,               // "percent_b.png": loaded, drawn by no window
    PercentO,               // "percent_o.png": loaded, drawn by no window
    StandbyIcons,           // state badge Standby, 80 x 18
    InfoIco,                // information button, released (also disabled and highlight), 20 x 20
    InfoIcoMover,           // information button, pressed
    OffBtn,                 // on/off switch, off, 63 x 26
    OnBtn,                  // on/off switch, on, 63 x 26
    SettingsIcon,           // settings button (all four images), 20 x 20
    PowerBtn,               // e-mail settings window buttons, released, 30 x 30
    PowerBtnMover,          // the same, pressed
    BatteryWarningN1,       // warning badge of pack A, 75 x 42
    BatteryWarningN2,       // warning badge of pack B
    BatteryWarningN3,       // warning badge of pack C
    RemoteChargingIcons,    // "01_RemoteMonitor" badges: loaded, drawn by no window
    RemoteInuseIcons,       //
    RemoteNotPresentIcons,  //
    RemoteapBg,             // "remoteap_bg.png": remote page background, 634 x 450
    RemoteStandbyIcons,     // loaded, drawn by no window
    DegreeC,                // "Degree_C.png": degree-Celsius sign, 13 x 12
};

inline constexpr std::size_t kSkinImageCount = 33;

constexpr std::size_t Index(SkinImage image) {
    return static_cast<std::size_t>(image);
}

// Paths below the image base folder, in load order, each beginning with a separator. The file
// names are the skin's own and are kept as they stand (spaces and case included).
inline constexpr std::array<std::string_view, kSkinImageCount> kSkinImagePaths = {
    "/Icon/00_BatteryMonitor/Battery Status Monitor_bg.png",
    "/Icon/00_BatteryMonitor/BB10.png",
    "/Icon/00_BatteryMonitor/BB10C.png",
    "/Icon/00_BatteryMonitor/BB25.png",
    "/Icon/00_BatteryMonitor/BB25C.png",
    "/Icon/00_BatteryMonitor/BB50.png",
    "/Icon/00_BatteryMonitor/BB50C.png",
    "/Icon/00_BatteryMonitor/BB75.png",
    "/Icon/00_BatteryMonitor/BB75C.png",
    "/Icon/00_BatteryMonitor/BB100.png",
    "/Icon/00_BatteryMonitor/BB100C.png",
    "/Icon/00_BatteryMonitor/Charging_icons.png",
    "/Icon/00_BatteryMonitor/Inuse_icons.png",
    "/Icon/00_BatteryMonitor/NotPresent_icons.png",
    "/Icon/00_BatteryMonitor/percent_b.png",
    "/Icon/00_BatteryMonitor/percent_o.png",
    "/Icon/00_BatteryMonitor/Standby_icons.png",
    "/Icon/00_BatteryMonitor/info_ico.png",
    "/Icon/00_BatteryMonitor/info_ico_mover.png",
    "/Icon/00_BatteryMonitor/off_btn.png",
    "/Icon/00_BatteryMonitor/on_btn.png",
    "/Icon/00_BatteryMonitor/settings_icon.png",
    "/Icon/00_BatteryMonitor/power_btn.png",
    "/Icon/00_BatteryMonitor/power_btn_mover.png",
    "/Icon/00_BatteryMonitor/BATTERY_WARNING_ICO_N1.png",
    "/Icon/00_BatteryMonitor/BATTERY_WARNING_ICO_N2.png",
    "/Icon/00_BatteryMonitor/BATTERY_WARNING_ICO_N3.png",
    "/Icon/01_RemoteMonitor/Charging_icons.png",
    "/Icon/01_RemoteMonitor/Inuse_icons.png",
    "/Icon/01_RemoteMonitor/NotPresent_icons.png",
    "/Icon/01_RemoteMonitor/remoteap_bg.png",
    "/Icon/01_RemoteMonitor/Standby_icons.png",
    "/Icon/01_RemoteMonitor/Degree_C.png",
};

// The size at which the windows draw each image (the artwork is made at this size).
struct SkinImageSize {
    int width;
    int height;
};
SkinImageSize DrawingSize(SkinImage image);

// The row just under the letters of "Degree_C.png": drawn this far above a text's baseline, the
// sign stands on the line of the number before it.
inline constexpr int kDegreeSignBaseline = 11;

}  // namespace tesl
