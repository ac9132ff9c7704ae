/*
 * Reads, changes and rewrites an INI-style settings file while keeping its comments, blank lines
 * and order. Load bounds the file's size and hands the text to Parse, which turns it into a list
 * of lines. Get, Set and Serialize work on that list, where a line with an empty key is a header,
 * comment or blank kept as raw text. Damaged lines are dropped and described; the load fails over
 * them only if nothing was understood. SaveAtomically writes the list back through a temporary
 * file, and the free functions at the end set a file aside by renaming or copying it.
 */
#include "platform/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace platform {
namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// Quotes are needed where Parse would otherwise change the value: it trims outer blanks, takes a
// leading quote for the start of a quoted value and ends the line at a line break. A tab inside
// the value needs none.
bool NeedsQuotes(const std::string& value) {
    if (value.empty())
        return false;
    if (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
        value.back() == '\t' || value.front() == '"') {
        return true;
    }
    return value.find_first_of("\\\n\r") != std::string::npos;
}

// The escapes written here must match those Unquote accepts, or a saved value would count as
// damaged on the next load.
std::string Quote(const std::string& value) {
    std::string out = "\"";
    for (char ch : value) {
        switch (ch) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += ch;
        }
    }
    return out + "\"";
}

// Expects the surrounding quotes to be present, which Parse checks before the call. An unknown
// escape fails instead of being kept literally.
bool Unquote(const std::string& quoted, std::string& value) {
    value.clear();
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        char ch = quoted[i];
        if (ch != '\\') {
            value += ch;
            continue;
        }
        ++i;
        // In "ab\" the backslash is followed only by the closing quote, so the escape has no
        // character of its own.
        if (i + 1 >= quoted.size())
            return false;
        switch (quoted[i]) {
            case '\\':
                value += '\\';
                break;
            case '"':
                value += '"';
                break;
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            case 't':
                value += '\t';
                break;
            default:
                return false;
        }
    }
    return true;
}

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// NUL and the other control characters but the tab never occur in a settings file written by
// hand or by us: a line holding one is noise.
bool HasControlCharacters(const std::string& line) {
    return std::any_of(line.begin(), line.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

// With 3 descriptions and a count of 5 the text ends in "; and 2 more damaged lines".
std::string JoinedDamage(const std::vector<std::string>& damage, std::size_t count) {
    std::string text;
    for (const auto& d : damage)
        text += (text.empty() ? "" : "; ") + d;
    if (count > damage.size())
        text += "; and " + std::to_string(count - damage.size()) + " more damaged lines";
    return text;
}

// Has no colons or blanks, so it suits a file name, and it sorts by time: midnight on 1 January
// 1970 gives 19700101T000000Z.
std::string UtcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

}  // namespace

// Builds the new list beside the old one and replaces lines_ only on success, so a failed parse
// leaves the object as it was. It can return true and still fill in the problem, when some lines
// were damaged and others understood.
bool SettingsFile::Parse(const std::string& input, std::string* problem) {
    std::string_view text = input;
    // Left in place, the mark would hide the '[' of a header on the first line.
    if (text.starts_with(kUtf8ByteOrderMark))
        text.remove_prefix(kUtf8ByteOrderMark.size());

    std::vector<Line> lines;
    std::vector<bool> replaced;  // a key's earlier line, dropped once the whole text is read
    // NUL cannot occur in a section or key, as lines with control characters are dropped. So
    // section "a" with key "bc" stays distinct from section "ab" with key "c".
    std::unordered_map<std::string, std::size_t> keyLines;  // section NUL key -> its line
    std::vector<std::string> damage;
    std::size_t damageCount = 0;
    std::string section;
    bool inSection = false;  // false before the first header and after a damaged one
    std::size_t understood = 0;
    std::size_t number = 0;
    // Damage past the limit is counted but not stored, so a file full of noise cannot grow the
    // list.
    auto damaged = [&](const std::string& why) {
        if (++damageCount <= kDamageListed)
            damage.push_back("line " + std::to_string(number) + ": " + why);
    };
    auto add = [&](Line line) {
        lines.push_back(std::move(line));
        replaced.push_back(false);
    };
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string raw(text.substr(at, end - at));
        at = end + 1;
        ++number;
        // Accepts CRLF files. The carriage return must go before the control character test, which
        // would reject the line for it.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        if (HasControlCharacters(raw)) {
            damaged("binary data");
            continue;
        }
        const std::string line = Trim(raw);
        // Comments are stored untrimmed, so their indentation survives a save.
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            add({section, {}, {}, raw, false});
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3) {
                // The keys below it belong to no section we know: they are dropped too.
                damaged("bad section header");
                inSection = false;
                continue;
            }
            section = Trim(line.substr(1, line.size() - 2));
            inSection = true;
            ++understood;
            add({section, {}, {}, line, true});
            continue;
        }
        // An empty key marks lines that are not entries, so none may get in here. The line is
        // already trimmed, so an '=' at position 0 is the one way to get one.
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            damaged("expected key=value");
            continue;
        }
        if (!inSection) {
            damaged(section.empty() ? "key outside a section" : "key under a bad section header");
            continue;
        }
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        // The size test keeps a lone quote character, which is both first and last, from passing
        // as a quoted value.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            std::string unquoted;
            if (!Unquote(value, unquoted)) {
                damaged("bad escape in quoted value");
                continue;
            }
            value = std::move(unquoted);
        } else if (!value.empty() && value.front() == '"') {
            damaged("unterminated quoted value");
            continue;
        }
        // A key given twice keeps its later value, as an appended line is meant to win; the
        // earlier line goes, so that the file is written back with one.
        const auto [earlier, first] = keyLines.try_emplace(section + '\0' + key, lines.size());
        if (!first) {
            damaged(key + " given again; the later value is kept");
            // Marked rather than erased, since erasing would shift the indexes held in keyLines.
            replaced[earlier->second] = true;
            // Points at the line about to be added, so a third occurrence drops the second.
            earlier->second = lines.size();
        }
        ++understood;
        add({section, std::move(key), std::move(value), {}, false});
    }
    // An empty file, or one with comments alone, has nothing understood but no damage either, and
    // still loads.
    if (understood == 0 && damageCount > 0) {
        if (problem != nullptr)
            *problem = damageCount == 1 ? damage.front() : "no line could be read";
        return false;
    }
    lines_.clear();
    lines_.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!replaced[i])
            lines_.push_back(std::move(lines[i]));
    }
    damage_ = std::move(damage);
    damageCount_ = damageCount;
    if (problem != nullptr && damageCount_ > 0)
        *problem = JoinedDamage(damage_, damageCount_);
    return true;
}

// Empties the object first, so after Missing or Unreadable no earlier settings remain.
SettingsFile::LoadResult SettingsFile::Load(const std::string& path, std::string* problem) {
    lines_.clear();
    damage_.clear();
    damageCount_ = 0;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
        return LoadResult::Missing;
    if (!std::filesystem::is_regular_file(status)) {
        if (problem != nullptr)
            *problem = "not a regular file";
        return LoadResult::Unreadable;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (problem != nullptr)
            *problem = std::strerror(errno);
        return LoadResult::Unreadable;
    }
    // At most one byte over the limit is read, whatever the file's size says or becomes.
    std::string text(kMaxFileSize + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the end and fail flags, which is the normal case; only
    // bad() means a read error.
    if (file.bad()) {
        if (problem != nullptr)
            *problem = "read error";
        return LoadResult::Unreadable;
    }
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxFileSize) {
        if (problem != nullptr)
            *problem = "larger than 1 MiB, far above any settings file; not read";
        return LoadResult::Unreadable;
    }
    if (!Parse(text, problem)) {
        lines_.clear();
        damage_.clear();
        damageCount_ = 0;
        return LoadResult::Unreadable;
    }
    return LoadResult::Loaded;
}

// Section and key compare exactly, case included.
std::optional<std::string> SettingsFile::Get(const std::string& section,
                                             const std::string& key) const {
    for (const auto& line : lines_) {
        if (!line.key.empty() && line.section == section && line.key == key)
            return line.value;
    }
    return std::nullopt;
}

// Changes an existing key in place, so its position and the comments around it stay. A section not
// yet present gets a header at the end of the file.
void SettingsFile::Set(const std::string& section, const std::string& key,
                       const std::string& value) {
    // With a header at 0, a key at 1 and a blank line at 2, a new key goes in at 2, before the
    // blank line.
    std::size_t insertAt = lines_.size();
    bool sectionSeen = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        Line& line = lines_[i];
        if (line.section != section)
            continue;
        if (!line.key.empty() && line.key == key) {
            line.value = value;
            return;
        }
        sectionSeen = true;
        // New keys go after the section's last key, before trailing blank lines.
        if (line.isHeader || !line.key.empty())
            insertAt = i + 1;
    }
    if (!sectionSeen) {
        lines_.push_back({section, {}, {}, "[" + section + "]", true});
        insertAt = lines_.size();
    }
    lines_.insert(lines_.begin() + static_cast<long>(insertAt), {section, key, value, {}, false});
}

// Damaged lines are not in the list, so saving drops them, and a CRLF file is written back with
// plain line feeds.
std::string SettingsFile::Serialize() const {
    std::string out;
    for (const auto& line : lines_) {
        if (line.key.empty()) {
            out += line.raw;
        } else {
            out += line.key + "=" + (NeedsQuotes(line.value) ? Quote(line.value) : line.value);
        }
        out += '\n';
    }
    return out;
}

// Readers of the path find the old file or the complete new one, since rename swaps them in one
// step. The temporary file lies in the same folder because rename cannot cross file systems.
bool SettingsFile::SaveAtomically(const std::string& path, std::string* problem) const {
    auto fail = [&](const std::string& what) {
        if (problem != nullptr)
            *problem = what + ": " + std::strerror(errno);
        return false;
    };
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty())
        std::filesystem::create_directories(folder, ec);

    // An unpredictable name, created exclusively: nothing planted beside the file (a symlink,
    // another file) can be followed or overwritten.
    std::string temp = path + ".tmp.XXXXXX";
    // Fills in the X's in the buffer and creates the file with mode 0600, which the settings file
    // then keeps after the rename.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("cannot create a temporary file beside " + path);
    const std::string text = Serialize();
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            ::unlink(temp.c_str());
            return fail("cannot write " + temp);
        }
        // write may take fewer bytes than asked, so the loop goes on from what was accepted.
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a power cut could leave the final name on
    // an incomplete file.
    if (fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temp.c_str());
        return fail("cannot flush " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        // unlink may change errno, which fail() puts into the message.
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return fail("cannot replace " + path);
    }
    return true;
}

namespace {

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as failure, or the loop could spin without progress.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Tries the plain name, then the suffixes -1 to -99, so a second file set aside within the same
// second gets "-1".
std::string FreeAsideName(const std::string& path) {
    // A dangling link is taken for an existing name too: nothing is written through it.
    const auto taken = [](const std::string& name) {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(name, ec));
    };
    std::string aside = path + ".unreadable-" + UtcStamp();
    for (int n = 1; taken(aside) && n < 100; ++n) {
        aside = path + ".unreadable-" + UtcStamp() + "-" + std::to_string(n);
    }
    return aside;
}

}  // namespace

std::optional<std::string> KeepUnreadableFile(const std::string& path) {
    const std::string aside = FreeAsideName(path);
    if (std::rename(path.c_str(), aside.c_str()) != 0)
        return std::nullopt;
    return aside;
}

std::optional<std::string> KeepCopyOfFile(const std::string& path) {
    const std::string aside = FreeAsideName(path);
    const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return std::nullopt;
    // O_EXCL makes the open fail if the name has appeared since FreeAsideName looked. Mode 0600
    // limits the copy to its owner, whatever the original allowed.
    const int to =
        ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
        ::close(from);
        return std::nullopt;
    }
    bool copied = true;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // read returns 0 at the end of the file and a negative value on an error.
            copied = n == 0;
            break;
        }
        if (!WriteAll(to, buffer, static_cast<std::size_t>(n))) {
            copied = false;
            break;
        }
    }
    ::close(from);
    // The close stands first in the test so that it runs after a failed copy too. Its own error
    // counts, since some file systems report a failed write only then.
    if (::close(to) != 0 || !copied) {
        ::unlink(aside.c_str());
        return std::nullopt;
    }
    return aside;
}

}  // namespace platform
