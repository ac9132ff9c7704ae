/*
 * Paints the e-mail settings page into an image from the values passed in, and supplies the two
 * fonts that the painted labels share with the dialog's widgets.
 */
#include "manager/desktop/email_setting_render.h"

#include <QPainter>

#include "manager/skin/skin_paint.h"

namespace tesl {

QFont EmailLabelFont() {
    return SkinFont(QStringLiteral("Arial"), 12, true);
}

QFont EmailEditFont() {
    return SkinFont(QStringLiteral("Arial"), 16, true);
}

QImage RenderEmailSettingPage(const QSize& clientSize, const EmailSettingView& view,
                              const CLoadImage& images, const SkinButton& setEmail,
                              const SkinButton& sendTest, qreal devicePixelRatio) {
    return RenderSkinnedPage(
        {clientSize, kDialogGrey, nullptr, devicePixelRatio},
        [&](QPainter& p) {
            p.setFont(EmailLabelFont());
            p.setPen(Qt::black);
            // Each label sits on the drawing surface's default opaque white text background.
            for (const EmailLabel& label : kEmailLabels) {
                DrawTextAtOpaque(p, kEmailLabelX, label.y, TextAlign::Left,
                                 QString::fromLatin1(label.text), Qt::white);
            }
            // The dialog tests clicks against this same rectangle and gives it to the switch's
            // focus proxy, so the picture and the area that answers move together when it is
            // changed.
            DrawStretched(p, images.Ptr(view.autoSendOn ? SkinImage::OnBtn : SkinImage::OffBtn),
                          kAutoSendSwitchRect);
        },
        {&setEmail, &sendTest});
}

}  // namespace tesl
