// Base64 (both decodings), MD5, HMAC-MD5 and the login responses against published vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/mail/md5.h"
#include "manager/mail/sasl_responses.h"
#include "platform/base64.h"

namespace tesl::mail {
namespace {

// Checks the text encodings and login answers of the mail client against published vectors, and
// against values recomputed from the lower layers where a test needs its own input. The Base64
// pairs feed the encoder, the prefix decoder that stops at foreign characters and the strict one
// that refuses them. An MD5 object takes updates, then finalize, and only then gives its digest,
// while MD5::Hex and MD5::Raw do this in one call. HMAC-MD5 builds on that digest, and the
// CRAM-MD5 and DIGEST-MD5 answers build on both layers.
struct Base64Case {
    std::string plain;
    std::string encoded;
};

class Base64Vectors : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Vectors, EncodesAndDecodes) {
    EXPECT_EQ(platform::EncodeBase64(GetParam().plain), GetParam().encoded);
    EXPECT_EQ(platform::DecodeBase64Prefix(GetParam().encoded), GetParam().plain);
}

// The lengths cover no, one and two padding characters. The last text starts with a null byte and
// so needs its explicit length; its bits 000000 001111 111111 111110 reach both "/" and "+".
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Vectors,
                         ::testing::Values(Base64Case{"", ""}, Base64Case{"a", "YQ=="},
                                           Base64Case{"ab", "YWI="}, Base64Case{"abc", "YWJj"},
                                           Base64Case{"foob", "Zm9vYg=="},
                                           Base64Case{"fooba", "Zm9vYmE="},
                                           Base64Case{"foobar", "Zm9vYmFy"},
                                           Base64Case{std::string("\0\xff\xfe", 3), "AP/+"}));

TEST(Base64Decode, StopsAtLineEndAndForeignCharacters) {
    EXPECT_EQ(platform::DecodeBase64Prefix("YWJj\r\n"), "abc");
    EXPECT_EQ(platform::DecodeBase64Prefix("YWJj\r\nZm9v"), "abc");
    // Padding ends the text as well, even where more valid characters follow.
    EXPECT_EQ(platform::DecodeBase64Prefix("YWJj=Zm9v"), "abc");
    EXPECT_EQ(platform::DecodeBase64Prefix("YWJj Zm9v"), "abc");
    // A trailing partial group is decoded as far as it reaches.
    EXPECT_EQ(platform::DecodeBase64Prefix("YWJjZA"), "abcd");
    // The three characters after the full group carry 18 bits, enough for two more bytes. A single
    // one carries 6 bits and adds nothing.
    EXPECT_EQ(platform::DecodeBase64Prefix("YWJjZGU"), "abcde");
    EXPECT_EQ(platform::DecodeBase64Prefix("YWJjZ"), "abc");
}

// The stored values of the settings files: only whole, padded Base64 decodes.
TEST(Base64Strict, RoundTripsAndRejectsNonBase64) {
    // Lengths 1 to 7 meet every remainder of a division by three. The bytes wrap at 256, for
    // example 4 * 77 = 308 becomes 52.
    for (std::size_t n = 1; n < 8; ++n) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < n; ++i)
            bytes.push_back(static_cast<std::uint8_t>(i * 77));
        EXPECT_EQ(platform::DecodeBase64Strict(platform::EncodeBase64(bytes)), bytes);
    }
    EXPECT_EQ(platform::EncodeBase64(std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
    // In turn: nothing at all, a length that is no multiple of four, a foreign character, padding
    // inside a group, two padded texts joined, nine characters, and a trailing line end.
    for (const char* bad :
         {"", "abc", "Zm9v!g==", "Zm=vYg==", "Zg==Zg==", "57204913x", "YWJj\r\n"}) {
        EXPECT_FALSE(platform::DecodeBase64Strict(bad).has_value()) << bad;
    }
}

TEST_P(Base64Vectors, StrictDecodingAgreesOnWholeTexts) {
    if (GetParam().encoded.empty())
        return;  // a stored value is never empty
    const auto bytes = platform::DecodeBase64Strict(GetParam().encoded);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), GetParam().plain);
}

TEST(Md5, Rfc1321Vectors) {
    EXPECT_EQ(MD5::Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MD5::Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(MD5::Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    // Eighty digits exceed the 64-byte block, so this vector runs through more than one.
    EXPECT_EQ(MD5::Hex("12345678901234567890123456789012345678901234567890123456789012345678901"
                       "234567890"),
              "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Md5, PiecewiseUpdatesMatchOneUpdate) {
    const std::string text(1000, 'x');
    MD5 md5;
    // Pieces of 37 bytes do not line up with the 64-byte blocks, so the buffering of partial
    // blocks is exercised. The last piece is the single byte left after 27 * 37 = 999.
    for (std::size_t i = 0; i < text.size(); i += 37)
        md5.update(text.substr(i, 37));
    md5.finalize();
    EXPECT_STREQ(md5.hex_digest().get(), MD5::Hex(text).c_str());
    auto raw = md5.raw_digest();
    ASSERT_NE(raw, nullptr);
    // The raw digest is 16 bytes without a terminator and may contain nulls, so the length is
    // given.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.get()), 16), MD5::Raw(text));
}

TEST(Md5, MisuseIsReportedAndIgnored) {
    MD5 md5;
    ::testing::internal::CaptureStderr();
    // Asked too early, the hex form returns a buffer of 33 null bytes, room for 32 digits and the
    // terminator, while the raw form returns a null pointer.
    auto early = md5.hex_digest();
    auto earlyRaw = md5.raw_digest();
    md5.update("abc");
    md5.finalize();
    md5.finalize();
    // Ignored, so the digest below is still that of "abc".
    md5.update("more");
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(early.get(), 33), std::string(33, '\0'));
    EXPECT_EQ(earlyRaw, nullptr);
    EXPECT_STREQ(md5.hex_digest().get(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(messages,
              "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n"
              "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n"
              "MD5::finalize:  Already finalized this digest!\n"
              "MD5::update:  Can't update a finalized digest!\n");
}

TEST(HmacMd5, Rfc2104Vectors) {
    EXPECT_EQ(ToHex(HmacMd5(std::string(16, '\x0b'), "Hi There")),
              "9294727a3638bb1c13f48ef8158bfc9d");
    EXPECT_EQ(ToHex(HmacMd5("Jefe", "what do ya want for nothing?")),
              "750c783e6ab0b503eaa86e310a5db738");
}

TEST(CramMd5, Rfc2195Example) {
    EXPECT_EQ(
        CramMd5Response("tim", "tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>"),
        "tim b913a602c7eda7a495b4e6e7334d3890");
}

TEST(CramMd5, KeyLongerThanABlockIsItsDigest) {
    const std::string challenge = "<1.2@host>";
    // One byte over the block size, the shortest key that is replaced by its 16-byte digest.
    const std::string long65(65, 'k');
    EXPECT_EQ(CramMd5Response("u", long65, challenge),
              "u " + ToHex(HmacMd5(MD5::Raw(long65), challenge)));
    // RFC 2104 vector with an 80-byte key: the key is hashed first.
    EXPECT_EQ(ToHex(HmacMd5(std::string(80, '\xaa'),
                            "Test Using Larger Than Block-Size Key - Hash Key First")),
              "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
    // Exactly 64 bytes are used as they are.
    const std::string key64(64, 'k');
    // At the limit the key is not hashed, so hashing it beforehand must give another result.
    EXPECT_NE(HmacMd5(key64, challenge), HmacMd5(MD5::Raw(key64), challenge));
}

TEST(PlainLogin, LoginServesAsBothIdentities) {
    // The parts are separated by null bytes, so the expected text needs its length: "u", null,
    // "u", null, "p" make 5 bytes.
    EXPECT_EQ(PlainMessage("u", "p"), std::string("u\0u\0p", 5));
    EXPECT_EQ(platform::EncodeBase64(PlainMessage("u", "p")), "dQB1AHA=");
    // Carets are ordinary characters and pass through unchanged.
    EXPECT_EQ(PlainMessage("a^b", "c^d"), std::string("a^b\0a^b\0c^d", 11));
}

TEST(DigestMd5, Rfc2831ExampleResponseValue) {
    DigestChallenge challenge;
    ASSERT_TRUE(ParseDigestChallenge(
        "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,"
        "charset=utf-8",
        challenge));
    EXPECT_EQ(challenge.realm, "elwood.innosoft.com");
    EXPECT_EQ(challenge.nonce, "OA6MG9tEQGm2hh");
    // The client nonce is handed in instead of being made from the clock, which lets the published
    // response be reproduced.
    const std::string line = DigestMd5Response(
        {"chris", "secret", challenge, "OA6MHXh6VqTrRk", "imap/elwood.innosoft.com"});
    EXPECT_EQ(line,
              "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\","
              "nonce=\"OA6MG9tEQGm2hh\",nc=00000001,cnonce=\"OA6MHXh6VqTrRk\","
              "digest-uri=\"imap/elwood.innosoft.com\",response=d388dad90d4bbd760a152321f2143af7,"
              "qop=auth");
}

TEST(DigestMd5, WithoutRealmTheFieldIsLeftOutAndA1HasTwoColons) {
    DigestChallenge challenge;
    ASSERT_TRUE(ParseDigestChallenge("nonce=\"abc\",qop=\"auth\"", challenge));
    EXPECT_EQ(challenge.realm, "");
    const std::string line = DigestMd5Response({"u", "p", challenge, "1f", "smtp/127.0.0.1"});
    EXPECT_EQ(line.find("realm"), std::string::npos);
    // An empty realm leaves its two colons standing. The inner digest goes in as 16 raw bytes, not
    // as hex, followed by the server's nonce and the client's.
    std::string a1 = MD5::Raw("u::p") + ":abc:1f";
    const std::string ha2 = MD5::Hex("AUTHENTICATE:smtp/127.0.0.1");
    const std::string expected = MD5::Hex(MD5::Hex(a1) + ":abc:00000001:1f:auth:" + ha2);
    // The commas on both sides make sure that the whole field matches.
    EXPECT_NE(line.find(",response=" + expected + ","), std::string::npos);
}

TEST(DigestMd5, BadChallengesAreRefused) {
    DigestChallenge challenge;
    // Without a nonce there is nothing to answer. The others fail on a quote that is never closed
    // or a name without a value.
    EXPECT_FALSE(ParseDigestChallenge("realm=\"x\",qop=\"auth\"", challenge));
    EXPECT_FALSE(ParseDigestChallenge("nonce=\"unterminated", challenge));
    EXPECT_FALSE(ParseDigestChallenge("nonce=\"n\",realm=\"open", challenge));
    EXPECT_FALSE(ParseDigestChallenge("nonce", challenge));
}

TEST(DigestMd5, CnonceIsLowerHexOfTheClock) {
    EXPECT_EQ(CnonceFromTime(0x5d53c3a2), "5d53c3a2");
    // Only the low 32 bits of the time count, and leading zeros are left out: 0x00000abc becomes
    // "abc".
    EXPECT_EQ(CnonceFromTime(0x1234567800000abcLL), "abc");
}

}  // namespace
}  // namespace tesl::mail
