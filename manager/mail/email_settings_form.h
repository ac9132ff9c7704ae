// The fields of the e-mail settings window as texts, without widgets: how the settings are
// shown in the edits, how "Set Email" turns the edit texts back into settings, and the three
// choices of the secure connection. No field is validated: a limit without leading digits is
// saved as 0, empty texts are saved empty.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "manager/core/app_settings.h"

namespace tesl::mail {

struct EmailSettingsFields {
    std::string chargeTimesOver;  // iChargeTimesOver as decimal text
    std::string fccUnder;         // iFCCUnder as decimal text
    std::string smtp;
    std::string port;
    std::string emailAddress;
    std::string account;
    std::string password;
    std::string secure;  // shown by the drop-down, kept in a hidden field

    bool operator==(const EmailSettingsFields&) const = default;
};

EmailSettingsFields FieldsFromSettings(const tesl::AppSettings& settings);
// Stores the eight fields in the settings: the two limits by their leading digits.
void ApplyFields(const EmailSettingsFields& fields, tesl::AppSettings& settings);

// The decimal value at the start of the text, as the C library reads an int: leading blanks
// and one sign are allowed; no digits give 0; a value beyond the 32-bit range is held at its
// limit.
std::int32_t LeadingDecimalValue(const std::string& text);

// The rows of the drop-down, in order.
inline constexpr std::array<const char*, 3> kSecureChoices = {"NULL", "TLS", "SSL"};
// The row that shows a stored value: exactly "TLS" is row 1, exactly "SSL" row 2, anything else
// (also "tls") row 0, while the stored text itself stays as it is until a pick.
int SecureRowForSetting(const std::string& secure);
// The text a picked row stands for: 0 "NULL", 1 "TLS", any other row "SSL".
std::string SecureTextForRow(int row);

}  // namespace tesl::mail
