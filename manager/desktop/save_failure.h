// A setting that could not be written to the settings file holds only until Tesl ends: the
// operator is told, once per window, in a box that waits for nobody.
#pragma once

class QWidget;

namespace tesl {

inline constexpr const char kSettingNotSavedText[] =
    "The setting could not be saved to the settings file; it holds until Tesl ends.";

// Shows the box over `owner` unless `told` is already set, and sets it.
void TellSettingNotSaved(QWidget* owner, bool& told);

}  // namespace tesl
