// A per-user settings file in INI form: [Section] headers and key=value lines, kept in the
// order they were read or first written. Comments (';' or '#') and blank lines are kept too, so
// a hand-edited file survives a save.
//
// Values that would not survive a round trip as they stand (leading or trailing blanks, line
// breaks, backslashes, a leading quote) are written in double quotes with backslash escapes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class SettingsFile {
  public:
    // A file larger than this is refused whole (LoadResult::Unreadable) without parsing.
    static constexpr std::size_t kMaxFileSize = 1u << 20;
    // Damaged lines named in Damage() and in a problem text; the rest are counted.
    static constexpr std::size_t kDamageListed = 10;

    enum class LoadResult {
        Loaded,      // the file was read and understood
        Missing,     // there is no file yet
        Unreadable,  // the file exists but could not be read or understood
    };

    // Replaces the contents with the file's; on Missing or Unreadable the contents are empty.
    LoadResult Load(const std::string& path, std::string* problem = nullptr);
    // Parses text. A line that cannot be understood (noise, no '=', a bad quote, a key before
    // any section or under a damaged header) is dropped and listed in Damage(); the lines
    // around it keep their values. A key given twice keeps its later value. A leading UTF-8
    // byte-order mark is skipped. False (with the reason in problem) only when no line at all
    // could be understood; with damage, problem lists the lines dropped.
    bool Parse(const std::string& text, std::string* problem = nullptr);
    // The first kDamageListed lines dropped by the last Load or Parse, e.g. "line 4: expected
    // key=value". Never holds a line's text, which may be a secret.
    const std::vector<std::string>& Damage() const { return damage_; }
    // How many lines were dropped in all.
    std::size_t DamageCount() const { return damageCount_; }

    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    void Set(const std::string& section, const std::string& key, const std::string& value);

    std::string Serialize() const;
    // Writes a temporary file beside path (an unpredictable name, created exclusively), flushes
    // it and renames it over path, so that a crash leaves either the old or the new file.
    // Creates the folder when needed.
    bool SaveAtomically(const std::string& path, std::string* problem = nullptr) const;

  private:
    struct Line {
        std::string section;  // the section the line belongs to
        std::string key;      // empty for comments, blank lines and headers
        std::string value;
        std::string raw;  // headers, comments and blank lines as read
        bool isHeader = false;
    };
    std::vector<Line> lines_;
    std::vector<std::string> damage_;
    std::size_t damageCount_ = 0;
};

// Moves a file that cannot be read or understood aside to path + ".unreadable-<UTC time>", so
// that the fresh file written in its place loses nothing. Returns the name it is kept under,
// or nothing when it could not be moved.
std::optional<std::string> KeepUnreadableFile(const std::string& path);
// The same name, but a copy (created exclusively): for a file that stays in use while some of
// its lines or values are not.
std::optional<std::string> KeepCopyOfFile(const std::string& path);

}  // namespace platform
