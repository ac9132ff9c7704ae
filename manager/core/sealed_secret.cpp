/*
 * Tells what kind of secret a stored text is and decides what a save writes for it. OpenSecret's
 * result is handed back to SecretToStore, so that a text that could not be opened outlives a save.
 */
#include "manager/core/sealed_secret.h"

#include "platform/base64.h"

namespace tesl {

OpenedSecret OpenSecret(const std::string& stored, platform::DataProtection& protection) {
    OpenedSecret opened;
    if (stored.empty())
        return opened;
    const auto bytes = platform::DecodeBase64Strict(stored);
    // A hand-written password that happens to be valid Base64 still counts as plain unless its
    // bytes have the sealed form.
    if (!bytes || !protection.LooksSealed(*bytes)) {
        opened.kind = OpenedSecret::Kind::Plain;
        opened.secret = stored;
        return opened;
    }
    if (auto plain = protection.Unprotect(*bytes)) {
        opened.kind = OpenedSecret::Kind::Sealed;
        opened.secret = std::move(*plain);
        return opened;
    }
    opened.kind = OpenedSecret::Kind::Unsealable;
    return opened;
}

std::optional<std::string> SealSecret(const std::string& secret,
                                      platform::DataProtection& protection) {
    if (const auto sealed = protection.Protect(secret))
        return platform::EncodeBase64(*sealed);
    return std::nullopt;
}

std::optional<std::string> SecretToStore(const OpenedSecret& opened, const std::string& stored,
                                         const std::string& secret,
                                         platform::DataProtection& protection) {
    // Sealing the empty text here would overwrite a value its own key could still open.
    if (opened.kind == OpenedSecret::Kind::Unsealable && secret.empty())
        return stored;
    return SealSecret(secret, protection);
}

}  // namespace tesl
