// Dialog units to pixels for the Pelmot dialog: the conversion shared by every Qt dialog of the
// system (platform/qt/dialog_units.h).
#pragma once

#include "platform/qt/dialog_units.h"

namespace pelmot::ui {

using platform::DuRect;
using platform::DuToPxX;
using platform::DuToPxY;
using platform::kBaseUnitX;
using platform::kBaseUnitY;
using platform::kDialogFontPoints;

}  // namespace pelmot::ui
