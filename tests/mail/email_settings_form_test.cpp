/*
 * Checks the step between the texts of the mail settings window and the stored settings. A
 * settings object is turned into field texts, some are edited, and ApplyFields writes them into a
 * copy; numeric fields follow the lenient parsing that is tested on its own first. The security
 * choice maps between text and list row.
 */
#include "manager/mail/email_settings_form.h"

#include <gtest/gtest.h>

#include <limits>

namespace tesl::mail {
namespace {

TEST(EmailSettingsForm, LimitsAreSavedByTheirLeadingDigits) {
    // Leading blanks and a sign are accepted, and reading stops at the first character that is no
    // digit. No digits give 0, and a number beyond 32 bits ends at the nearest limit.
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {{"12ab", 12},
                 {"ab", 0},
                 {"", 0},
                 {"300", 300},
                 {"  42", 42},
                 {"-5", -5},
                 {"+7x", 7},
                 {"2147483647", std::numeric_limits<std::int32_t>::max()},
                 {"99999999999999999999", std::numeric_limits<std::int32_t>::max()},
                 {"-99999999999999999999", std::numeric_limits<std::int32_t>::min()},
                 {"1 2", 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(LeadingDecimalValue(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(EmailSettingsForm, FieldsRoundTripThroughTheSettings) {
    tesl::AppSettings settings;
    settings.iChargeTimesOver = 250;
    settings.iFCCUnder = 40;
    settings.SECURE = "tls";
    EmailSettingsFields fields = FieldsFromSettings(settings);
    EXPECT_EQ(fields.chargeTimesOver, "250");
    EXPECT_EQ(fields.fccUnder, "40");
    EXPECT_EQ(fields.secure, "tls");

    fields.chargeTimesOver = "12ab";
    fields.fccUnder = "ab";
    fields.smtp = "mail.test";
    fields.port = "";
    fields.password = "";
    tesl::AppSettings saved = settings;
    ApplyFields(fields, saved);
    EXPECT_EQ(saved.iChargeTimesOver, 12);
    EXPECT_EQ(saved.iFCCUnder, 0);
    EXPECT_EQ(saved.SMTP, "mail.test");
    EXPECT_EQ(saved.PORT, "");
    EXPECT_EQ(saved.PASSWORD, "");
    EXPECT_EQ(saved.SECURE, "tls");  // unchanged without a pick
    // Settings outside the window are not touched.
    EXPECT_EQ(saved.iBuzzerValue, settings.iBuzzerValue);
    EXPECT_EQ(saved.iAutoSend, settings.iAutoSend);
}

TEST(EmailSettingsForm, SecureRowsMatchExactly) {
    EXPECT_EQ(SecureRowForSetting("NULL"), 0);
    EXPECT_EQ(SecureRowForSetting("TLS"), 1);
    EXPECT_EQ(SecureRowForSetting("SSL"), 2);
    EXPECT_EQ(SecureRowForSetting("tls"), 0);
    EXPECT_EQ(SecureRowForSetting("ssl"), 0);
    EXPECT_EQ(SecureRowForSetting(""), 0);
    EXPECT_EQ(SecureTextForRow(0), "NULL");
    EXPECT_EQ(SecureTextForRow(1), "TLS");
    EXPECT_EQ(SecureTextForRow(2), "SSL");
    // A row past the list, such as 7, gives the last text, SSL, whereas an unknown or lower-case
    // text above falls to row 0.
    EXPECT_EQ(SecureTextForRow(7), "SSL");
}

}  // namespace
}  // namespace tesl::mail
