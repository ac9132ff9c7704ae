#include "manager/core/settings_store.h"

#include <charconv>
#include <filesystem>

#include "manager/core/base64_text.h"
#include "platform/debug_trace.h"
#include "platform/paths.h"
#include "platform/settings_file.h"

namespace tesl {
namespace {

using IntField = std::int32_t AppSettings::*;
using TextField = std::string AppSettings::*;

// The thirteen keys, in the order in which they are loaded and saved.
struct KeyInfo {
    const char* section;
    const char* key;
    IntField intField;    // set for integer keys
    TextField textField;  // set for text keys
};

constexpr KeyInfo kKeys[] = {
    {kSettingSection, "iBuzzerSwitch", &AppSettings::iBuzzerSwitch, nullptr},
    {kSettingSection, "iBuzzerValue", &AppSettings::iBuzzerValue, nullptr},
    {kSettingSection, "iShowDownValue", &AppSettings::iShowDownValue, nullptr},
    {kSettingSection, "iLanguage", &AppSettings::iLanguage, nullptr},
    {kEmailSection, "iChargeTimesOver", &AppSettings::iChargeTimesOver, nullptr},
    {kEmailSection, "iFCCUnder", &AppSettings::iFCCUnder, nullptr},
    {kEmailSection, "SMTP", nullptr, &AppSettings::SMTP},
    {kEmailSection, "PORT", nullptr, &AppSettings::PORT},
    {kEmailSection, "EMAILADDRESS", nullptr, &AppSettings::EMAILADDRESS},
    {kEmailSection, "ACCOUNT", nullptr, &AppSettings::ACCOUNT},
    {kEmailSection, "PASSWORD", nullptr, &AppSettings::PASSWORD},
    {kEmailSection, "SECURE", nullptr, &AppSettings::SECURE},
    {kEmailSection, "iAutoSend", &AppSettings::iAutoSend, nullptr},
};

bool IsPasswordKey(const KeyInfo& info) {
    return info.textField == &AppSettings::PASSWORD;
}

bool ParseInt32(const std::string& text, std::int32_t& value) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last && first != last;
}

// Reads the current file for an update; a file that cannot be read is kept aside first, so
// that the save that follows does not destroy it.
platform::SettingsFile ReadForUpdate(const std::string& path) {
    platform::SettingsFile file;
    std::string problem;
    if (file.Load(path, &problem) == platform::SettingsFile::LoadResult::Unreadable) {
        const auto kept = platform::KeepUnreadableFile(path);
        platform::DebugTrace("settings: " + path + " unreadable (" + problem + "), kept as " +
                             kept.value_or("<could not keep>"));
    }
    return file;
}

}  // namespace

SettingsStore::SettingsStore(std::string path, platform::DataProtection& protection)
    : path_(std::move(path)), protection_(protection) {}

SettingsLoadReport SettingsStore::LoadSettings(AppSettings& settings) {
    SettingsLoadReport report;
    const AppSettings defaults;
    settings = defaults;

    platform::SettingsFile file;
    std::string problem;
    const auto result = file.Load(path_, &problem);
    report.fileFound = result != platform::SettingsFile::LoadResult::Missing;
    if (result == platform::SettingsFile::LoadResult::Unreadable) {
        report.problem = problem;
        report.keptUnreadableAs = platform::KeepUnreadableFile(path_).value_or("");
        platform::DebugTrace("settings: " + path_ + " unreadable (" + problem +
                             "), defaults loaded");
        return report;
    }

    for (const KeyInfo& info : kKeys) {
        const auto stored = file.Get(info.section, info.key);
        if (!stored)
            continue;
        if (info.intField != nullptr) {
            std::int32_t value = 0;
            if (ParseInt32(*stored, value)) {
                settings.*info.intField = value;
            } else {
                report.defaultedKeys.emplace_back(info.key);
            }
        } else if (IsPasswordKey(info)) {
            const auto sealed = Base64Decode(*stored);
            const auto plain = sealed ? protection_.Unprotect(*sealed) : std::nullopt;
            report.passwordWasPlainText = !plain.has_value();
            settings.PASSWORD = plain ? *plain : *stored;
        } else {
            settings.*info.textField = *stored;
        }
    }
    if (!report.defaultedKeys.empty()) {
        // The bad values are replaced by the next save; keep what was there.
        report.keptUnreadableAs = platform::KeepCopyOfFile(path_).value_or("");
        report.problem = "not an integer: " + report.defaultedKeys.front();
    }
    return report;
}

bool SettingsStore::SaveSettings(const AppSettings& settings) {
    platform::SettingsFile file = ReadForUpdate(path_);
    for (const KeyInfo& info : kKeys) {
        if (info.intField != nullptr) {
            file.Set(info.section, info.key, std::to_string(settings.*info.intField));
        } else if (IsPasswordKey(info)) {
            // Without the key the password is not written at all, rather than in the clear.
            if (const auto sealed = protection_.Protect(settings.PASSWORD)) {
                file.Set(info.section, info.key, Base64Encode(*sealed));
            } else {
                platform::DebugTrace("settings: data protection unavailable, password not saved");
            }
        } else {
            file.Set(info.section, info.key, settings.*info.textField);
        }
    }
    std::string problem;
    if (!file.SaveAtomically(path_, &problem)) {
        platform::DebugTrace("settings: save failed: " + problem);
        return false;
    }
    return true;
}

bool SettingsStore::SaveSettingInt(const std::string& section, const std::string& key,
                                   std::int32_t value) {
    platform::SettingsFile file = ReadForUpdate(path_);
    file.Set(section, key, std::to_string(value));
    std::string problem;
    if (!file.SaveAtomically(path_, &problem)) {
        platform::DebugTrace("settings: save of " + key + " failed: " + problem);
        return false;
    }
    return true;
}

std::string ProfileNameForProgram(const std::string& programPath) {
    std::string name = std::filesystem::path(programPath).stem().string();
    if (name.empty())
        return "Tesl";
    if (name.front() >= 'a' && name.front() <= 'z')
        name.front() = static_cast<char>(name.front() - 'a' + 'A');
    return name;
}

std::string SettingsPathForProfile(const std::string& profile) {
    return platform::ConfigHome() + "/Zav/" + profile + ".ini";
}

std::int32_t ToggleSetting(std::int32_t& field, SettingsStore& store, const std::string& section,
                           const std::string& key) {
    field = field == 1 ? 0 : 1;
    store.SaveSettingInt(section, key, field);
    return field;
}

}  // namespace tesl
