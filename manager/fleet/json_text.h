// A small JSON text writer for the messages a unit publishes: members are appended in order,
// strings escaped (control characters as \u00XX, invalid UTF-8 passed through as bytes is
// replaced by U+FFFD so the payload stays valid JSON).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace tesl::fleet
