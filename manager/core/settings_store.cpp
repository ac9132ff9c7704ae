/*
 * Loads the settings file into AppSettings and writes it back, both driven by one key table. A
 * load starts from the defaults and reports what it could not use; a save reads the file again and
 * sets the keys on top. Two members carry state from a load to later saves: damageKept_ says that
 * the damaged file was dealt with, and unsealablePassword_ holds a password text that did not
 * open. LoadSettings therefore has to run before SaveSettings, or an unopened password would be
 * replaced.
 */
#include "manager/core/settings_store.h"

#include <charconv>
#include <filesystem>

#include "manager/core/sealed_secret.h"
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
    // One of the two member pointers is set in each row; load and save test intField first and
    // take the row as text when it is null.
    IntField intField;    // set for integer keys
    TextField textField;  // set for text keys
};

// A row here is enough for a key to be both loaded and saved. The order also decides how keys are
// listed in the load messages.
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
    // Compares the member pointer, not the key text, so renaming the key in the file cannot make
    // the password bypass the sealing.
    return info.textField == &AppSettings::PASSWORD;
}

bool ParseInt32(const std::string& text, std::int32_t& value) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // std::from_chars takes a minus sign but no plus, so one leading plus is skipped by hand.
    if (first != last && *first == '+')
        ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    // The whole text must be a number that fits: "12x" fails because the end is not reached,
    // "2147483648" because it is one too large, and a lone "+" because no digits follow.
    return ec == std::errc() && end == last && first != last;
}

std::string JoinedNames(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

// Builds at most two messages, one about the file and one about the password. Absent keys alone
// give none; they are named only when the file was damaged as well.
std::vector<std::string> SettingsLoadMessages(const SettingsLoadReport& report,
                                              const std::string& path) {
    std::vector<std::string> messages;
    // True when the file was read but lost something. An unreadable file leaves both lists empty,
    // because LoadSettings returns before it fills them, and so gets the shorter "defaults used"
    // text.
    const bool damaged = !report.damagedLines.empty() || !report.defaultedKeys.empty();
    if (!report.keptUnreadableAs.empty() || !report.problem.empty()) {
        std::string text = "settings file " + path + " could not be read ";
        text += damaged ? "fully (" + report.problem + "); " : "(" + report.problem + "); ";
        if (!damaged) {
            text += "defaults used";
        } else {
            // Absent keys are listed too, since they hold defaults just as the unparsed ones do:
            // iLanguage unparsed and PORT absent gives "defaults used for iLanguage, PORT".
            std::vector<std::string> defaulted = report.defaultedKeys;
            defaulted.insert(defaulted.end(), report.absentKeys.begin(), report.absentKeys.end());
            text += defaulted.empty() ? "every key read well"
                                      : "defaults used for " + JoinedNames(defaulted);
        }
        if (!report.keptUnreadableAs.empty())
            text += ", old file kept as " + report.keptUnreadableAs;
        messages.push_back(text);
    }
    if (report.passwordUnsealable)
        messages.emplace_back(kPasswordUnsealableText);
    return messages;
}

SettingsStore::SettingsStore(std::string path, platform::DataProtection& protection)
    : path_(std::move(path)), protection_(protection) {}

// Reads the current file for an update. A file that cannot be read is moved aside first, and
// one that lost lines is copied aside (unless the load did already), so that the save that
// follows destroys nothing.
platform::SettingsFile SettingsStore::ReadForUpdate() {
    platform::SettingsFile file;
    std::string problem;
    const auto result = file.Load(path_, &problem);
    if (result == platform::SettingsFile::LoadResult::Unreadable) {
        const auto kept = platform::KeepUnreadableFile(path_);
        platform::DebugTrace("settings: " + path_ + " unreadable (" + problem + "), kept as " +
                             kept.value_or("<could not keep>"));
    } else if (!file.Damage().empty() && !damageKept_) {
        const auto kept = platform::KeepCopyOfFile(path_);
        platform::DebugTrace("settings: " + path_ + " damaged (" + problem + "), copy kept as " +
                             kept.value_or("<could not keep>"));
    }
    // The flag spares one copy: the first update after loading a damaged file skips it, and a
    // later update that finds damage makes its own.
    damageKept_ = false;
    return file;
}

SettingsLoadReport SettingsStore::LoadSettings(AppSettings& settings) {
    SettingsLoadReport report;
    const AppSettings defaults;
    // Set before anything is read, so that an absent or unparsed key, or the early return below,
    // leaves a default and not the caller's old value.
    settings = defaults;
    // Forgets the previous load; a password text left over from it would otherwise be written back
    // by the next save.
    unsealablePassword_.clear();
    damageKept_ = false;

    platform::SettingsFile file;
    std::string problem;
    const auto result = file.Load(path_, &problem);
    // An unreadable file counts as found; only a missing one does not.
    report.fileFound = result != platform::SettingsFile::LoadResult::Missing;
    if (result == platform::SettingsFile::LoadResult::Unreadable) {
        report.problem = problem;
        report.keptUnreadableAs = platform::KeepUnreadableFile(path_).value_or("");
        platform::DebugTrace("settings: " + path_ + " unreadable (" + problem +
                             "), defaults loaded");
        return report;
    }
    report.damagedLines = file.Damage();

    for (const KeyInfo& info : kKeys) {
        const auto stored = file.Get(info.section, info.key);
        if (!stored) {
            report.absentKeys.emplace_back(info.key);
            continue;
        }
        if (info.intField != nullptr) {
            // Parsed into a local first: for "12x" std::from_chars has already written 12 when the
            // check for the end of the text fails, and that must not reach the settings.
            std::int32_t value = 0;
            if (ParseInt32(*stored, value)) {
                settings.*info.intField = value;
            } else {
                report.defaultedKeys.emplace_back(info.key);
            }
        } else if (IsPasswordKey(info)) {
            LoadPassword(*stored, settings, report);
        } else {
            settings.*info.textField = *stored;
        }
    }
    // A value that is not an integer counts as damage like a lost line, because the next save
    // replaces it with the default or a newer value.
    if (!report.damagedLines.empty() || !report.defaultedKeys.empty()) {
        // The next save writes the file back clean; keep what was there.
        report.keptUnreadableAs = platform::KeepCopyOfFile(path_).value_or("");
        damageKept_ = true;
        report.problem = problem;
        // Adds to what the file reader reported, e.g. "not an integer: iLanguage, iFCCUnder",
        // after "; " when there is a text already.
        if (!report.defaultedKeys.empty()) {
            report.problem += (report.problem.empty() ? "" : "; ") +
                              std::string("not an integer: ") + JoinedNames(report.defaultedKeys);
        }
    }
    if (report.fileFound && (!report.absentKeys.empty() || !report.defaultedKeys.empty())) {
        platform::DebugTrace("settings: " + path_ + ": defaults for" +
                             (report.absentKeys.empty()
                                  ? std::string()
                                  : " absent keys " + JoinedNames(report.absentKeys)) +
                             (report.defaultedKeys.empty()
                                  ? std::string()
                                  : " unreadable keys " + JoinedNames(report.defaultedKeys)));
    }
    return report;
}

void SettingsStore::LoadPassword(const std::string& stored, AppSettings& settings,
                                 SettingsLoadReport& report) {
    const OpenedSecret opened = OpenSecret(stored, protection_);
    switch (opened.kind) {
        case OpenedSecret::Kind::Empty:
        case OpenedSecret::Kind::Plain:
            // Written by hand or by an older store: taken as it is, sealed on the next save.
            report.passwordWasPlainText = true;
            settings.PASSWORD = opened.secret;
            return;
        case OpenedSecret::Kind::Sealed:
            settings.PASSWORD = opened.secret;
            return;
        case OpenedSecret::Kind::Unsealable:
            break;
    }
    // Sealed under a key that is gone or another one: the blob is neither the password nor
    // to be sent as one.
    report.passwordUnsealable = true;
    settings.PASSWORD.clear();
    // Kept for SavePassword, which writes this same text back as long as no new password is
    // entered; the settings themselves show only an empty password.
    unsealablePassword_ = stored;
    platform::DebugTrace("settings: " + std::string(kPasswordUnsealableText) +
                         " (the data protection key is missing or not the one it was sealed "
                         "with)");
}

bool SettingsStore::SaveSettings(const AppSettings& settings) {
    // Starts from the file as it is on disk now, not from what the last load saw.
    platform::SettingsFile file = ReadForUpdate();
    for (const KeyInfo& info : kKeys) {
        if (info.intField != nullptr) {
            file.Set(info.section, info.key, std::to_string(settings.*info.intField));
        } else if (IsPasswordKey(info)) {
            SavePassword(file, info.section, info.key, settings.PASSWORD);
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

void SettingsStore::SavePassword(platform::SettingsFile& file, const char* section, const char* key,
                                 const std::string& password) {
    // No new password after one that could not be unsealed: the old one stays as it was
    // stored, for the key that sealed it. Without the key the password is not written at all,
    // rather than in the clear.
    OpenedSecret opened;
    // SecretToStore treats only Unsealable specially, so the kind can stay Empty in the other
    // cases, even when the password was loaded as sealed or plain.
    if (!unsealablePassword_.empty())
        opened.kind = OpenedSecret::Kind::Unsealable;
    // With a kept text and an empty password the kept text comes back unchanged; with a password
    // entered, that one is sealed instead.
    const auto value = SecretToStore(opened, unsealablePassword_, password, protection_);
    if (!value) {
        platform::DebugTrace("settings: data protection unavailable, password not saved");
        // Leaves the key as it was read from the file, and the other settings are still saved.
        return;
    }
    file.Set(section, key, *value);
    // A new password has taken the old text's place. Were the old text kept, a later save with an
    // empty password would bring it back.
    if (!password.empty())
        unsealablePassword_.clear();
}

bool SettingsStore::SaveSettingInt(const std::string& section, const std::string& key,
                                   std::int32_t value) {
    // Goes through the same read as a full save, so a damaged or unreadable file is set aside here
    // too. Other settings changed only in memory are not written.
    platform::SettingsFile file = ReadForUpdate();
    file.Set(section, key, std::to_string(value));
    std::string problem;
    if (!file.SaveAtomically(path_, &problem)) {
        platform::DebugTrace("settings: save of " + key + " failed: " + problem);
        return false;
    }
    return true;
}

std::string ProfileNameForProgram(const std::string& programPath) {
    // Drops the directory and the last extension: "/opt/app/tesl.bin" gives "tesl", which becomes
    // "Tesl" below.
    std::string name = std::filesystem::path(programPath).stem().string();
    if (name.empty())
        return "Tesl";
    // Only a to z are raised, whatever the locale; a name that starts with another character stays
    // as it is.
    if (name.front() >= 'a' && name.front() <= 'z')
        name.front() = static_cast<char>(name.front() - 'a' + 'A');
    return name;
}

std::string SettingsPathForProfile(const std::string& profile) {
    // The profile goes into the path as it stands, so it must be a bare file name without a slash.
    return platform::ConfigHome() + "/Zav/" + profile + ".ini";
}

std::int32_t ToggleSetting(std::int32_t& field, SettingsStore& store, const std::string& section,
                           const std::string& key, bool* saved) {
    // Any value other than 1 turns into 1, so both 0 and 5 switch on and only 1 switches off.
    field = field == 1 ? 0 : 1;
    const bool written = store.SaveSettingInt(section, key, field);
    // The field keeps its new value even when the write fails; a caller learns of the failure only
    // through this pointer, which may be null.
    if (saved != nullptr)
        *saved = written;
    return field;
}

}  // namespace tesl
