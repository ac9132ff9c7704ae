/*
 * Turns battery readings into the JSON messages of a unit and turns a received status back into a
 * UnitStatus. StatusFromSnapshot() gathers the fields, StatusJson() writes them and
 * ParseStatusJson() reads them; OfflineStatusJson() and HealthJson() write two further messages
 * with the same head. The reading helpers share one rule: they consume the value even when its
 * type is wrong, so the caller's member loop stays in step. Unknown members are skipped, while a
 * known number or flag of the wrong type or range is remembered and judged after the whole text
 * was read.
 */
#include "manager/fleet/unit_status.h"

#include <cmath>

#include "manager/core/pack_state_text.h"
#include "manager/fleet/json_text.h"

#ifndef TESL_PROGRAM_VERSION
#define TESL_PROGRAM_VERSION "unknown"
#endif

namespace tesl::fleet {
namespace {

constexpr std::int32_t kNotAvailableMinutes = 65535;
// Indexed by a pack's position, so the order is part of the message and there must be as many ids
// as pack slots.
constexpr const char* kPackIds[] = {"A", "B", "C"};
// A retained message is at most this long; anything larger is not a status of ours.
constexpr std::size_t kMaxStatusPayload = 16 * 1024;
// A pack state outside the enumeration goes out as a pack that is not there.
constexpr const char* kUnknownStateText = "NotPresent";
constexpr std::size_t kMaxUnitText = 128;    // a topic level
constexpr std::size_t kMaxAddressText = 64;  // an IPv4 or IPv6 address
constexpr std::size_t kMaxVersionText = 32;

// Maps readings that carry no time to nothing, which is written as null: 65534 passes, 65535 and
// -1 do not.
std::optional<std::int32_t> Minutes(std::int32_t value) {
    if (value < 0 || value >= kNotAvailableMinutes)
        return std::nullopt;
    return value;
}

// Health is not part of a reading and is not filled in here. A negative temperature is not copied
// either.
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

// Expects an object that was just opened. ParseStatusJson() refuses a status without the schema or
// the version written here.
void WriteHead(JsonWriter& json, const char* schema, int version, const std::string& unit) {
    json.Key("schema").String(schema);
    json.Key("version").Int(version);
    json.Key("unit").String(unit);
}

// Writes exactly one value, null or an object, after a key the caller has already written; writing
// nothing would leave that key without a value.
void WriteHealth(JsonWriter& json, const std::optional<PackHealth>& health) {
    if (!health) {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Key("capacityPercent").OptionalNumber(health->capacityPercent, 1);
    json.Key("fadePer100Cycles").OptionalNumber(health->fadePer100Cycles, 2);
    json.Key("fadePerMonth").OptionalNumber(health->fadePerMonth, 2);
    json.Key("crossesFccUnderAt").OptionalInt(health->crossesFccUnderAt);
    json.Key("alreadyUnderFccUnder").Bool(health->alreadyUnderFccUnder);
    json.Key("cyclesPerMonth").OptionalNumber(health->cyclesPerMonth, 1);
    json.Key("hoursAbove45C").OptionalNumber(health->hoursAbove45C, 1);
    json.EndObject();
}

bool Fail(std::string* problem, const char* text) {
    if (problem != nullptr)
        *problem = text;
    return false;
}

// An integer value within [low, high]; null gives nothing. False for anything else (the value
// is then read over).
bool ReadInt(JsonReader& json, std::int64_t low, std::int64_t high,
             std::optional<std::int64_t>& out) {
    // `out` keeps its former content when the value is refused, so a caller has to heed the
    // result.
    const JsonReader::Type type = json.Peek();
    if (type == JsonReader::Type::Null) {
        out.reset();
        return json.ReadNull();
    }
    double number = 0;
    if (type != JsonReader::Type::Number) {
        // The value is read over before failing, otherwise the caller's next NextMember() would
        // start on it.
        json.Skip();
        return false;
    }
    // The number arrives as a double, so wholeness is tested: 72 passes, 72.5 does not. The bounds
    // used here go up to 2^40, well inside the 2^53 up to which a double holds every integer
    // exactly.
    if (!json.ReadNumber(number) || !std::isfinite(number) || number != std::floor(number) ||
        number < static_cast<double>(low) || number > static_cast<double>(high))
        return false;
    out = static_cast<std::int64_t>(number);
    return true;
}

bool ReadBool(JsonReader& json, bool& out) {
    // Null is refused here, unlike in ReadInt() and ReadNumberIn(), because a plain bool cannot
    // express "nothing".
    if (json.Peek() != JsonReader::Type::Bool) {
        json.Skip();
        return false;
    }
    return json.ReadBool(out);
}

// A text value; anything else reads as empty.
void ReadText(JsonReader& json, std::string& out) {
    // Cleared first, so that a repeated member of another type does not leave the earlier text
    // standing.
    out.clear();
    if (json.Peek() == JsonReader::Type::String)
        json.ReadString(out);
    else
        json.Skip();
}

// A number within [low, high]; null or absent gives nothing. False for anything else.
bool ReadNumberIn(JsonReader& json, double low, double high, std::optional<double>& out) {
    const JsonReader::Type type = json.Peek();
    if (type == JsonReader::Type::Null) {
        out.reset();
        return json.ReadNull();
    }
    double number = 0;
    if (type != JsonReader::Type::Number) {
        json.Skip();
        return false;
    }
    // Unlike ReadInt() this lets fractions through; both bounds are included.
    if (!json.ReadNumber(number) || !std::isfinite(number) || number < low || number > high)
        return false;
    out = number;
    return true;
}

// A pack's health object; nothing for null, and for one with a figure of the wrong type or
// out of range (the rest of the status is still read).
std::optional<PackHealth> ReadHealth(JsonReader& json, std::string& key) {
    // `key` is the caller's own buffer, lent to save an allocation. It is overwritten here, so the
    // caller must not compare it again after this call.
    if (json.Peek() != JsonReader::Type::Object) {
        json.Skip();
        return std::nullopt;
    }
    PackHealth health;
    std::optional<std::int64_t> crosses;
    bool ok = true;
    json.BeginObject();
    // In each line the read stands before `&& ok`. The other way round, the first bad figure would
    // short-circuit the later reads and leave their values unconsumed.
    while (json.NextMember(key)) {
        if (key == "capacityPercent")
            ok = ReadNumberIn(json, 0, 1000, health.capacityPercent) && ok;
        else if (key == "fadePer100Cycles")
            ok = ReadNumberIn(json, -1e4, 1e4, health.fadePer100Cycles) && ok;
        else if (key == "fadePerMonth")
            ok = ReadNumberIn(json, -1e4, 1e4, health.fadePerMonth) && ok;
        else if (key == "crossesFccUnderAt")
            ok = ReadInt(json, 0, std::int64_t{1} << 40, crosses) && ok;
        else if (key == "alreadyUnderFccUnder")
            ok = ReadBool(json, health.alreadyUnderFccUnder) && ok;
        else if (key == "cyclesPerMonth")
            ok = ReadNumberIn(json, 0, 1e6, health.cyclesPerMonth) && ok;
        else if (key == "hoursAbove45C")
            ok = ReadNumberIn(json, 0, 1e8, health.hoursAbove45C) && ok;
        else
            json.Skip();
    }
    health.crossesFccUnderAt = crosses;
    // One bad figure drops the whole health object, but only after all its members were consumed.
    // A syntax error sticks in the reader and makes ParseStatusJson() refuse the message.
    if (!ok)
        return std::nullopt;
    return health;
}

// One pack object; a value that is not an object is a pack with nothing said.
bool ReadPack(JsonReader& json, PackStatus& pack, std::string& key) {
    if (json.Peek() != JsonReader::Type::Object) {
        json.Skip();
        return true;
    }
    // Collected as 64-bit values and narrowed at the end; the ranges given to ReadInt() make each
    // of them fit 32 bits.
    std::optional<std::int64_t> percent, temperature, toFull, toEmpty;
    std::string stateText;
    bool ok = true;
    // A bad flag or integer clears `ok` and with it the whole status; a bad health object only
    // leaves `pack.health` empty.
    json.BeginObject();
    while (json.NextMember(key)) {
        if (key == "present")
            ok = ReadBool(json, pack.present) && ok;
        else if (key == "nameWarning")
            ok = ReadBool(json, pack.nameWarning) && ok;
        else if (key == "percent")
            ok = ReadInt(json, 0, 100, percent) && ok;
        else if (key == "temperature")
            ok = ReadInt(json, -273, 1000, temperature) && ok;
        else if (key == "timeToFull")
            ok = ReadInt(json, 0, kNotAvailableMinutes, toFull) && ok;
        else if (key == "timeToEmpty")
            ok = ReadInt(json, 0, kNotAvailableMinutes, toEmpty) && ok;
        else if (key == "state")
            ReadText(json, stateText);
        else if (key == "health")
            pack.health = ReadHealth(json, key);
        else
            json.Skip();
    }
    // Settled after the loop because "present" may come after "state" in the text. When the state
    // text yields nothing, a present pack counts as InUse and an absent one as NotPresent.
    const auto state = PackStateFromText(stateText);
    pack.state = state.value_or(pack.present ? PackState::InUse : PackState::NotPresent);
    // A missing or null percent becomes 0, while the three values below are assigned only when
    // they were given.
    pack.percent = static_cast<std::int32_t>(percent.value_or(0));
    if (temperature)
        pack.temperature = static_cast<std::int32_t>(*temperature);
    if (toFull)
        pack.timeToFull = static_cast<std::int32_t>(*toFull);
    if (toEmpty)
        pack.timeToEmpty = static_cast<std::int32_t>(*toEmpty);
    return ok;
}

}  // namespace

const char* ProgramVersion() {
    return TESL_PROGRAM_VERSION;
}

// `time` is left out on purpose of the comparison: two statuses that differ only in when they were
// made count as the same view.
bool SameView(const UnitStatus& a, const UnitStatus& b) {
    return a.unit == b.unit && a.online == b.online && a.packs == b.packs &&
           a.totalPercent == b.totalPercent && a.externalPower == b.externalPower &&
           a.lowPower == b.lowPower && a.ec == b.ec && a.countdownOpen == b.countdownOpen &&
           a.countdownRemaining == b.countdownRemaining && a.address == b.address &&
           a.programVersion == b.programVersion && a.libraryVersion == b.libraryVersion &&
           a.driverVersion == b.driverVersion;
}

// These texts are also what ParseStatusJson() compares with, so changing one changes what both
// sides understand. The last return covers a value outside the enumeration.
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

// Pack health does not come from the snapshot; a caller that wants it in the message sets it on
// the result before StatusJson().
UnitStatus StatusFromSnapshot(const BatterySnapshot& snapshot, const CountdownView& countdown,
                              const std::string& unit, const std::string& address,
                              std::int64_t time, EcLink ec) {
    UnitStatus status;
    status.unit = unit;
    status.time = time;
    // Walks the status's slots, so the snapshot must have at least as many packs.
    for (std::size_t i = 0; i < status.packs.size(); ++i)
        status.packs[i] = PackFromReading(snapshot.packs[i]);
    status.totalPercent = snapshot.totalPercent;
    status.externalPower = snapshot.externalPower;
    status.lowPower = snapshot.lowPower;
    status.ec = ec;
    status.countdownOpen = countdown.open;
    // A closed countdown is stored as 0, so that a leftover remainder neither goes out nor makes
    // SameView() report a change.
    status.countdownRemaining = countdown.open ? countdown.remaining : 0;
    status.address = address;
    status.programVersion = ProgramVersion();
    status.libraryVersion = snapshot.libraryVersion;
    status.driverVersion = snapshot.driverVersion;
    return status;
}

// Members are written in a fixed order, and each Begin call needs its End call at the same depth
// for the text to be valid JSON.
std::string StatusJson(const UnitStatus& status) {
    JsonWriter json;
    json.BeginObject();
    WriteHead(json, kStatusSchema, kStatusSchemaVersion, status.unit);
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
        json.Key("health");
        // An absent pack goes out with null health even when a figure is still held for it.
        WriteHealth(json, pack.present ? pack.health : std::nullopt);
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

// Carries only the head, `online` and `time`. ParseStatusJson() accepts it, since of the members
// left out it requires none.
std::string OfflineStatusJson(const std::string& unit, std::int64_t time) {
    JsonWriter json;
    json.BeginObject();
    WriteHead(json, kStatusSchema, kStatusSchemaVersion, unit);
    json.Key("online").Bool(false);
    json.Key("time").Int(time);
    json.EndObject();
    return json.Text();
}

// One pass over the text: each member is read where it stands, whatever else the message
// carries is read over without being kept.
std::string HealthJson(const std::string& unit, std::int64_t time, std::int32_t fccUnderPercent,
                       const std::array<bool, 3>& present, const PackHealthSet& health) {
    // `present` and `health` are read with the same index: slot 0 goes out as pack A, slot 2 as
    // pack C.
    JsonWriter json;
    json.BeginObject();
    WriteHead(json, kHealthSchema, kHealthSchemaVersion, unit);
    json.Key("time").Int(time);
    // The limit travels with the figures, so a reader can set the health values against it without
    // knowing the unit's settings.
    json.Key("fccUnder").Int(fccUnderPercent);
    json.Key("packs").BeginArray();
    for (std::size_t i = 0; i < present.size(); ++i) {
        json.BeginObject();
        json.Key("id").String(kPackIds[i]);
        json.Key("present").Bool(present[i]);
        json.Key("health");
        // As in StatusJson(), an absent pack's health is replaced by null.
        WriteHealth(json, present[i] ? health[i] : std::nullopt);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    return json.Text();
}

// Returns a status only when all checks pass. `problem` names the first check that failed, in the
// order length, syntax, schema, members, packs, text lengths.
std::optional<UnitStatus> ParseStatusJson(std::string_view payload, std::string* problem) {
    // Tested before any parsing, so the work for one message is bounded: 16384 bytes are read,
    // 16385 are refused.
    if (payload.size() > kMaxStatusPayload) {
        Fail(problem, "status too long");
        return std::nullopt;
    }
    JsonReader json(payload);
    UnitStatus status;
    // Optionals tell a missing member from a zero. Only `version` is required; the others fall
    // back to 0 below.
    std::optional<std::int64_t> version, time, total, remaining;
    bool schemaSeen = false, membersOk = true, packsOk = true;
    std::string key, text, ec;
    // A top-level value that is not an object is left unread, so the AtEnd() test below refuses
    // it. An empty payload is stopped by the schema test at the latest.
    if (json.Peek() == JsonReader::Type::Object && json.BeginObject()) {
        while (json.NextMember(key)) {
            if (key == "schema") {
                ReadText(json, text);
                schemaSeen = text == kStatusSchema;
            } else if (key == "version") {
                // The read comes before `&& membersOk` here and below, so that after one bad
                // member the following values are still consumed.
                membersOk = ReadInt(json, 1, 1000000, version) && membersOk;
            } else if (key == "unit") {
                ReadText(json, status.unit);
            } else if (key == "online") {
                membersOk = ReadBool(json, status.online) && membersOk;
            } else if (key == "time") {
                membersOk = ReadInt(json, 0, std::int64_t{1} << 40, time) && membersOk;
            } else if (key == "totalPercent") {
                membersOk = ReadInt(json, 0, 300, total) && membersOk;
            } else if (key == "externalPower") {
                membersOk = ReadBool(json, status.externalPower) && membersOk;
            } else if (key == "lowPower") {
                membersOk = ReadBool(json, status.lowPower) && membersOk;
            } else if (key == "ec") {
                ReadText(json, ec);
            } else if (key == "address") {
                ReadText(json, status.address);
            } else if (key == "countdown" && json.Peek() == JsonReader::Type::Object) {
                // The inner loop reuses `key`, which works because the outer chain has already
                // chosen its branch. A "countdown" that is not an object fails the condition above
                // and is skipped at the end of the chain without counting as an error.
                json.BeginObject();
                while (json.NextMember(key)) {
                    if (key == "open")
                        membersOk = ReadBool(json, status.countdownOpen) && membersOk;
                    else if (key == "remaining")
                        membersOk = ReadInt(json, 0, 1000000, remaining) && membersOk;
                    else
                        json.Skip();
                }
            } else if (key == "versions" && json.Peek() == JsonReader::Type::Object) {
                json.BeginObject();
                while (json.NextMember(key)) {
                    if (key == "program")
                        ReadText(json, status.programVersion);
                    else if (key == "library")
                        ReadText(json, status.libraryVersion);
                    else if (key == "driver")
                        ReadText(json, status.driverVersion);
                    else
                        json.Skip();
                }
            } else if (key == "packs" && json.Peek() == JsonReader::Type::Array) {
                // Starts from empty slots, so a repeated "packs" member replaces the earlier one
                // and does not mix with it.
                status.packs = {};
                json.BeginArray();
                // Elements belong to slots by position; the "id" of a pack is not looked at.
                // Elements beyond the last slot are read over, and slots without an element stay
                // as reset.
                for (std::size_t i = 0; json.NextElement(); ++i) {
                    if (i < status.packs.size())
                        packsOk = ReadPack(json, status.packs[i], key) && packsOk;
                    else
                        json.Skip();
                }
            } else {
                // Members this reader does not know are accepted, which lets a sender add some
                // without breaking it.
                json.Skip();
            }
        }
    }
    // Comes first, because after a syntax error the flags below describe only part of the text.
    // AtEnd() also refuses anything but whitespace after the object.
    if (json.Failed() || !json.AtEnd()) {
        Fail(problem, "not a JSON object");
        return std::nullopt;
    }
    if (!schemaSeen) {
        Fail(problem, "not a tesl-fleet-status");
        return std::nullopt;
    }
    // A version that is missing or null is refused with the same text as a bad member; one that is
    // merely higher than this program's own is accepted up to the range limit.
    if (!membersOk || !version) {
        Fail(problem, "a member has the wrong type or range");
        return std::nullopt;
    }
    if (!packsOk) {
        Fail(problem, "a pack member has the wrong type or range");
        return std::nullopt;
    }
    status.time = time.value_or(0);
    // The range of 0 to 300 checked above makes the narrowing lossless.
    status.totalPercent = static_cast<std::int32_t>(total.value_or(0));
    status.countdownRemaining = static_cast<std::int32_t>(remaining.value_or(0));
    // A reader older than the member, or a value it does not know: the unit is taken as live.
    for (EcLink link : {EcLink::NotResponding, EcLink::DriverNotRunning}) {
        if (ec == EcLinkText(link))
            status.ec = link;
    }
    // A unit's texts are short; longer ones are no status of ours, and a view keeps little.
    if (status.unit.size() > kMaxUnitText || status.address.size() > kMaxAddressText ||
        status.programVersion.size() > kMaxVersionText ||
        status.libraryVersion.size() > kMaxVersionText ||
        status.driverVersion.size() > kMaxVersionText) {
        // The limits count bytes of decoded UTF-8, not letters: a unit name of 65 two-byte letters
        // has 130 bytes and is over its 128.
        Fail(problem, "a text member is too long");
        return std::nullopt;
    }
    return status;
}

}  // namespace tesl::fleet
