/*
 * Builds the client's answers for the PLAIN, CRAM-MD5 and DIGEST-MD5 logins as plain functions
 * without shared state. For DIGEST-MD5 the order is to parse the server's challenge, fill a
 * DigestInputs with it and a cnonce, then compute the response line. Results are not yet Base64.
 */
#include "manager/mail/sasl_responses.h"

#include <cstdio>

#include "manager/mail/md5.h"

namespace tesl::mail {
namespace {

constexpr std::string_view kNonceCount = "00000001";
constexpr std::string_view kQop = "auth";

// The value of `name="..."`: it starts seven characters after the start of the word (past
// the five-letter word, "=" and the opening quote) and runs to the next quote.
enum class Field { Found, Missing, Unterminated };
Field QuotedValue(std::string_view text, std::string_view name, std::string& value) {
    const std::size_t at = text.find(name);
    if (at == std::string_view::npos)
        return Field::Missing;
    // For nonce="abc" at position 0 the value starts at 0 + 5 + 2 = 7 and ends before the quote at
    // 10.
    const std::size_t start = at + name.size() + 2;
    // Text cut off right after the word would put the start past the end.
    if (start > text.size())
        return Field::Unterminated;
    const std::size_t end = text.find('"', start);
    if (end == std::string_view::npos)
        return Field::Unterminated;
    value.assign(text.substr(start, end - start));
    return Field::Found;
}

}  // namespace

std::string PlainMessage(std::string_view login, std::string_view password) {
    std::string message;
    // The 2 is for the NUL separators: "ann" and "pw" make 10 bytes. The result has to be handled
    // by its size, since a C string would end at the first NUL.
    message.reserve(login.size() * 2 + password.size() + 2);
    message.append(login).push_back('\0');
    message.append(login).push_back('\0');
    message.append(password);
    return message;
}

std::string CramMd5Response(std::string_view login, std::string_view password,
                            std::string_view challenge) {
    // HMAC-MD5 itself replaces a key longer than its 64-byte block by the key's MD5.
    std::string response(login);
    response.push_back(' ');
    response += ToHex(HmacMd5(password, challenge));
    return response;
}

bool ParseDigestChallenge(std::string_view challenge, DigestChallenge& out) {
    if (QuotedValue(challenge, "nonce", out.nonce) != Field::Found)
        return false;
    // QuotedValue leaves its output alone when the word is missing, so a realm from an earlier
    // challenge would survive without this. A missing realm is accepted, a missing nonce is not.
    out.realm.clear();
    return QuotedValue(challenge, "realm", out.realm) != Field::Unterminated;
}

std::string DigestMd5Response(const DigestInputs& in) {
    const DigestChallenge& c = in.challenge;
    std::string a1Secret(in.login);
    // Without a realm both colons stay, giving "login::password".
    a1Secret.append(":").append(c.realm).append(":").append(in.password);
    std::string a1 = MD5::Raw(a1Secret);
    // The nonces follow the 16 raw bytes of the first digest, not its hex form; only the outer
    // digest is turned into hex.
    a1.append(":").append(c.nonce).append(":").append(in.cnonce);
    const std::string ha1 = MD5::Hex(a1);
    const std::string ha2 = MD5::Hex("AUTHENTICATE:" + in.digestUri);
    std::string last = ha1;
    last.append(":").append(c.nonce).append(":").append(kNonceCount).append(":");
    last.append(in.cnonce).append(":").append(kQop).append(":").append(ha2);
    const std::string response = MD5::Hex(last);

    // The server repeats the calculation from these fields, so nonce, count, cnonce, URI and qop
    // must be the very strings hashed above.
    std::string line = "charset=utf-8,username=\"";
    line.append(in.login).append("\"");
    if (!c.realm.empty())
        line.append(",realm=\"").append(c.realm).append("\"");
    line.append(",nonce=\"").append(c.nonce).append("\"");
    line.append(",nc=").append(kNonceCount);
    line.append(",cnonce=\"").append(in.cnonce).append("\"");
    line.append(",digest-uri=\"").append(in.digestUri).append("\"");
    line.append(",response=").append(response);
    line.append(",qop=").append(kQop);
    return line;
}

std::string CnonceFromTime(std::int64_t seconds) {
    char text[16];
    // At most eight digits and a NUL, so 16 bytes suffice: 255 gives "ff", and -1 gives
    // "ffffffff".
    std::snprintf(text, sizeof text, "%x",
                  static_cast<unsigned>(static_cast<std::uint32_t>(seconds)));
    return text;
}

}  // namespace tesl::mail
