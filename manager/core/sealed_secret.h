// The one way a secret kept in a settings file (the mail password, the fleet broker's
// password, any later one) is read and written: sealed with the user's data protection and
// stored as Base64.
//
// Reading tells four cases apart, so that no caller mistakes one for another:
//   - empty: no secret;
//   - sealed: it opened under this user's key;
//   - plain: written by hand or by an older program, used as it is and sealed on the next save;
//   - unsealable: it has the form of a sealed value but does not open here (the key file is
//     gone, or it was sealed under another one). It is neither the secret nor a plain text, so
//     it is never used as the secret and never sealed again: the caller keeps the stored text
//     as it is, so that the key restored from a backup opens it again.
#pragma once

#include <optional>
#include <string>

#include "platform/data_protection.h"

namespace tesl {

struct OpenedSecret {
    enum class Kind { Empty, Sealed, Plain, Unsealable };
    Kind kind = Kind::Empty;
    std::string secret;  // for Sealed and Plain
};

OpenedSecret OpenSecret(const std::string& stored, platform::DataProtection& protection);

// The text to store for `secret`, or nothing when no key is available (the secret is then not
// written at all, never in the clear).
std::optional<std::string> SealSecret(const std::string& secret,
                                      platform::DataProtection& protection);

// What to store for a secret that was read as `opened` from `stored` and is now `secret`: a
// secret that could not be unsealed and was not entered again stays as it was stored.
std::optional<std::string> SecretToStore(const OpenedSecret& opened, const std::string& stored,
                                         const std::string& secret,
                                         platform::DataProtection& protection);

}  // namespace tesl
