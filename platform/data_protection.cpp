/*
 * Seals a string with AES-256-GCM under a key kept in a file, and opens it again. A sealed blob is
 * the nonce, the ciphertext and the tag, in that order, and both directions depend on this layout.
 * Protect and Unprotect each read the key afresh through LoadKey, but only Protect lets it create
 * a missing key file. A failure at any step, from an unusable key file to a tag mismatch, comes
 * back as an empty optional.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/debug_trace.h"
#include "platform/paths.h"

namespace platform {
namespace {

// These sizes fix the key file's length and the blob layout, so changing one makes existing key
// files or blobs unreadable.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Binds a sealed blob to its purpose, so that it cannot be replayed as some other secret.
constexpr unsigned char kAssociatedData[] = "Zav data protection v1";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// May hold null when allocation fails; both callers test it first in their chains.
CipherContext NewContext() {
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

std::optional<std::vector<std::uint8_t>> ReadKeyFile(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::vector<std::uint8_t> key(kKeyBytes);
    // Checked on the open descriptor, not the path, so the checks and the read concern the same
    // file even if the path is replaced meanwhile.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              st.st_size == static_cast<off_t>(kKeyBytes) &&
              ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    // A key readable by others is no longer private; tighten it rather than refuse, so that
    // the secrets sealed with it stay readable for their owner.
    if (ok && (st.st_mode & 077) != 0)
        fchmod(fd, 0600);
    ::close(fd);
    if (!ok) {
        DebugTrace("data protection: key file " + path + " is not a valid key");
        return std::nullopt;
    }
    return key;
}

// Writes a fresh key beside the final name and links it into place, so that two processes
// creating the key at once end up sharing one of them.
bool CreateKeyFile(const std::string& path) {
    // The error code is not examined: without a usable folder, mkostemp below fails and reports
    // it.
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);

    std::vector<std::uint8_t> key(kKeyBytes);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return false;
    // An unpredictable name, created exclusively with mode 0600.
    std::string temp = path + ".new.XXXXXX";
    // mkostemp writes the chosen name back into `temp`. The file lies in the key's own folder
    // because a hard link cannot cross file systems.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        DebugTrace("data protection: cannot create " + temp + ": " + std::strerror(errno));
        return false;
    }
    // Flushed before linking, so that the final name is not given to a key still unwritten on
    // disk.
    const bool written =
        ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && fsync(fd) == 0;
    ::close(fd);
    // link() never replaces an existing file. The process that loses the race gets EEXIST, which
    // counts as success because a key is then in place.
    const bool linked = written && (::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    ::unlink(temp.c_str());
    return linked;
}

}  // namespace

std::string DefaultDataProtectionKeyFile() {
    return DataHome() + "/Zav/data-protection.key";
}

UserKeyDataProtection::UserKeyDataProtection()
    : UserKeyDataProtection(DefaultDataProtectionKeyFile()) {}

UserKeyDataProtection::UserKeyDataProtection(std::string keyFile) : keyFile_(std::move(keyFile)) {}

std::optional<std::vector<std::uint8_t>> UserKeyDataProtection::LoadKey(bool create) {
    if (auto key = ReadKeyFile(keyFile_))
        return key;
    // Never replace a key file that exists: the secrets sealed with it would be lost.
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as an existing file and
    // blocks creation.
    if (!create || std::filesystem::exists(std::filesystem::symlink_status(keyFile_, ec))) {
        return std::nullopt;
    }
    if (!CreateKeyFile(keyFile_))
        return std::nullopt;
    // Read back rather than returned from CreateKeyFile, since the key in place may be the other
    // process's.
    return ReadKeyFile(keyFile_);
}

std::optional<std::vector<std::uint8_t>> UserKeyDataProtection::Protect(const std::string& plain) {
    const auto key = LoadKey(true);
    if (!key)
        return std::nullopt;

    // For a text of 5 bytes the blob has 33: nonce at 0, ciphertext at 12, tag at 17.
    std::vector<std::uint8_t> sealed(kNonceBytes + plain.size() + kTagBytes);
    // A fresh nonce for each call, as GCM must not use one twice under the same key; equal texts
    // therefore seal to different blobs.
    if (RAND_bytes(sealed.data(), static_cast<int>(kNonceBytes)) != 1)
        return std::nullopt;
    CipherContext ctx = NewContext();
    int len = 0;
    std::uint8_t* out = sealed.data() + kNonceBytes;
    // The order matters: key and nonce, associated data (null output), text, final step, and only
    // then the tag, which does not exist earlier. GCM adds no padding, so the ciphertext is as
    // long as the text. The `- 1` leaves out the terminating NUL.
    const bool ok =
        ctx &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), sealed.data()) ==
            1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, kAssociatedData, sizeof kAssociatedData - 1) ==
            1 &&
        EVP_EncryptUpdate(ctx.get(), out, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            sealed.data() + kNonceBytes + plain.size()) == 1;
    if (!ok)
        return std::nullopt;
    return sealed;
}

// Tests the length alone: 28 bytes is a sealed empty string. Longer unrelated bytes pass here and
// fail at the tag check in Unprotect.
bool UserKeyDataProtection::LooksSealed(const std::vector<std::uint8_t>& bytes) const {
    return bytes.size() >= kNonceBytes + kTagBytes;
}

std::optional<std::string> UserKeyDataProtection::Unprotect(
    const std::vector<std::uint8_t>& sealed) {
    if (!LooksSealed(sealed))
        return std::nullopt;
    // No key is created here, since a new one could not open an existing blob.
    const auto key = LoadKey(false);
    if (!key)
        return std::nullopt;

    // Cannot wrap below zero, because LooksSealed has ensured at least 28 bytes.
    const std::size_t textBytes = sealed.size() - kNonceBytes - kTagBytes;
    std::string plain(textBytes, '\0');
    std::vector<std::uint8_t> tag(sealed.end() - static_cast<long>(kTagBytes), sealed.end());
    CipherContext ctx = NewContext();
    int len = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    // Associated data must match Protect's byte for byte. The tag is set before the final step,
    // which compares it; until that succeeds `plain` is unverified and must not be returned.
    const bool ok = ctx &&
                    EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(),
                                       sealed.data()) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), nullptr, &len, kAssociatedData,
                                      sizeof kAssociatedData - 1) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), out, &len, sealed.data() + kNonceBytes,
                                      static_cast<int>(textBytes)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG,
                                        static_cast<int>(kTagBytes), tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
    if (!ok)
        return std::nullopt;
    return plain;
}

}  // namespace platform
