/*
 * Wraps OpenSSL's MD5 as a small state machine: init opens a digest, update feeds it any number of
 * times, finalize closes it, and only then do the digest readers return a result. A library
 * failure is remembered in ready_ and surfaces at finalize as an all-zero digest, not as an
 * exception. Raw, Hex and HmacMd5 are the one-call forms for callers that hold the whole input.
 */
#include "manager/mail/md5.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstring>

#include "platform/debug_trace.h"

namespace tesl::mail {

void MD5::ContextDeleter::operator()(EVP_MD_CTX* context) const {
    EVP_MD_CTX_free(context);
}

MD5::MD5() : context_(EVP_MD_CTX_new()) {
    init();
}

// Also makes a finalized object usable again, keeping the same context.
void MD5::init() {
    digest_.fill(0);
    finalized_ = false;
    // The null test comes first so that a failed allocation never reaches the library.
    ready_ = context_ != nullptr && EVP_DigestInit_ex(context_.get(), EVP_md5(), nullptr) == 1;
    if (!ready_)
        platform::DebugTrace("MD5: the digest is not available from the crypto library");
}

void MD5::update(const unsigned char* input, std::size_t length) {
    if (finalized_) {
        std::fputs("MD5::update:  Can't update a finalized digest!\n", stderr);
        return;
    }
    // One failed step leaves ready_ false, so later input is skipped until init. Empty input is
    // skipped too, as its pointer may be null.
    if (ready_ && length != 0)
        ready_ = EVP_DigestUpdate(context_.get(), input, length) == 1;
}

void MD5::update(std::string_view input) {
    update(reinterpret_cast<const unsigned char*>(input.data()), input.size());
}

void MD5::finalize() {
    if (finalized_) {
        std::fputs("MD5::finalize:  Already finalized this digest!\n", stderr);
        return;
    }
    unsigned int length = 0;
    if (!ready_ || EVP_DigestFinal_ex(context_.get(), digest_.data(), &length) != 1 ||
        length != digest_.size()) {
        // A digest the library could not compute stays all zero: a login built on it is refused
        // by the server, which the session reports.
        digest_.fill(0);
        platform::DebugTrace("MD5: the digest could not be computed");
    }
    // Set after a failure as well, so the readers then hand out the zero digest instead of
    // reporting misuse.
    finalized_ = true;
}

std::unique_ptr<unsigned char[]> MD5::raw_digest() const {
    if (!finalized_) {
        std::fputs("MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n",
                   stderr);
        return nullptr;
    }
    auto out = std::make_unique<unsigned char[]>(16);
    std::memcpy(out.get(), digest_.data(), 16);
    return out;
}

std::unique_ptr<char[]> MD5::hex_digest() const {
    auto out = std::make_unique<char[]>(33);  // zero-filled
    if (!finalized_) {
        std::fputs("MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n",
                   stderr);
        return out;
    }
    // Each call writes two digits and a NUL that the next call overwrites; the last one starts at
    // offset 30 and puts its NUL at index 32.
    for (int i = 0; i < 16; ++i)
        std::snprintf(out.get() + 2 * i, 3, "%02x", digest_[static_cast<std::size_t>(i)]);
    return out;
}

std::string MD5::Raw(std::string_view input) {
    MD5 md5;
    md5.update(input);
    md5.finalize();
    return std::string(reinterpret_cast<const char*>(md5.digest_.data()), md5.digest_.size());
}

std::string MD5::Hex(std::string_view input) {
    return ToHex(Raw(input));
}

std::string ToHex(std::string_view raw) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(raw.size() * 2);
    // Taking each byte as unsigned keeps the shifted index within 0 to 15: 0xA7 gives "a" and then
    // "7".
    for (unsigned char byte : raw) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
    return out;
}

std::string HmacMd5(std::string_view key, std::string_view message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A key longer than the 64-byte block is replaced by its digest inside HMAC itself.
    if (HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
             &length) == nullptr ||
        length != 16) {
        platform::DebugTrace("HMAC-MD5: the digest could not be computed");
        // Same length as a real result, so callers can't tell a failure by size.
        return std::string(16, '\0');
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace tesl::mail
