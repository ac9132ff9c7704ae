// Test double for the data protection: a reversible, recognisable sealing without any key file,
// and a switch that makes sealing fail (no key available).
#pragma once

#include <algorithm>

#include "platform/data_protection.h"

namespace platform::testing {

class FakeDataProtection final : public DataProtection {
  public:
    bool protectFails = false;
    bool unprotectFails = false;  // as with a missing or another key

    std::optional<std::vector<std::uint8_t>> Protect(const std::string& plain) override {
        if (protectFails)
            return std::nullopt;
        std::vector<std::uint8_t> sealed(kMagic, kMagic + sizeof kMagic);
        for (char ch : plain)
            sealed.push_back(static_cast<std::uint8_t>(ch) ^ 0x5A);
        return sealed;
    }
    bool LooksSealed(const std::vector<std::uint8_t>& bytes) const override {
        return bytes.size() >= sizeof kMagic &&
               std::equal(kMagic, kMagic + sizeof kMagic, bytes.begin());
    }
    std::optional<std::string> Unprotect(const std::vector<std::uint8_t>& sealed) override {
        if (!LooksSealed(sealed) || unprotectFails)
            return std::nullopt;
        std::string plain;
        for (std::size_t i = sizeof kMagic; i < sealed.size(); ++i) {
            plain.push_back(static_cast<char>(sealed[i] ^ 0x5A));
        }
        return plain;
    }

  private:
    static constexpr std::uint8_t kMagic[4] = {'F', 'A', 'K', 'E'};
};

}  // namespace platform::testing
