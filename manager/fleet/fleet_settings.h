// The settings of the fleet link, kept outside the settings store in a file of their own:
//   $XDG_CONFIG_HOME/Zav/Fleet.ini          per user (the desktop program, a user's service)
//   /etc/Zav/Fleet.ini                      system-wide, for the headless service
//                                           ($TESL_FLEET_SYSTEM_FILE replaces this path)
// The per-user file wins when it exists. Section [Fleet]:
//   URL       mqtt://host[:port] (default port 1883) or mqtts://host[:port] (default 8883);
//             no URL, no link
//   CAFile    PEM file of the CAs that may sign the broker's certificate; without it the
//             system's trusted roots are used. The broker's name is checked either way.
//   CertFile, KeyFile   the unit's client certificate and key (both or neither)
//   User, Password      the broker login; the password is sealed like the mail password
//   Prefix    first level of every topic, default "tesl"
//   Unit      the unit's name in the topics, default the host name
// A password found in the clear is used as it is and sealed in the file at once, when the file
// can be written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/data_protection.h"

namespace tesl::fleet {

inline constexpr const char* kFleetSection = "Fleet";
inline constexpr const char* kDefaultPrefix = "tesl";
inline constexpr std::uint16_t kDefaultPlainPort = 1883;
inline constexpr std::uint16_t kDefaultTlsPort = 8883;

struct BrokerEndpoint {
    bool tls = false;
    std::string host;
    std::uint16_t port = 0;
};

struct FleetSettings {
    std::string url;
    BrokerEndpoint endpoint;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::string user;
    std::string password;
    std::string prefix = kDefaultPrefix;
    std::string unit;
};

inline constexpr const char* kFleetPasswordUnsealableText =
    "the broker password cannot be unsealed; enter it again";

// What a load found. `settings` is empty when the link stays off; `problem` then says why when
// a file was found but is not usable.
struct FleetSettingsLoad {
    std::string path;  // the file that was read, or empty when none exists
    std::optional<FleetSettings> settings;
    std::string problem;
    bool passwordSealedNow = false;
    // The stored password is sealed, but not under this user's key (the key file is gone or
    // another one): no password is used and the file keeps the value as it was.
    bool passwordUnsealable = false;
};

// Parses "mqtt://host:port" or "mqtts://host:port" (an IPv6 literal in brackets); nothing, with
// the reason in problem, for anything else.
std::optional<BrokerEndpoint> ParseBrokerUrl(const std::string& url, std::string* problem);

// True when the text can stand as one topic level: not empty, none of '/', '+', '#', no
// control characters, at most 128 bytes.
bool IsTopicLevel(const std::string& text);

// The per-user path, and the system-wide path.
std::string UserFleetSettingsPath();
std::string SystemFleetSettingsPath();

// Reads the first of the given files that exists (per-user, then system-wide by default).
FleetSettingsLoad LoadFleetSettings(platform::DataProtection& protection);
FleetSettingsLoad LoadFleetSettingsFrom(const std::string& userPath, const std::string& systemPath,
                                        platform::DataProtection& protection);

// The unit name used when the file names none: the host name, or "unit" when unreadable.
std::string DefaultUnitName();

}  // namespace tesl::fleet
