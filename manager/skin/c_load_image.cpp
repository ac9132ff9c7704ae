/*
 * Loads the skin's images from files into one fixed array of pictures, indexed by SkinImage, and
 * hands out sizes and paths for them. LoadAll overwrites each slot, leaving a null image where a
 * file fails, and FillMissing then draws only into those slots, so it has to run after LoadAll.
 * FreeAll empties the slots but keeps the array.
 */
#include "manager/skin/c_load_image.h"

#include <QColorSpace>
#include <QImageReader>
#include <QString>

namespace tesl {

// Sizes are in page pixels, not those of a file. The switch has no default, so compilers that
// check enum switches can report an image left out; {0, 0} is reached only by a value outside the
// cases.
SkinImageSize DrawingSize(SkinImage image) {
    switch (image) {
        case SkinImage::BatteryMonitorBg:
        case SkinImage::RemoteapBg:
            return {634, 450};
        case SkinImage::BB10:
        case SkinImage::BB10C:
        case SkinImage::BB25:
        case SkinImage::BB25C:
        case SkinImage::BB50:
        case SkinImage::BB50C:
        case SkinImage::BB75:
        case SkinImage::BB75C:
        case SkinImage::BB100:
        case SkinImage::BB100C:
            return {31, 17};
        case SkinImage::ChargingIcons:
        case SkinImage::InuseIcons:
        case SkinImage::NotPresentIcons:
        case SkinImage::StandbyIcons:
        case SkinImage::RemoteChargingIcons:
        case SkinImage::RemoteInuseIcons:
        case SkinImage::RemoteNotPresentIcons:
        case SkinImage::RemoteStandbyIcons:
            return {80, 18};
        case SkinImage::PercentB:
        case SkinImage::PercentO:
            return {20, 20};
        case SkinImage::InfoIco:
        case SkinImage::InfoIcoMover:
        case SkinImage::SettingsIcon:
            return {20, 20};
        case SkinImage::OffBtn:
        case SkinImage::OnBtn:
            return {63, 26};
        case SkinImage::PowerBtn:
        case SkinImage::PowerBtnMover:
            return {30, 30};
        case SkinImage::BatteryWarningN1:
        case SkinImage::BatteryWarningN2:
        case SkinImage::BatteryWarningN3:
            return {75, 42};
        case SkinImage::DegreeC:
            return {13, 12};
    }
    return {0, 0};
}

std::string CLoadImage::PathOf(SkinImage image) const {
    return imageBaseFolder + std::string(kSkinImagePaths[Index(image)]);
}

std::string CLoadImage::DoubledPathOf(SkinImage image) const {
    std::string path = PathOf(image);
    const std::string extension = ".png";
    path.insert(path.size() - extension.size(), "@2x");
    return path;
}

QImage CLoadImage::DecodeSkinFile(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(false);
    QImage image = reader.read();
    if (image.isNull())
        return QImage();
    // Drawn colours are sRGB, as the page's texts and fills are; a file made for another space
    // is converted once here rather than on every paint.
    const QColorSpace srgb(QColorSpace::SRgb);
    // A file without a valid colour space skips this step, and its values are taken as sRGB
    // unchanged.
    if (image.colorSpace().isValid() && image.colorSpace() != srgb)
        image.convertToColorSpace(srgb);
    // Premultiplied ARGB is the format QPainter blends quickly, so later paints need no
    // conversion.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void CLoadImage::LoadAll() {
    for (std::size_t i = 0; i < kSkinImageCount; ++i) {
        const auto id = static_cast<SkinImage>(i);
        SkinPicture& picture = pictures_[i];
        picture.standard = DecodeSkinFile(PathOf(id));
        // A doubled picture only beside its file: alone it would stand for a missing one.
        picture.doubled = picture.standard.isNull() ? QImage() : DecodeSkinFile(DoubledPathOf(id));
    }
}

// An empty `make` ends the loop at once and returns 0. A filled slot is replaced whole, doubled
// picture included, and is counted even if `make` returned a null image.
int CLoadImage::FillMissing(const std::function<SkinPicture(SkinImage)>& make) {
    int filled = 0;
    for (std::size_t i = 0; i < kSkinImageCount && make; ++i) {
        if (!pictures_[i].standard.isNull())
            continue;
        pictures_[i] = make(static_cast<SkinImage>(i));
        ++filled;
    }
    return filled;
}

// Slots are reset in place, so pointers from Ptr() stay valid and lead to null images.
void CLoadImage::FreeAll() {
    for (SkinPicture& picture : pictures_)
        picture = SkinPicture();
}

int CLoadImage::LoadedCount() const {
    int count = 0;
    for (const SkinPicture& picture : pictures_)
        count += picture.standard.isNull() ? 0 : 1;
    return count;
}

}  // namespace tesl
