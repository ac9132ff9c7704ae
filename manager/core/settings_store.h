// The settings store of Tesl: the thirteen keys of AppSettings in a per-user INI file,
//   $XDG_CONFIG_HOME/Zav/<profile>.ini   with the sections [Setting] and [Email].
// The profile is the program's base name with its first letter in upper case, so the `tesl`
// program uses Zav/Tesl.ini.
//
// Integers are decimal text. The password is never written in the clear: it is sealed with the
// per-user data protection and stored as Base64. A stored value that is not a sealed blob is
// taken as a plain-text password (and sealed on the next save); a sealed blob that does not
// open (the key file missing or another one) is reported, loads as no password and is kept in
// the file as it is until a new password is saved, never re-sealed or sent.
//
// A damaged file keeps what can be read: each key that reads well keeps its value, absent or
// unreadable keys take their defaults, the trace names them, and a copy of the file is kept
// before the next save writes it back clean. Only a file of which nothing can be read is
// moved aside whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "manager/core/app_settings.h"
#include "platform/data_protection.h"
#include "platform/settings_file.h"

namespace tesl {

inline constexpr const char* kSettingSection = "Setting";
inline constexpr const char* kEmailSection = "Email";
inline constexpr const char kPasswordUnsealableText[] =
    "the mail password cannot be unsealed; enter it again";

// What a load found beside the values.
struct SettingsLoadReport {
    bool fileFound = false;
    // Set when the file could not be read or understood, whole or in part: where it (or a
    // copy of it) was kept, and why.
    std::string keptUnreadableAs;
    std::string problem;
    // Keys whose stored value was not a valid integer and were given their default.
    std::vector<std::string> defaultedKeys;
    // Keys not in the file (or in a line that could not be read), given their default.
    std::vector<std::string> absentKeys;
    // The lines of the file that could not be read, e.g. "line 4: expected key=value".
    std::vector<std::string> damagedLines;
    bool passwordWasPlainText = false;
    // The stored password is sealed but cannot be unsealed here: the record holds none.
    bool passwordUnsealable = false;
};

// What a program tells its user after the load: the damage and the keys that defaulted, then
// kPasswordUnsealableText when it applies; one line each, empty when all is well.
std::vector<std::string> SettingsLoadMessages(const SettingsLoadReport& report,
                                              const std::string& path);

class SettingsStore {
  public:
    SettingsStore(std::string path, platform::DataProtection& protection);

    // Fills settings from the file, key by key, with the default for every key that is absent
    // or unreadable. A file that cannot be read at all is moved aside (never lost) and every
    // key takes its default; one that is damaged in part is copied aside first.
    SettingsLoadReport LoadSettings(AppSettings& settings);
    // Writes all thirteen keys. A failure leaves the file as it was; false then. While the
    // loaded password could not be unsealed and no new one was entered (the record's is
    // empty), the stored sealed value is written back unchanged.
    bool SaveSettings(const AppSettings& settings);
    // Writes one integer key.
    bool SaveSettingInt(const std::string& section, const std::string& key, std::int32_t value);

    const std::string& Path() const { return path_; }
    // The stored password could not be unsealed at the last load and no new one has been
    // saved since: a window that edits it tells the operator kPasswordUnsealableText.
    bool PasswordUnsealable() const { return !unsealablePassword_.empty(); }

  private:
    platform::SettingsFile ReadForUpdate();
    void LoadPassword(const std::string& stored, AppSettings& settings, SettingsLoadReport& report);
    void SavePassword(platform::SettingsFile& file, const char* section, const char* key,
                      const std::string& password);

    std::string path_;
    platform::DataProtection& protection_;
    // The sealed password that could not be unsealed at the last load, kept as it was.
    std::string unsealablePassword_;
    // The damaged file was copied aside at the load; the next save need not copy it again.
    bool damageKept_ = false;
};

// "tesl" -> "Tesl": the profile name of a program file.
std::string ProfileNameForProgram(const std::string& programPath);
// $XDG_CONFIG_HOME/Zav/<profile>.ini
std::string SettingsPathForProfile(const std::string& profile);

// The toggle of the two switches: 1 becomes 0, anything else becomes 1; the record's field is
// set first, then the key is written (`saved`, when given, says whether it was).
std::int32_t ToggleSetting(std::int32_t& field, SettingsStore& store, const std::string& section,
                           const std::string& key, bool* saved = nullptr);

}  // namespace tesl
