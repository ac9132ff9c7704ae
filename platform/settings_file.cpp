#include "platform/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

bool NeedsQuotes(const std::string& value) {
    if (value.empty())
        return false;
    if (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
        value.back() == '\t' || value.front() == '"') {
        return true;
    }
    return value.find_first_of("\\\n\r") != std::string::npos;
}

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

bool Unquote(const std::string& quoted, std::string& value) {
    value.clear();
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        char ch = quoted[i];
        if (ch != '\\') {
            value += ch;
            continue;
        }
        ++i;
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

std::string UtcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

}  // namespace

bool SettingsFile::Parse(const std::string& text, std::string* problem) {
    std::vector<Line> lines;
    std::string section;
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    auto fail = [&](const std::string& why) {
        if (problem != nullptr)
            *problem = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    if (text.find('\0') != std::string::npos) {
        if (problem != nullptr)
            *problem = "binary data";
        return false;
    }
    while (std::getline(in, raw)) {
        ++number;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        const std::string line = Trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            lines.push_back({section, {}, {}, raw, false});
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3)
                return fail("bad section header");
            section = Trim(line.substr(1, line.size() - 2));
            lines.push_back({section, {}, {}, line, true});
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            return fail("expected key=value");
        if (section.empty())
            return fail("key outside a section");
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            std::string unquoted;
            if (!Unquote(value, unquoted))
                return fail("bad escape in quoted value");
            value = std::move(unquoted);
        } else if (!value.empty() && value.front() == '"') {
            return fail("unterminated quoted value");
        }
        lines.push_back({section, std::move(key), std::move(value), {}, false});
    }
    lines_ = std::move(lines);
    return true;
}

SettingsFile::LoadResult SettingsFile::Load(const std::string& path, std::string* problem) {
    lines_.clear();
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
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        if (problem != nullptr)
            *problem = "read error";
        return LoadResult::Unreadable;
    }
    if (!Parse(text.str(), problem)) {
        lines_.clear();
        return LoadResult::Unreadable;
    }
    return LoadResult::Loaded;
}

std::optional<std::string> SettingsFile::Get(const std::string& section,
                                             const std::string& key) const {
    for (const auto& line : lines_) {
        if (!line.key.empty() && line.section == section && line.key == key)
            return line.value;
    }
    return std::nullopt;
}

void SettingsFile::Set(const std::string& section, const std::string& key,
                       const std::string& value) {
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

    const std::string temp = path + ".tmp." + std::to_string(getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail("cannot create " + temp);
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
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temp.c_str());
        return fail("cannot flush " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return fail("cannot replace " + path);
    }
    return true;
}

namespace {

std::string FreeAsideName(const std::string& path) {
    std::string aside = path + ".unreadable-" + UtcStamp();
    for (int n = 1; std::filesystem::exists(aside) && n < 100; ++n) {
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
    std::error_code ec;
    if (!std::filesystem::copy_file(path, aside, ec))
        return std::nullopt;
    return aside;
}

}  // namespace platform
