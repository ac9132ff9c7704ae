// Per-user data protection for secrets kept in settings files (the mail password).
//
// Secrets are sealed with AES-256-GCM under a random 32-byte key kept in a file that only the
// user can read:
//   $XDG_DATA_HOME/Zav/data-protection.key   (folder 0700, file 0600; created on first use)
// A sealed blob is nonce (12 bytes) | ciphertext | tag (16 bytes). Unsealing fails for anything
// that was not sealed with this user's key or was altered since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class DataProtection {
  public:
    virtual ~DataProtection() = default;
    // The sealed bytes, or nothing when the key is not available.
    virtual std::optional<std::vector<std::uint8_t>> Protect(const std::string& plain) = 0;
    // The plain text, or nothing when the bytes do not authenticate under the user's key.
    virtual std::optional<std::string> Unprotect(const std::vector<std::uint8_t>& sealed) = 0;
    // True when the bytes have the form of a sealed blob, whether or not this user's key can
    // open them: such a value is a secret that could not be unsealed, never a plain text.
    virtual bool LooksSealed(const std::vector<std::uint8_t>& bytes) const = 0;
};

// AES-256-GCM under the per-user key file above.
class UserKeyDataProtection final : public DataProtection {
  public:
    UserKeyDataProtection();  // key file at the default location
    explicit UserKeyDataProtection(std::string keyFile);

    std::optional<std::vector<std::uint8_t>> Protect(const std::string& plain) override;
    std::optional<std::string> Unprotect(const std::vector<std::uint8_t>& sealed) override;
    // At least a nonce and a tag.
    bool LooksSealed(const std::vector<std::uint8_t>& bytes) const override;

    const std::string& KeyFile() const { return keyFile_; }

  private:
    // Reads the key, creating it first when create is set and none exists.
    std::optional<std::vector<std::uint8_t>> LoadKey(bool create);

    std::string keyFile_;
};

std::string DefaultDataProtectionKeyFile();

}  // namespace platform
