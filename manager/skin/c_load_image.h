// CLoadImage, the skin image catalogue: the 33 images of the skin, decoded once at start-up from
// fixed paths below `imageBaseFolder` and kept for the whole run.
//
// Usage (the start-up): set `imageBaseFolder`, call LoadAll() once, hand the catalogue to the
// windows, call FreeAll() after the main window has closed. Painters read images with Get().
// A file that is missing or cannot be decoded gives a null image, which draws nothing; the
// start-up fills such gaps with the built-in artwork (FillMissing). Only the GUI thread loads,
// draws and frees; the images are read-only in between.
#pragma once

#include <QImage>
#include <array>
#include <functional>
#include <string>

#include "manager/skin/skin_image.h"
#include "manager/skin/skin_picture.h"

namespace tesl {

class CLoadImage {
  public:
    // The program folder followed by "./Language/" and the selected language entry, without a
    // trailing separator. Every catalogue path is appended to it unchanged.
    std::string imageBaseFolder;

    // Decodes every image of the catalogue, in load order, with the file's embedded colour
    // profile applied (converted to sRGB), and its doubled picture "name@2x.png" where the
    // skin has one. Replaces what an earlier call loaded.
    void LoadAll();
    // Gives every image that did not load the picture `make` draws for it (the built-in
    // artwork); returns how many it gave.
    int FillMissing(const std::function<SkinPicture(SkinImage)>& make);
    // Releases every image; Get() then returns null images.
    void FreeAll();

    // The decoded image at its drawing size, or a null QImage when it is missing or could not
    // be decoded.
    const QImage& Get(SkinImage image) const { return pictures_[Index(image)].standard; }
    // For SkinButton and the painters that keep references: never null, possibly null images.
    const SkinPicture* Ptr(SkinImage image) const { return &pictures_[Index(image)]; }

    // The full path of one image below `imageBaseFolder`, and of its doubled picture.
    std::string PathOf(SkinImage image) const;
    std::string DoubledPathOf(SkinImage image) const;
    // How many images decoded (for the start-up's trace).
    int LoadedCount() const;

    // Decodes one PNG file as LoadAll does; a null image on any failure.
    static QImage DecodeSkinFile(const std::string& path);

  private:
    std::array<SkinPicture, kSkinImageCount> pictures_;
};

}  // namespace tesl
