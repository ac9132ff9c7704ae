/*
 * Writes and reads JSON text without building a tree. The writer appends to text_ and keeps one
 * flag, needComma_, from which every value and key decides whether a comma goes first. The reader
 * is pulled by its caller: Peek() tells the next value's type, BeginObject() or BeginArray()
 * enters a container, and NextMember() or NextElement() is called until it returns false. open_
 * and firstDone_ serve as parallel stacks, one character for each open container. The first error
 * sets failed_ for good, so a caller can tell the end of a container from a failure only by
 * checking for it.
 */
#include "manager/fleet/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tesl::fleet {
namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its bytes are read.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        // Continuation bytes have the form 10xxxxxx, so the top two bits must be exactly 10.
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
            return 0;
    }
    return length;
}

void AppendEscaped(std::string& out, const std::string& value) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t n = Utf8Length(value, i); n > 0) {
            out.append(value, i, n);
            i += n;
            // i already stands past the whole sequence, so the shared ++i below must be skipped.
            continue;
        } else {
            out += "\\ufffd";
        }
        ++i;
    }
    out += '"';
}

}  // namespace

// Called before each key and value. For {"a":1,"b":2}, BeginObject() clears the flag so "a" gets
// no comma, Key() clears it again so 1 gets none, and Int() leaves it set so "b" gets one. Nesting
// and pairing are not checked: the caller must balance Begin and End and give each key one value.
void JsonWriter::Separate() {
    if (needComma_)
        text_ += ',';
    needComma_ = true;
}

JsonWriter& JsonWriter::BeginObject() {
    Separate();
    text_ += '{';
    needComma_ = false;
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    text_ += '}';
    // The closed container is itself an item of the one around it, so whatever follows needs a
    // comma, even when this one was empty.
    needComma_ = true;
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    Separate();
    text_ += '[';
    needComma_ = false;
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    text_ += ']';
    needComma_ = true;
    return *this;
}

JsonWriter& JsonWriter::Key(const char* key) {
    Separate();
    AppendEscaped(text_, key);
    text_ += ':';
    needComma_ = false;
    return *this;
}

JsonWriter& JsonWriter::String(const std::string& value) {
    Separate();
    AppendEscaped(text_, value);
    return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
    Separate();
    text_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::OptionalInt(const std::optional<std::int32_t>& value) {
    Separate();
    text_ += value ? std::to_string(*value) : std::string("null");
    return *this;
}

JsonWriter& JsonWriter::OptionalInt(const std::optional<std::int64_t>& value) {
    Separate();
    text_ += value ? std::to_string(*value) : std::string("null");
    return *this;
}

JsonWriter& JsonWriter::OptionalNumber(const std::optional<double>& value, int decimals) {
    Separate();
    // JSON has no NaN or infinity, so these are written as null, like an absent value.
    if (!value || !std::isfinite(*value)) {
        text_ += "null";
        return *this;
    }
    char number[64];
    std::snprintf(number, sizeof number, "%.*f", decimals, *value);
    std::string text = number;
    // Zeros are trimmed only after a decimal point: with two decimals 12.50 becomes 12.5 and 3.00
    // becomes 3, while 100 written with no decimals keeps its zeros.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    // A small negative such as -0.001 at two decimals prints as -0.00 and is trimmed to -0, which
    // is written as plain 0.
    if (text == "-0")
        text = "0";
    text_ += text;
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    Separate();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    Separate();
    text_ += "null";
    return *this;
}

// json goes in unchecked and must be exactly one complete JSON value, or the document breaks.
JsonWriter& JsonWriter::Raw(const std::string& json) {
    Separate();
    text_ += json;
    return *this;
}

namespace {

// Containers deeper than this are refused: a payload of ours is bounded, this keeps the
// reader's own bookkeeping bounded too.
constexpr std::size_t kMaxDepth = 4096;

// Splits the code point into groups of six bits behind a lead byte that tells the length. U+20AC
// takes three bytes: 0x2 gives e2, 0x02 gives 82 and 0x2c gives ac. Surrogates must be replaced or
// combined by the caller first.
void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// Returns false so that callers can fail in one statement. Nothing in these methods clears failed_
// again.
bool JsonReader::Fail() {
    failed_ = true;
    return false;
}

void JsonReader::SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
        ++at_;
}

bool JsonReader::Expect(char c) {
    SkipSpace();
    if (at_ >= text_.size() || text_[at_] != c)
        return Fail();
    ++at_;
    return true;
}

// Compares only the word's own length: "truex" passes here and fails at the next step, where a
// comma, a closing bracket or the end is due.
bool JsonReader::Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word)
        return Fail();
    at_ += word.size();
    return true;
}

// Judges by the first character alone and consumes only white space, so Bool for a word starting
// with t is a promise that ReadBool() still has to check.
JsonReader::Type JsonReader::Peek() {
    if (failed_)
        return Type::Bad;
    SkipSpace();
    if (at_ >= text_.size())
        return Type::Bad;
    switch (text_[at_]) {
        case '{':
            return Type::Object;
        case '[':
            return Type::Array;
        case '"':
            return Type::String;
        case 't':
        case 'f':
            return Type::Bool;
        case 'n':
            return Type::Null;
        default:
            return text_[at_] == '-' || IsDigit(text_[at_]) ? Type::Number : Type::Bad;
    }
}

bool JsonReader::BeginObject() {
    if (failed_ || open_.size() >= kMaxDepth || !Expect('{'))
        return Fail();
    open_ += '{';
    // '0' means that no item has been read in this container yet, so Close() will not ask for a
    // comma before the first one.
    firstDone_ += '0';
    return true;
}

bool JsonReader::BeginArray() {
    if (failed_ || open_.size() >= kMaxDepth || !Expect('['))
        return Fail();
    open_ += '[';
    firstDone_ += '0';
    return true;
}

// At the end of the innermost container, or before its next item: true when an item follows.
bool JsonReader::Close(char open) {
    // The kind must match the innermost container, so NextElement() inside an object fails instead
    // of reading on.
    if (failed_ || open_.empty() || open_.back() != open)
        return Fail();
    SkipSpace();
    if (at_ >= text_.size())
        return Fail();
    const char end = open == '{' ? '}' : ']';
    if (text_[at_] == end) {
        ++at_;
        open_.pop_back();
        firstDone_.pop_back();
        return false;
    }
    // Expect() has set failed_ when the comma is missing, so false here means an error, not an
    // end.
    if (firstDone_.back() == '1' && !Expect(','))
        return false;
    firstDone_.back() = '1';
    return true;
}

// Leaves the reader just before the member's value, which the caller must read or Skip() before
// calling again. Repeated keys are handed out each time they occur. The quote check also refuses a
// trailing comma, as in {"a":1,}.
bool JsonReader::NextMember(std::string& key) {
    if (!Close('{'))
        return false;
    SkipSpace();
    if (at_ >= text_.size() || text_[at_] != '"')
        return Fail();
    return ReadString(key) && Expect(':');
}

bool JsonReader::NextElement() {
    if (!Close('['))
        return false;
    SkipSpace();
    // Close() has already handled a proper end, so a ] here follows a comma, as in [1,], and is an
    // error.
    return at_ < text_.size() && text_[at_] != ']' ? true : Fail();
}

// Decodes into out, which is cleared first and may hold part of the text after a failure. A string
// without its closing quote fails.
bool JsonReader::ReadString(std::string& out) {
    out.clear();
    if (failed_ || !Expect('"'))
        return Fail();
    while (at_ < text_.size()) {
        const char c = text_[at_];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            ++at_;
            return true;
        }
        if (byte < 0x20)
            return Fail();
        if (c == '\\') {
            if (at_ + 1 >= text_.size())
                return Fail();
            const char e = text_[at_ + 1];
            at_ += 2;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    auto hex4 = [this](std::uint32_t& value) {
                        if (at_ + 4 > text_.size())
                            return false;
                        value = 0;
                        for (int k = 0; k < 4; ++k) {
                            const int d = HexDigit(text_[at_ + static_cast<std::size_t>(k)]);
                            if (d < 0)
                                return false;
                            value = value * 16 + static_cast<std::uint32_t>(d);
                        }
                        at_ += 4;
                        return true;
                    };
                    std::uint32_t code = 0;
                    if (!hex4(code))
                        return Fail();
                    if (code >= 0xd800 && code <= 0xdbff && text_.substr(at_, 2) == "\\u") {
                        const std::size_t before = at_;
                        at_ += 2;
                        std::uint32_t low = 0;
                        if (!hex4(low))
                            return Fail();
                        if (low >= 0xdc00 && low <= 0xdfff) {
                            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                        } else {
                            at_ = before;  // a lone high half; the next escape stands alone
                            code = 0xfffd;
                        }
                    } else if (code >= 0xd800 && code <= 0xdfff) {
                        code = 0xfffd;
                    }
                    AppendUtf8(out, code);
                    break;
                }
                default:
                    return Fail();
            }
            continue;
        }
        if (byte < 0x80) {
            out += c;
            ++at_;
            continue;
        }
        // A UTF-8 sequence: kept when valid, else one U+FFFD for its first byte.
        const std::string rest(text_.substr(at_, 4));
        // Four bytes are enough, as no UTF-8 sequence is longer.
        const std::size_t n = Utf8Length(rest, 0);
        if (n > 0) {
            out.append(text_.substr(at_, n));
            at_ += n;
        } else {
            out += "\xef\xbf\xbd";
            ++at_;
        }
    }
    return Fail();
}

// Walks the JSON number grammar first, because from_chars alone also takes forms that JSON
// forbids, such as "inf" or "1.". The conversion then covers just the characters walked over.
bool JsonReader::ReadNumber(double& out) {
    if (Peek() != Type::Number)
        return Fail();
    const std::size_t begin = at_;
    if (text_[at_] == '-')
        ++at_;
    if (at_ >= text_.size() || !IsDigit(text_[at_]))
        return Fail();
    // A leading zero stands alone: in 012 the number ends after 0, and the 1 fails where a comma
    // or an end is due.
    if (text_[at_] == '0') {
        ++at_;
    } else {
        while (at_ < text_.size() && IsDigit(text_[at_]))
            ++at_;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
        ++at_;
        if (at_ >= text_.size() || !IsDigit(text_[at_]))
            return Fail();
        while (at_ < text_.size() && IsDigit(text_[at_]))
            ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
        ++at_;
        if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
            ++at_;
        if (at_ >= text_.size() || !IsDigit(text_[at_]))
            return Fail();
        while (at_ < text_.size() && IsDigit(text_[at_]))
            ++at_;
    }
    const char* first = text_.data() + begin;
    const auto result = std::from_chars(first, text_.data() + at_, out);
    if (result.ec == std::errc::result_out_of_range) {
        out = first[0] == '-' ? -1e308 : 1e308;  // a number, far out of any range of ours
        return true;
    }
    return result.ec == std::errc() ? true : Fail();
}

bool JsonReader::ReadBool(bool& out) {
    if (Peek() != Type::Bool)
        return Fail();
    // Set from the first letter before the word is checked, so out means nothing when this returns
    // false.
    out = text_[at_] == 't';
    return Literal(out ? "true" : "false");
}

bool JsonReader::ReadNull() {
    return Peek() == Type::Null ? Literal("null") : Fail();
}

// Passes over one complete value of any type, checking its syntax as the readers do. It loops
// instead of recursing, so deep nesting costs no call stack, and it is done when open_ is back at
// its starting depth.
bool JsonReader::Skip() {
    const std::size_t base = open_.size();
    std::string scratch;
    do {
        switch (Peek()) {
            case Type::Object:
                if (!BeginObject())
                    return false;
                break;
            case Type::Array:
                if (!BeginArray())
                    return false;
                break;
            case Type::String:
                if (!ReadString(scratch))
                    return false;
                break;
            case Type::Number: {
                double number = 0;
                if (!ReadNumber(number))
                    return false;
                break;
            }
            case Type::Bool: {
                bool value = false;
                if (!ReadBool(value))
                    return false;
                break;
            }
            case Type::Null:
                if (!ReadNull())
                    return false;
                break;
            case Type::Bad:
                return Fail();
        }
        // On to the next value inside what is open, closing what has ended.
        while (open_.size() > base) {
            const bool more = open_.back() == '{' ? NextMember(scratch) : NextElement();
            if (failed_)
                return false;
            if (more)
                break;
        }
    } while (open_.size() > base);
    return true;
}

// To be asked after the top value has been read: it rejects anything but white space behind it, as
// in {} x, and any container still open.
bool JsonReader::AtEnd() {
    SkipSpace();
    return !failed_ && open_.empty() && at_ == text_.size();
}

}  // namespace tesl::fleet
