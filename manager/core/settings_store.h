// The settings store of Tesl: the thirteen keys of AppSettings in a per-user INI file,
//   $XDG_CONFIG_HOME/Zav/<profile>.ini   with the sections [Setting] and [Email].
// The profile is the program's base name with its first letter in upper case, so the `tesl`
// program uses Zav/Tesl.ini.
//
// Integers are decimal text. The password is never written in the clear: it is sealed with the
// per-user data protection and stored as Base64; a stored value that does not decode and
// authenticate is taken as a plain-text password (and sealed on the next save).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "manager/core/app_settings.h"
#include "platform/data_protection.h"

namespace tesl {

inline constexpr const char* kSettingSection = "Setting";
inline constexpr const char* kEmailSection = "Email";

// What a load found beside the values.
struct SettingsLoadReport {
    bool fileFound = false;
    // Set when the file could not be read or understood: where it was kept, and why.
    std::string keptUnreadableAs;
    std::string problem;
    // Keys whose stored value was not a valid integer and were given their default.
    std::vector<std::string> defaultedKeys;
    bool passwordWasPlainText = false;
};

class SettingsStore {
  public:
    SettingsStore(std::string path, platform::DataProtection& protection);

    // Fills settings from the file, key by key, with the default for every key that is absent
    // or unreadable. A file that cannot be read at all is moved aside (never lost) and every
    // key takes its default.
    SettingsLoadReport LoadSettings(AppSettings& settings);
    // Writes all thirteen keys. A failure leaves the file as it was; false then.
    bool SaveSettings(const AppSettings& settings);
    // Writes one integer key.
    bool SaveSettingInt(const std::string& section, const std::string& key, std::int32_t value);

    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    platform::DataProtection& protection_;
};

// "tesl" -> "Tesl": the profile name of a program file.
std::string ProfileNameForProgram(const std::string& programPath);
// $XDG_CONFIG_HOME/Zav/<profile>.ini
std::string SettingsPathForProfile(const std::string& profile);

// The toggle of the two switches: 1 becomes 0, anything else becomes 1; the record's field is
// set first, then the key is written.
std::int32_t ToggleSetting(std::int32_t& field, SettingsStore& store, const std::string& section,
                           const std::string& key);

}  // namespace tesl
