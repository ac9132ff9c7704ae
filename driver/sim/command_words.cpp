/*
 * Splits a command line into words and turns single words into numbers, addresses, packs and
 * switches. The parsers report bad input by returning false. ParseNumber and ParseDouble may have
 * changed their output by then, so it counts only after true.
 */
#include "sim/command_words.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace orvane::sim {

// A leading sign is refused because strtoul would turn -1 into a huge value. Base 0 reads 0x10 as
// 16 and 010 as 8.
bool ParseNumber(std::string_view text, unsigned long max, unsigned long& value) {
    if (text.empty() || text.front() == '-' || text.front() == '+')
        return false;
    // strtoul needs a closing NUL, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(copy.c_str(), &end, 0);
    return errno == 0 && *end == '\0' && value <= max;
}

// An empty result with `error` untouched is a blank or comment line. Inside a bare word # and
// quotes are ordinary characters: a#b is one word.
std::vector<std::string> SplitCommand(std::string_view line, std::string& error) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
        } else if (line[i] == '#') {
            break;  // the rest of the line is a comment
        } else if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            if (close == std::string_view::npos) {
                error = "unterminated quote";
                return {};
            }
            // The opening quote stays on the word, so a quoted "on" differs from a bare on.
            words.emplace_back("\"" + std::string(line.substr(i + 1, close - i - 1)));
            i = close + 1;
        } else {
            std::size_t end = i;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
                ++end;
            words.emplace_back(line.substr(i, end - i));
            i = end;
        }
    }
    return words;
}

// Two digits are the minimum: 10 gives 0x0A, 0x700 stays 0x700.
std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

bool ParseAddress(const std::string& text, std::uint16_t& address) {
    unsigned long value = 0;
    if (!ParseNumber(text, 0xFFFF, value))
        return false;
    address = static_cast<std::uint16_t>(value);
    return true;
}

bool ParseDouble(const std::string& text, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // The range check also refuses the nan and inf that strtod accepts.
    return errno == 0 && end != text.c_str() && *end == '\0' && value >= 0 && value < 1e9;
}

bool ParsePack(const std::string& text, Pack& pack) {
    if (text == "A" || text == "a")
        pack = Pack::A;
    else if (text == "B" || text == "b")
        pack = Pack::B;
    else if (text == "C" || text == "c")
        pack = Pack::C;
    else
        return false;
    return true;
}

bool ParseOnOff(const std::string& text, bool& on) {
    if (text == "on")
        on = true;
    else if (text == "off")
        on = false;
    else
        return false;
    return true;
}

}  // namespace orvane::sim
