#include "manager/mail/md5.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace tesl::mail {
namespace {

constexpr std::uint32_t kInitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// T[i] = floor(2^32 * |sin(i + 1)|), the sine table of RFC 1321.
const std::array<std::uint32_t, 64>& SineTable() {
    static const std::array<std::uint32_t, 64> table = [] {
        std::array<std::uint32_t, 64> t{};
        for (int i = 0; i < 64; ++i) {
            t[static_cast<std::size_t>(i)] =
                static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
        }
        return t;
    }();
    return table;
}

std::uint32_t RotateLeft(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

void StoreLittleEndian(std::uint32_t value, unsigned char* out) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

MD5::MD5() {
    init();
}

void MD5::init() {
    std::memcpy(state_.data(), kInitialState, sizeof kInitialState);
    count_ = {0, 0};
    buffer_.fill(0);
    digest_.fill(0);
    finalized_ = false;
}

void MD5::transform(const unsigned char block[64]) {
    const auto& t = SineTable();
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = std::uint32_t{block[4 * i]} | (std::uint32_t{block[4 * i + 1]} << 8) |
               (std::uint32_t{block[4 * i + 2]} << 16) | (std::uint32_t{block[4 * i + 3]} << 24);
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const std::uint32_t next =
            b + RotateLeft(a + f + t[static_cast<std::size_t>(i)] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void MD5::update(const unsigned char* input, std::size_t length) {
    if (finalized_) {
        std::fputs("MD5::update:  Can't update a finalized digest!\n", stderr);
        return;
    }
    std::size_t index = (count_[0] >> 3) & 0x3F;
    const std::uint64_t bits =
        (std::uint64_t{count_[1]} << 32 | count_[0]) + (static_cast<std::uint64_t>(length) << 3);
    count_[0] = static_cast<std::uint32_t>(bits);
    count_[1] = static_cast<std::uint32_t>(bits >> 32);

    std::size_t used = 0;
    const std::size_t space = 64 - index;
    if (length >= space) {
        std::memcpy(buffer_.data() + index, input, space);
        transform(buffer_.data());
        for (used = space; used + 63 < length; used += 64)
            transform(input + used);
        index = 0;
    }
    if (length > used)
        std::memcpy(buffer_.data() + index, input + used, length - used);
}

void MD5::update(std::string_view input) {
    update(reinterpret_cast<const unsigned char*>(input.data()), input.size());
}

void MD5::finalize() {
    if (finalized_) {
        std::fputs("MD5::finalize:  Already finalized this digest!\n", stderr);
        return;
    }
    unsigned char bitCount[8];
    StoreLittleEndian(count_[0], bitCount);
    StoreLittleEndian(count_[1], bitCount + 4);

    const std::size_t index = (count_[0] >> 3) & 0x3F;
    const std::size_t padLength = index < 56 ? 56 - index : 120 - index;
    static const unsigned char kPadding[64] = {0x80};
    update(kPadding, padLength);
    update(bitCount, 8);

    for (int i = 0; i < 4; ++i)
        StoreLittleEndian(state_[static_cast<std::size_t>(i)], &digest_[4 * i]);
    buffer_.fill(0);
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
    for (unsigned char byte : raw) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
    return out;
}

std::string HmacMd5(std::string_view key, std::string_view message) {
    constexpr std::size_t kBlock = 64;
    std::string shortKey;
    if (key.size() > kBlock) {
        shortKey = MD5::Raw(key);
        key = shortKey;
    }
    unsigned char innerPad[kBlock];
    unsigned char outerPad[kBlock];
    std::memset(innerPad, 0x36, kBlock);
    std::memset(outerPad, 0x5c, kBlock);
    for (std::size_t i = 0; i < key.size(); ++i) {
        innerPad[i] ^= static_cast<unsigned char>(key[i]);
        outerPad[i] ^= static_cast<unsigned char>(key[i]);
    }
    MD5 inner;
    inner.update(innerPad, kBlock);
    inner.update(message);
    inner.finalize();
    const auto innerDigest = inner.raw_digest();

    MD5 outer;
    outer.update(outerPad, kBlock);
    outer.update(innerDigest.get(), 16);
    outer.finalize();
    const auto digest = outer.raw_digest();
    std::string result(reinterpret_cast<const char*>(digest.get()), 16);
    // Key material leaves no copy on the stack once the digest is taken.
    std::memset(innerPad, 0, kBlock);
    std::memset(outerPad, 0, kBlock);
    return result;
}

}  // namespace tesl::mail
