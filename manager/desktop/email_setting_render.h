// The e-mail settings window's pure render step: what is painted under its controls (the
// grey fill, the eight labels, the automatic-mail switch and the two image buttons), with no
// window system. The edits, the static texts and the drop-down are widgets over it.
#pragma once

#include <QFont>
#include <QImage>
#include <QSize>
#include <array>

#include "manager/skin/c_load_image.h"
#include "manager/skin/skin_button.h"
#include "manager/skin/skin_rect.h"

namespace tesl {

inline constexpr SkinRect kSetEmailButtonRect{50, 300, 80, 330};
inline constexpr SkinRect kSendTestButtonRect{220, 300, 250, 330};
inline constexpr SkinRect kAutoSendSwitchRect{335, 15, 398, 41};

struct EmailLabel {
    int y;
    const char* text;
};
// Left-aligned at x 20, beside the edit each names.
inline constexpr int kEmailLabelX = 20;
inline constexpr std::array<EmailLabel, 8> kEmailLabels = {{{55, "IC Charge times over"},
                                                            {85, "Battery Full Charge Capacity"},
                                                            {115, "SMTP Server"},
                                                            {145, "Port number"},
                                                            {175, "E-mail"},
                                                            {205, "Account"},
                                                            {235, "Password"},
                                                            {265, "Secure connection"}}};

// The window's two fonts: Arial bold with a 12-pixel line (labels and static texts) and with a
// 16-pixel line (edits and drop-down).
QFont EmailLabelFont();
QFont EmailEditFont();

struct EmailSettingView {
    bool autoSendOn = false;  // iAutoSend is exactly 1
};

// `devicePixelRatio` 0 renders at the application's (manager/skin/skin_paint.h).
QImage RenderEmailSettingPage(const QSize& clientSize, const EmailSettingView& view,
                              const CLoadImage& images, const SkinButton& setEmail,
                              const SkinButton& sendTest, qreal devicePixelRatio = 0);

}  // namespace tesl
