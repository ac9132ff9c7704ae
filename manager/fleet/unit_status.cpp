#include "manager/fleet/unit_status.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <cmath>

#include "manager/core/pack_state_text.h"
#include "manager/fleet/json_text.h"

#ifndef TESL_PROGRAM_VERSION
#define TESL_PROGRAM_VERSION "unknown"
#endif

namespace tesl::fleet {
namespace {

constexpr std::int32_t kNotAvailableMinutes = 65535;
constexpr const char* kPackIds[] = {"A", "B", "C"};
// A retained message is at most this long; anything larger is not a status of ours.
constexpr std::size_t kMaxStatusPayload = 16 * 1024;
// A pack state outside the enumeration goes out as a pack that is not there.
constexpr const char* kUnknownStateText = "NotPresent";
constexpr std::size_t kMaxUnitText = 128;    // a topic level
constexpr std::size_t kMaxAddressText = 64;  // an IPv4 or IPv6 address
constexpr std::size_t kMaxVersionText = 32;

std::optional<std::int32_t> Minutes(std::int32_t value) {
    if (value < 0 || value >= kNotAvailableMinutes)
        return std::nullopt;
    return value;
}

PackStatus PackFromReading(const PackReading& reading) {
    PackStatus pack;
    pack.present = reading.present;
    pack.state = reading.state;
    pack.percent = reading.percent;
    if (reading.temperature >= 0)
        pack.temperature = reading.temperature;
    pack.timeToFull = Minutes(reading.timeToFull);
    pack.timeToEmpty = Minutes(reading.timeToEmpty);
    pack.nameWarning = reading.nameWarning;
    return pack;
}

void WriteHead(JsonWriter& json, const char* schema, const std::string& unit) {
    json.Key("schema").String(schema);
    json.Key("version").Int(kSchemaVersion);
    json.Key("unit").String(unit);
}

bool Fail(std::string* problem, const char* text) {
    if (problem != nullptr)
        *problem = text;
    return false;
}

// An integer member within [low, high]; absent or null gives nothing.
bool ReadInt(const QJsonObject& object, const char* key, std::int64_t low, std::int64_t high,
             std::optional<std::int64_t>& out) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::floor(number) ||
        number < static_cast<double>(low) || number > static_cast<double>(high))
        return false;
    out = static_cast<std::int64_t>(number);
    return true;
}

bool ReadBool(const QJsonObject& object, const char* key, bool& out) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined())
        return true;
    if (!value.isBool())
        return false;
    out = value.toBool();
    return true;
}

std::string ReadText(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString().toStdString();
}

bool ReadPack(const QJsonObject& object, PackStatus& pack) {
    std::optional<std::int64_t> percent, temperature, toFull, toEmpty;
    if (!ReadBool(object, "present", pack.present) ||
        !ReadBool(object, "nameWarning", pack.nameWarning) ||
        !ReadInt(object, "percent", 0, 100, percent) ||
        !ReadInt(object, "temperature", -273, 1000, temperature) ||
        !ReadInt(object, "timeToFull", 0, kNotAvailableMinutes, toFull) ||
        !ReadInt(object, "timeToEmpty", 0, kNotAvailableMinutes, toEmpty))
        return false;
    const auto state = PackStateFromText(ReadText(object, "state"));
    pack.state = state.value_or(pack.present ? PackState::InUse : PackState::NotPresent);
    pack.percent = static_cast<std::int32_t>(percent.value_or(0));
    if (temperature)
        pack.temperature = static_cast<std::int32_t>(*temperature);
    if (toFull)
        pack.timeToFull = static_cast<std::int32_t>(*toFull);
    if (toEmpty)
        pack.timeToEmpty = static_cast<std::int32_t>(*toEmpty);
    return true;
}

}  // namespace

const char* ProgramVersion() {
    return TESL_PROGRAM_VERSION;
}

bool SameView(const UnitStatus& a, const UnitStatus& b) {
    return a.unit == b.unit && a.online == b.online && a.packs == b.packs &&
           a.totalPercent == b.totalPercent && a.externalPower == b.externalPower &&
           a.lowPower == b.lowPower && a.ec == b.ec && a.countdownOpen == b.countdownOpen &&
           a.countdownRemaining == b.countdownRemaining && a.address == b.address &&
           a.programVersion == b.programVersion && a.libraryVersion == b.libraryVersion &&
           a.driverVersion == b.driverVersion;
}

const char* EcLinkText(EcLink ec) {
    switch (ec) {
        case EcLink::Live:
            return "live";
        case EcLink::NotResponding:
            return "not-responding";
        case EcLink::DriverNotRunning:
            return "driver-not-running";
    }
    return "live";
}

UnitStatus StatusFromSnapshot(const BatterySnapshot& snapshot, const CountdownView& countdown,
                              const std::string& unit, const std::string& address,
                              std::int64_t time, EcLink ec) {
    UnitStatus status;
    status.unit = unit;
    status.time = time;
    for (std::size_t i = 0; i < status.packs.size(); ++i)
        status.packs[i] = PackFromReading(snapshot.packs[i]);
    status.totalPercent = snapshot.totalPercent;
    status.externalPower = snapshot.externalPower;
    status.lowPower = snapshot.lowPower;
    status.ec = ec;
    status.countdownOpen = countdown.open;
    status.countdownRemaining = countdown.open ? countdown.remaining : 0;
    status.address = address;
    status.programVersion = ProgramVersion();
    status.libraryVersion = snapshot.libraryVersion;
    status.driverVersion = snapshot.driverVersion;
    return status;
}

std::string StatusJson(const UnitStatus& status) {
    JsonWriter json;
    json.BeginObject();
    WriteHead(json, kStatusSchema, status.unit);
    json.Key("online").Bool(status.online);
    json.Key("time").Int(status.time);
    json.Key("packs").BeginArray();
    for (std::size_t i = 0; i < status.packs.size(); ++i) {
        const PackStatus& pack = status.packs[i];
        json.BeginObject();
        json.Key("id").String(kPackIds[i]);
        json.Key("present").Bool(pack.present);
        json.Key("state").String(PackStateText(pack.state, kUnknownStateText));
        json.Key("percent").Int(pack.percent);
        json.Key("temperature").OptionalInt(pack.temperature);
        json.Key("timeToFull").OptionalInt(pack.timeToFull);
        json.Key("timeToEmpty").OptionalInt(pack.timeToEmpty);
        json.Key("nameWarning").Bool(pack.nameWarning);
        json.EndObject();
    }
    json.EndArray();
    json.Key("totalPercent").Int(status.totalPercent);
    json.Key("externalPower").Bool(status.externalPower);
    json.Key("lowPower").Bool(status.lowPower);
    json.Key("ec").String(EcLinkText(status.ec));
    json.Key("countdown").BeginObject();
    json.Key("open").Bool(status.countdownOpen);
    json.Key("remaining").Int(status.countdownRemaining);
    json.EndObject();
    json.Key("address").String(status.address);
    json.Key("versions").BeginObject();
    json.Key("program").String(status.programVersion);
    json.Key("library").String(status.libraryVersion);
    json.Key("driver").String(status.driverVersion);
    json.EndObject();
    json.EndObject();
    return json.Text();
}

std::string OfflineStatusJson(const std::string& unit, std::int64_t time) {
    JsonWriter json;
    json.BeginObject();
    WriteHead(json, kStatusSchema, unit);
    json.Key("online").Bool(false);
    json.Key("time").Int(time);
    json.EndObject();
    return json.Text();
}

std::optional<UnitStatus> ParseStatusJson(const std::string& payload, std::string* problem) {
    if (payload.size() > kMaxStatusPayload) {
        Fail(problem, "status too long");
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(payload.data(), static_cast<qsizetype>(payload.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        Fail(problem, "not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    if (ReadText(object, "schema") != kStatusSchema) {
        Fail(problem, "not a tesl-fleet-status");
        return std::nullopt;
    }
    UnitStatus status;
    std::optional<std::int64_t> version, time, total, remaining;
    status.unit = ReadText(object, "unit");
    const QJsonObject countdown = object.value(QLatin1String("countdown")).toObject();
    const QJsonObject versions = object.value(QLatin1String("versions")).toObject();
    if (!ReadInt(object, "version", 1, 1000000, version) || !version ||
        !ReadInt(object, "time", 0, std::int64_t{1} << 40, time) ||
        !ReadBool(object, "online", status.online) ||
        !ReadInt(object, "totalPercent", 0, 300, total) ||
        !ReadBool(object, "externalPower", status.externalPower) ||
        !ReadBool(object, "lowPower", status.lowPower) ||
        !ReadBool(countdown, "open", status.countdownOpen) ||
        !ReadInt(countdown, "remaining", 0, 1000000, remaining)) {
        Fail(problem, "a member has the wrong type or range");
        return std::nullopt;
    }
    status.time = time.value_or(0);
    status.totalPercent = static_cast<std::int32_t>(total.value_or(0));
    status.countdownRemaining = static_cast<std::int32_t>(remaining.value_or(0));
    const QJsonArray packs = object.value(QLatin1String("packs")).toArray();
    for (qsizetype i = 0; i < packs.size() && i < 3; ++i) {
        if (!ReadPack(packs.at(i).toObject(), status.packs[static_cast<std::size_t>(i)])) {
            Fail(problem, "a pack member has the wrong type or range");
            return std::nullopt;
        }
    }
    // A reader older than the member, or a value it does not know: the unit is taken as live.
    const std::string ec = ReadText(object, "ec");
    for (EcLink link : {EcLink::NotResponding, EcLink::DriverNotRunning}) {
        if (ec == EcLinkText(link))
            status.ec = link;
    }
    status.address = ReadText(object, "address");
    status.programVersion = ReadText(versions, "program");
    status.libraryVersion = ReadText(versions, "library");
    status.driverVersion = ReadText(versions, "driver");
    // A unit's texts are short; longer ones are no status of ours, and a view keeps little.
    if (status.unit.size() > kMaxUnitText || status.address.size() > kMaxAddressText ||
        status.programVersion.size() > kMaxVersionText ||
        status.libraryVersion.size() > kMaxVersionText ||
        status.driverVersion.size() > kMaxVersionText) {
        Fail(problem, "a text member is too long");
        return std::nullopt;
    }
    return status;
}

}  // namespace tesl::fleet
