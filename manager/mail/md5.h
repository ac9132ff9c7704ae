// The MD5 message digest (RFC 1321), used by the CRAM-MD5 and DIGEST-MD5 logins, computed by
// OpenSSL's digest; HMAC-MD5 (RFC 2104) by OpenSSL's HMAC.
//
// Misuse (updating or finalizing a finalized digest, reading a digest that is not finalized)
// is reported on standard error and otherwise ignored, so that a caller's slip never ends the
// mail job.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace tesl::mail {

class MD5 {
  public:
    MD5();
    MD5(const MD5&) = delete;
    MD5& operator=(const MD5&) = delete;
    // Reset to the initial state.
    void init();

    void update(const unsigned char* input, std::size_t length);
    void update(std::string_view input);
    void finalize();

    // A new 16-byte array; empty (null) when the digest is not finalized.
    std::unique_ptr<unsigned char[]> raw_digest() const;
    // A new 33-byte array: 32 lowercase hex digits and a NUL; all NUL when not finalized.
    std::unique_ptr<char[]> hex_digest() const;

    // Convenience for the logins: the digest of one input as 16 raw bytes or 32 hex digits.
    static std::string Raw(std::string_view input);
    static std::string Hex(std::string_view input);

  private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };

    std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
    std::array<unsigned char, 16> digest_{};
    bool finalized_ = false;
    bool ready_ = false;  // the library accepted every step so far
};

// HMAC-MD5 (RFC 2104) of a message under a key; 16 raw bytes.
std::string HmacMd5(std::string_view key, std::string_view message);

// Lowercase hex of raw bytes.
std::string ToHex(std::string_view raw);

}  // namespace tesl::mail
