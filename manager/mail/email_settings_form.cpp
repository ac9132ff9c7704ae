/*
 * Converts between the stored settings and the texts of the edit window, with no state of its own.
 * FieldsFromSettings and ApplyFields mirror each other, so a new field has to be added to both;
 * only the two limits pass through a number on the way back.
 */
#include "manager/mail/email_settings_form.h"

#include <cctype>
#include <limits>

namespace tesl::mail {

EmailSettingsFields FieldsFromSettings(const tesl::AppSettings& s) {
    // Filled by position in the order EmailSettingsFields declares its members; all are strings,
    // so a swapped pair would still compile.
    return {std::to_string(s.iChargeTimesOver),
            std::to_string(s.iFCCUnder),
            s.SMTP,
            s.PORT,
            s.EMAILADDRESS,
            s.ACCOUNT,
            s.PASSWORD,
            s.SECURE};
}

void ApplyFields(const EmailSettingsFields& f, tesl::AppSettings& s) {
    s.iChargeTimesOver = LeadingDecimalValue(f.chargeTimesOver);
    s.iFCCUnder = LeadingDecimalValue(f.fccUnder);
    s.SMTP = f.smtp;
    s.PORT = f.port;
    s.EMAILADDRESS = f.emailAddress;
    s.ACCOUNT = f.account;
    s.PASSWORD = f.password;
    s.SECURE = f.secure;
}

std::int32_t LeadingDecimalValue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulated on the negative side, which holds the whole 32-bit range.
    constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // "12" runs 0, -1, -12 and gets its sign at the end.
        value = value * 10 - (text[i] - '0');
        if (value < kLow) {
            // A negative number keeps looping here: further digits fall below the limit again and
            // are held, so the 64-bit value cannot overflow.
            value = kLow;
            if (!negative)
                return std::numeric_limits<std::int32_t>::max();
        }
    }
    // "2147483648" passes the loop's check as -2147483648, but negated it is one above the
    // maximum.
    if (!negative) {
        value = -value;
        if (value > std::numeric_limits<std::int32_t>::max())
            return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

int SecureRowForSetting(const std::string& secure) {
    if (secure == kSecureChoices[1])
        return 1;
    if (secure == kSecureChoices[2])
        return 2;
    return 0;
}

std::string SecureTextForRow(int row) {
    if (row == 0)
        return kSecureChoices[0];
    if (row == 1)
        return kSecureChoices[1];
    return kSecureChoices[2];
}

}  // namespace tesl::mail
