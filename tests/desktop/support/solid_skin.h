// A skin for pixel tests: every one of the 33 images is a plain rectangle of its own colour at
// its drawing size, written below a temporary image base folder and loaded into a catalogue.
// A test then finds an image on a rendered page by its colour.
#pragma once

#include <QColor>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <initializer_list>
#include <string>

#include "manager/skin/c_load_image.h"
#include "manager/skin/skin_image.h"

namespace tesl::testing {

// Distinct, saturated colours: never white, black or the pages' text greys.
inline QColor SolidColourOf(SkinImage image) {
    return QColor::fromHsv(static_cast<int>(Index(image)) * 359 / 33, 200, 230).toRgb();
}

class SolidSkin {
  public:
    // Writes every image except those in `missing`, then loads the catalogue.
    explicit SolidSkin(std::initializer_list<SkinImage> missing = {}) {
        for (std::size_t i = 0; i < kSkinImageCount; ++i) {
            const auto image = static_cast<SkinImage>(i);
            bool skip = false;
            for (SkinImage m : missing)
                skip = skip || m == image;
            if (skip)
                continue;
            const QString path =
                dir_.path() + QString::fromUtf8(kSkinImagePaths[i].data(),
                                                static_cast<int>(kSkinImagePaths[i].size()));
            QDir().mkpath(QFileInfo(path).path());
            const SkinImageSize size = DrawingSize(image);
            QImage png(size.width, size.height, QImage::Format_RGB32);
            png.fill(SolidColourOf(image));
            png.save(path, "PNG");
        }
        images.imageBaseFolder = dir_.path().toStdString();
        images.LoadAll();
    }

    CLoadImage images;

  private:
    QTemporaryDir dir_;
};

}  // namespace tesl::testing
