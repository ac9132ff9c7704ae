// Pictures of the skin for review and for the README: the two pages composed with sample
// readings at the places the pages draw them, and a sheet of every small image enlarged.
#pragma once

#include <QImage>
#include <vector>

#include "manager/skin/artwork/skin_texts.h"

namespace tesl::artwork {

// The battery page and the remote page of one entry, with sample packs and units.
QImage PreviewBatteryPage(const SkinTexts& texts, bool lowPower);
QImage PreviewRemotePage(const SkinTexts& texts);
// The pages of every entry in a grid, one row per entry.
QImage PreviewComposite(const std::vector<SkinTexts>& entries);
// Every image but the backgrounds, enlarged `scale` times without smoothing.
QImage PreviewSheet(const SkinTexts& texts, int scale);

}  // namespace tesl::artwork
