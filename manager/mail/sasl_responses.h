// The computed parts of the SMTP logins, kept free of I/O so that they can be checked
// against the published vectors. Every value returned here is derived from the password and
// must never reach the debug trace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tesl::mail {

// PLAIN: login NUL login NUL password, the login serving as both identities.
std::string PlainMessage(std::string_view login, std::string_view password);

// CRAM-MD5: "login hexdigest" with HMAC-MD5 of the decoded challenge under the password.
std::string CramMd5Response(std::string_view login, std::string_view password,
                            std::string_view challenge);

struct DigestChallenge {
    std::string nonce;
    std::string realm;  // empty when the server named none
};

// Reads nonce and realm out of a decoded DIGEST-MD5 challenge. Returns false (the caller
// raises 207) when the nonce is missing or a value lacks its closing quote.
bool ParseDigestChallenge(std::string_view challenge, DigestChallenge& out);

struct DigestInputs {
    std::string_view login;
    std::string_view password;
    DigestChallenge challenge;
    std::string cnonce;     // "%x" of the low 32 bits of the clock
    std::string digestUri;  // "smtp/" + dotted peer address
};

// The client's response line (before Base64), fields in the fixed order.
std::string DigestMd5Response(const DigestInputs& in);

// "%x" of the low 32 bits of a time value.
std::string CnonceFromTime(std::int64_t seconds);

}  // namespace tesl::mail
