// CLoadImage, the skin image catalogue: the 33 images of the skin, decoded once at start-up from
// fixed paths below `imageBaseFolder` and kept for the whole run.
//
// Usage (the start-up): set `imageBaseFolder`, call LoadAll() once, hand the catalogue to the
// windows, call FreeAll() after the main window has closed. Painters read images with Get().
// A file that is missing or cannot be decoded gives a null image, which draws nothing; nothing
// is reported. Only the GUI thread loads, draws and frees; the images are read-only in between.
#pragma once

#include <QImage>
#include <array>
#include <string>

#include "manager/skin/skin_image.h"

namespace tesl {

class CLoadImage {
  public:
    // The program folder followed by "./Language/" and the selected language entry, without a
    // trailing separator. Every catalogue path is appended to it unchanged.
    std::string imageBaseFolder;

    // Decodes every image of the catalogue, in load order, with the file's embedded colour
    // profile applied (converted to sRGB). Replaces what an earlier call loaded.
    void LoadAll();
    // Releases every image; Get() then returns null images.
    void FreeAll();

    // The decoded image, or a null QImage when it is missing or could not be decoded.
    const QImage& Get(SkinImage image) const { return images_[Index(image)]; }
    // For SkinButton and the painters that keep references: never null, possibly a null image.
    const QImage* Ptr(SkinImage image) const { return &images_[Index(image)]; }

    // The full path of one image below `imageBaseFolder`.
    std::string PathOf(SkinImage image) const;
    // How many images decoded (for the start-up's trace).
    int LoadedCount() const;

    // Decodes one PNG file as LoadAll does; a null image on any failure.
    static QImage DecodeSkinFile(const std::string& path);

  private:
    std::array<QImage, kSkinImageCount> images_;
};

}  // namespace tesl
