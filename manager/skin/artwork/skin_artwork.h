// The artwork of the Tesl skin, drawn by code: every one of the 33 catalogue images at the size
// the pages draw it, in one palette (manager/skin/skin_palette.h), with the words of one
// Language entry. The generator program writes them as PNG files; the layout constants below
// are the pages' own, so the backgrounds frame exactly what the pages draw over them.
//
// Needs a QGuiApplication (fonts).
#pragma once

#include <QImage>
#include <string>

#include "manager/skin/artwork/skin_texts.h"
#include "manager/skin/skin_image.h"

namespace tesl::artwork {

// The em of the pack headings ("Battery A") on the battery page's background, in pixels.
inline constexpr int kPackHeadingPixels = 14;

// One image of the catalogue at its drawing size.
QImage DrawSkinImage(SkinImage image, const SkinTexts& texts);

// Writes all 33 files of one Language entry below `entryFolder` (the catalogue's paths,
// folders made as needed). False with `error` set when a file cannot be written.
bool WriteLanguageEntry(const std::string& entryFolder, const SkinTexts& texts, std::string& error);

}  // namespace tesl::artwork
