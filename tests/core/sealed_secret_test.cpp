// The one path of every sealed secret: what a stored value is read as, and what is stored
// back. A value sealed under a key that is not here is never the secret and is never sealed
// again as if it were a clear text.
#include "manager/core/sealed_secret.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_data_protection.h"

namespace tesl {
namespace {

using Kind = OpenedSecret::Kind;

TEST(SealedSecret, ReadsEachKindOfStoredValueAndStoresBackOnlyWhatItMay) {
    platform::testing::FakeDataProtection protection;
    const std::string sealed = *SealSecret("pw", protection);
    struct Case {
        const char* name;
        std::string stored;
        bool keyMissing;
        Kind kind;
        std::string secret;
        std::string storedBackWithoutNewSecret;  // what SecretToStore keeps for ""
    };
    const Case cases[] = {
        {"nothing stored", "", false, Kind::Empty, "", *SealSecret("", protection)},
        {"a clear text", "hand-written", false, Kind::Plain, "hand-written",
         *SealSecret("", protection)},
        {"Base64 that is no sealed value", "c2VjcmV0", false, Kind::Plain, "c2VjcmV0",
         *SealSecret("", protection)},
        {"sealed under this key", sealed, false, Kind::Sealed, "pw", *SealSecret("", protection)},
        {"sealed under a key that is not here", sealed, true, Kind::Unsealable, "", sealed},
    };
    for (const Case& c : cases) {
        protection.unprotectFails = c.keyMissing;
        const OpenedSecret opened = OpenSecret(c.stored, protection);
        EXPECT_EQ(opened.kind, c.kind) << c.name;
        EXPECT_EQ(opened.secret, c.secret) << c.name;
        EXPECT_EQ(SecretToStore(opened, c.stored, "", protection), c.storedBackWithoutNewSecret)
            << c.name;
        // A secret entered anew is always sealed, whatever was stored before.
        protection.unprotectFails = false;
        const auto entered = SecretToStore(opened, c.stored, "new", protection);
        ASSERT_TRUE(entered) << c.name;
        EXPECT_EQ(OpenSecret(*entered, protection).secret, "new") << c.name;
    }
    // Without a key nothing is written, never the clear text.
    protection.protectFails = true;
    EXPECT_EQ(SealSecret("pw", protection), std::nullopt);
}

}  // namespace
}  // namespace tesl
