// A small JSON text writer for the messages a unit publishes: members are appended in order,
// strings escaped (control characters as \u00XX, invalid UTF-8 passed through as bytes is
// replaced by U+FFFD so the payload stays valid JSON).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesl::fleet {

class JsonWriter {
  public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(const char* key);
    JsonWriter& String(const std::string& value);
    JsonWriter& Int(std::int64_t value);
    JsonWriter& OptionalInt(const std::optional<std::int32_t>& value);
    JsonWriter& OptionalInt(const std::optional<std::int64_t>& value);
    // A number with at most `decimals` decimals (trailing zeros dropped); null for nothing or
    // a value that is not finite.
    JsonWriter& OptionalNumber(const std::optional<double>& value, int decimals);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    // A value written by another JsonWriter.
    JsonWriter& Raw(const std::string& json);

    const std::string& Text() const { return text_; }

  private:
    void Separate();

    std::string text_;
    bool needComma_ = false;
};

// A reader of one JSON text in a single pass, without building a document: the caller walks
// the members it knows and skips the rest (a skipped value may nest as deep as it likes: no
// recursion). Strict JSON (RFC 8259); strings are decoded to UTF-8, invalid UTF-8 in them
// becomes U+FFFD. After the first syntax error every call fails and Failed() says so.
class JsonReader {
  public:
    enum class Type { Object, Array, String, Number, Bool, Null, Bad };

    explicit JsonReader(std::string_view text) : text_(text) {}

    // The type of the value that comes next (whitespace skipped).
    Type Peek();
    bool BeginObject();
    // The next member's key of the object open innermost; false at its end (consumed) or on an
    // error. The member's value is to be read or skipped next.
    bool NextMember(std::string& key);
    bool BeginArray();
    // True when the array open innermost has another element (to be read or skipped next);
    // false at its end (consumed) or on an error.
    bool NextElement();
    bool ReadString(std::string& out);
    bool ReadNumber(double& out);
    bool ReadBool(bool& out);
    bool ReadNull();
    // Reads over the next value, whatever it is.
    bool Skip();
    // Nothing but whitespace is left.
    bool AtEnd();
    bool Failed() const { return failed_; }

  private:
    bool Fail();
    void SkipSpace();
    bool Expect(char c);
    bool Literal(std::string_view word);
    bool Close(char open);

    std::string_view text_;
    std::size_t at_ = 0;
    // The open containers, innermost last: '{' or '[', and whether a first member was read.
    std::string open_;
    std::string firstDone_;
    bool failed_ = false;
};

}  // namespace tesl::fleet
