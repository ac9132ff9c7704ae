// The artwork of the Tesl skin, drawn by code: every one of the 33 catalogue images at the size
// the pages draw it, in one palette (manager/skin/skin_palette.h), with the words of one
// Language entry. The generator program writes them as PNG files; the layout constants below
// are the pages' own, so the backgrounds frame exactly what the pages draw over them.
//
// Needs a QGuiApplication (fonts).
#pragma once

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <string>

#include "manager/skin/artwork/skin_texts.h"
#include "manager/skin/c_load_image.h"
#include "manager/skin/skin_image.h"
#include "manager/skin/skin_picture.h"

namespace tesl::artwork {

// The em of the pack headings ("Battery A") on the battery page's background, in pixels.
inline constexpr int kPackHeadingPixels = 14;

// The tab bar at the top of the main window's pages (y 0 to 30): "Battery Status" x 0 to 150,
// "Remote Units" 150 to 257, "History" 257 to 364, in the words of the entry. The battery and
// remote backgrounds carry it; the History page, which has no background image, draws it.
inline constexpr int kTabBattery = 0;
inline constexpr int kTabRemote = 1;
inline constexpr int kTabHistory = 2;
inline constexpr int kHistoryTabRight = 364;
void DrawTabBar(QPainter& painter, const SkinTexts& texts, int activeTab);
// The words of "iLanguage" `language` (0 English, anything else Vietnamese).
const SkinTexts& TextsForLanguage(std::int32_t language);

// One image of the catalogue at its drawing size, `scale` times as many pixels each way (the
// same drawing; the image's device pixel ratio is `scale`).
QImage DrawSkinImage(SkinImage image, const SkinTexts& texts, qreal scale = 1);
// The image at its drawing size and doubled, as the catalogue loads them from the files.
SkinPicture DrawSkinPicture(SkinImage image, const SkinTexts& texts);

// The built-in artwork for a skin that cannot be loaded: every image of `catalogue` that did
// not load is drawn here at run time, with the words of "iLanguage" `language` (0 English,
// anything else Vietnamese), so that the pages keep their images and buttons. Returns how many
// images it drew (0 for a complete skin).
int FillFromBuiltInArtwork(CLoadImage& catalogue, std::int32_t language);

// Writes all 33 files of one Language entry below `entryFolder` (the catalogue's paths,
// folders made as needed), each with its doubled picture "name@2x.png" beside it. False with
// `error` set when a file cannot be written.
bool WriteLanguageEntry(const std::string& entryFolder, const SkinTexts& texts, std::string& error);

}  // namespace tesl::artwork
