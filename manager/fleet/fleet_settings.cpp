/*
 * Loads the broker settings from an ini file, checks them and hands them back with the outcome.
 * The user's file is looked for first, then the system one, and the first that exists is used
 * alone. The URL is split into host, port and TLS, then the text fields are checked, and the
 * password comes last because reading it may rewrite the file. A missing file or an empty URL
 * gives neither settings nor a problem; an unusable value gives a problem text and no settings.
 */
#include "manager/fleet/fleet_settings.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>

#include "manager/core/sealed_secret.h"
#include "platform/debug_trace.h"
#include "platform/paths.h"
#include "platform/settings_file.h"

namespace tesl::fleet {
namespace {

// Counted in bytes, not characters, so a name in multi-byte UTF-8 reaches the limit sooner.
constexpr std::size_t kMaxTopicLevel = 128;
constexpr const char* kSystemFileDefault = "/etc/Zav/Fleet.ini";

// The whole text must be a decimal number from 1 to 65535: "1883x" stops short of the end and
// fails, as do "0" and "65536". On failure port keeps its old value.
bool ParsePort(const std::string& text, std::uint16_t& port) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Returns false in every case, so a check can report its reason and fail in one statement; a
// caller that wants no reason passes null.
bool Fail(std::string* problem, const std::string& text) {
    if (problem != nullptr)
        *problem = text;
    return false;
}

// Fills the fields that are texts as they stand; false with the reason for a value that
// cannot be used.
bool ReadFields(const platform::SettingsFile& file, FleetSettings& s, std::string* problem) {
    // A missing key and an empty value read the same from here on.
    auto text = [&file](const char* key) { return file.Get(kFleetSection, key).value_or(""); };
    s.caFile = text("CAFile");
    s.certFile = text("CertFile");
    s.keyFile = text("KeyFile");
    s.user = text("User");
    // A missing or empty Prefix leaves the value that FleetSettings starts with.
    if (const auto prefix = file.Get(kFleetSection, "Prefix"); prefix && !prefix->empty())
        s.prefix = *prefix;
    s.unit = text("Unit");
    if (s.unit.empty())
        s.unit = DefaultUnitName();
    // True when just one of the two is set; both or neither pass.
    if (s.certFile.empty() != s.keyFile.empty())
        return Fail(problem, "CertFile and KeyFile go together");
    // Prefix and unit become parts of the topics, as in prefix/unit/status, so a slash inside
    // either would shift the levels. The unit is checked after its default is filled in, so a host
    // name has to pass too.
    if (!IsTopicLevel(s.prefix))
        return Fail(problem, "Prefix is not a single topic level: " + s.prefix);
    if (!IsTopicLevel(s.unit))
        return Fail(problem, "Unit is not a single topic level: " + s.unit);
    return true;
}

// The stored password: sealed Base64, or (hand-written) plain text that is sealed in the file.
// A sealed value that does not open here is left in the file as it is, and no password used.
std::string ReadPassword(platform::SettingsFile& file, const std::string& path,
                         platform::DataProtection& protection, FleetSettingsLoad& load) {
    const auto stored = file.Get(kFleetSection, "Password");
    const OpenedSecret opened = OpenSecret(stored.value_or(""), protection);
    switch (opened.kind) {
        case OpenedSecret::Kind::Empty:
        case OpenedSecret::Kind::Sealed:
            return opened.secret;
        case OpenedSecret::Kind::Unsealable:
            load.passwordUnsealable = true;
            platform::DebugTrace("fleet: the broker password in " + path +
                                 " cannot be unsealed (the data protection key is missing or "
                                 "not the one it was sealed with); it is kept as stored");
            return {};
        case OpenedSecret::Kind::Plain:
            break;
    }
    // A file this process may not write, such as a system-wide one, keeps its plain password, and
    // that password is still used.
    if (access(path.c_str(), W_OK) == 0) {
        if (const auto sealed = SealSecret(opened.secret, protection)) {
            // This changes only the copy in memory; the file changes when SaveAtomically succeeds.
            file.Set(kFleetSection, "Password", *sealed);
            std::string why;
            load.passwordSealedNow = file.SaveAtomically(path, &why);
            if (!load.passwordSealedNow)
                platform::DebugTrace("fleet: could not seal the password in " + path + ": " + why);
        }
    }
    // Reached for a plain password whether or not sealing or saving worked, so a failure there
    // does not stop the link from logging in.
    return opened.secret;
}

}  // namespace

std::optional<BrokerEndpoint> ParseBrokerUrl(const std::string& url, std::string* problem) {
    BrokerEndpoint endpoint;
    std::string rest;
    // rfind with position 0 matches only at the very start. The scheme is case-sensitive and sets
    // the default port, which a port in the URL replaces further down.
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
        endpoint.port = kDefaultPlainPort;
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        endpoint.tls = true;
        endpoint.port = kDefaultTlsPort;
    } else {
        Fail(problem, "URL must start with mqtt:// or mqtts://: " + url);
        return std::nullopt;
    }
    // Only one trailing slash is dropped; a longer path stays in the host or port text and is
    // refused there.
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string portText;
    // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:1884" has its ] at
    // index 4, giving host "::1" and port text "1884".
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            Fail(problem, "URL has an unclosed [: " + url);
            return std::nullopt;
        }
        endpoint.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                Fail(problem, "URL has text after the host: " + url);
                return std::nullopt;
            }
            portText = after.substr(1);
        }
    } else {
        // Without a colon, substr(0, npos) takes the whole text as host. "broker:1884" splits at
        // index 6.
        const auto colon = rest.rfind(':');
        endpoint.host = rest.substr(0, colon);
        if (colon != std::string::npos)
            portText = rest.substr(colon + 1);
        if (colon != std::string::npos && portText.empty()) {
            Fail(problem, "URL has an empty port: " + url);
            return std::nullopt;
        }
    }
    // The @ also refuses credentials in the URL: "u:p@h:1884" splits at the last colon and leaves
    // "u:p@h" as host.
    if (endpoint.host.empty() || endpoint.host.find_first_of("/@?# \t") != std::string::npos) {
        Fail(problem, "URL has no usable host: " + url);
        return std::nullopt;
    }
    if (!portText.empty() && !ParsePort(portText, endpoint.port)) {
        Fail(problem, "URL has a bad port: " + url);
        return std::nullopt;
    }
    return endpoint;
}

bool IsTopicLevel(const std::string& text) {
    if (text.empty() || text.size() > kMaxTopicLevel)
        return false;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; the cast lets UTF-8 names through.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '+' || c == '#' || byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

std::string UserFleetSettingsPath() {
    return platform::ConfigHome() + "/Zav/Fleet.ini";
}

std::string SystemFleetSettingsPath() {
    return platform::EnvOr("TESL_FLEET_SYSTEM_FILE", kSystemFileDefault);
}

std::string DefaultUnitName() {
    // The zeroed last byte is never offered to gethostname, so a name cut to fit is still
    // terminated.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "unit";
    return name;
}

FleetSettingsLoad LoadFleetSettings(platform::DataProtection& protection) {
    return LoadFleetSettingsFrom(UserFleetSettingsPath(), SystemFleetSettingsPath(), protection);
}

FleetSettingsLoad LoadFleetSettingsFrom(const std::string& userPath, const std::string& systemPath,
                                        platform::DataProtection& protection) {
    FleetSettingsLoad load;
    std::error_code ec;
    for (const std::string& candidate : {userPath, systemPath}) {
        // With the error code, exists() does not throw; a path that cannot be examined counts as
        // absent and the next is tried.
        if (!candidate.empty() && std::filesystem::exists(candidate, ec)) {
            load.path = candidate;
            break;
        }
    }
    if (load.path.empty())
        return load;

    platform::SettingsFile file;
    std::string problem;
    if (file.Load(load.path, &problem) != platform::SettingsFile::LoadResult::Loaded) {
        load.problem = "cannot read " + load.path + ": " + problem;
        return load;
    }
    FleetSettings settings;
    settings.url = file.Get(kFleetSection, "URL").value_or("");
    if (settings.url.empty())
        return load;  // no URL: the link is off, and that is not a problem
    const auto endpoint = ParseBrokerUrl(settings.url, &problem);
    if (!endpoint || !ReadFields(file, settings, &problem)) {
        load.problem = load.path + ": " + problem;
        return load;
    }
    settings.endpoint = *endpoint;
    // Only after all other values passed, so a file with a bad URL or unit is never rewritten.
    settings.password = ReadPassword(file, load.path, protection, load);
    load.settings = std::move(settings);
    return load;
}

}  // namespace tesl::fleet
