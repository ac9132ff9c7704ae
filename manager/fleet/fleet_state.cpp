/*
 * Keeps a merged picture of the units heard under one prefix and ranks them by urgency. Apply
 * takes one message at a time: SplitTopic finds the unit and the kind of message, the payload is
 * parsed, and the unit's entry in units_ is updated or erased. Urgency is not stored; StandingOf
 * works it out from the entry and the caller's clock, so a unit can turn silent without a new
 * message. WorstFirst joins that standing with ReplacementDue into one order. The pointers it
 * returns lead into units_ and must not be used after an Apply that erases their unit.
 */
#include "manager/fleet/fleet_state.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <tuple>

#include "manager/fleet/fleet_settings.h"
#include "manager/fleet/json_text.h"

namespace tesl::fleet {
namespace {

// Bytes an event may have, checked before parsing; exactly 4096 still passes. Statuses are not
// held to it here.
constexpr std::size_t kMaxEventPayload = 4096;

// "<prefix>/<unit>/<leaf>" split into unit and leaf; false for anything else.
bool SplitTopic(std::string_view prefix, std::string_view topic, std::string_view& unit,
                std::string_view& leaf) {
    // The slash is checked apart from the prefix, so with prefix "tesl" the topic
    // "teslx/u1/status" is refused. The size test comes first because it keeps the index into
    // topic in range.
    if (topic.size() <= prefix.size() + 1 || topic.substr(0, prefix.size()) != prefix ||
        topic[prefix.size()] != '/')
        return false;
    const std::string_view rest = topic.substr(prefix.size() + 1);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0)
        return false;
    unit = rest.substr(0, slash);
    // The leaf is the whole remainder, so a topic with a further level, such as
    // "tesl/u1/a/status", gives the leaf "a/status" and is refused below. Both views point into
    // the caller's topic.
    leaf = rest.substr(slash + 1);
    return (leaf == "status" || leaf == "event") && IsTopicLevel(std::string(unit));
}

// The event's schema members, in one pass; anything else in the payload is read over and not
// kept. False when it is not an event of ours.
bool ReadEvent(std::string_view payload, SeenEvent& seen) {
    JsonReader json(payload);
    std::string key, schema, result;
    double number = 0;
    if (json.Peek() != JsonReader::Type::Object || !json.BeginObject())
        return false;
    while (json.NextMember(key)) {
        const JsonReader::Type type = json.Peek();
        // A member is taken only when name and type both match; a "time" given as a string is
        // skipped like an unknown member. When a member is repeated, the last usable value stands.
        if (type == JsonReader::Type::String &&
            (key == "schema" || key == "event" || key == "result" || key == "detail")) {
            std::string& out = key == "schema"   ? schema
                               : key == "event"  ? seen.event
                               : key == "result" ? result
                                                 : seen.detail;
            json.ReadString(out);
        } else if (type == JsonReader::Type::Number && (key == "time" || key == "totalPercent")) {
            json.ReadNumber(number);
            // The range is checked on the double before the cast, because converting a value that
            // does not fit the integer type is undefined. A value out of range leaves the field as
            // it was.
            if (key == "time" && number >= 0 && number < 1e12)
                seen.time = static_cast<std::int64_t>(number);
            else if (key == "totalPercent" && number >= 0 && number <= 300)
                seen.totalPercent = static_cast<std::int32_t>(number);
        } else if (type == JsonReader::Type::Bool && key == "externalPower") {
            bool value = false;
            json.ReadBool(value);
            seen.externalPower = value;
        } else {
            json.Skip();
        }
    }
    // Checked after the loop, since members may come in any order and an error may show only at
    // the end. The narrow alphabet for the event name matters later: UnitLine prints lastEvent
    // without passing it through Printable.
    if (json.Failed() || !json.AtEnd() || schema != kEventSchema || seen.event.empty() ||
        seen.event.size() > 64 ||
        seen.event.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") != std::string::npos)
        return false;
    // An unknown result is dropped while the event itself is kept, so SeenEvent::result holds one
    // of these two words or nothing.
    if (result == "accepted" || result == "failed")
        seen.result = result;
    // The byte at cut is the first one dropped. With a two-byte character at 255 and 256, byte 256
    // is a continuation byte, so cut steps back to 255 and the character goes as a whole.
    if (seen.detail.size() > kMaxEventDetail) {
        std::size_t cut = kMaxEventDetail;
        while (cut > 0 && (static_cast<unsigned char>(seen.detail[cut]) & 0xc0) == 0x80)
            --cut;  // not inside a UTF-8 sequence
        seen.detail.resize(cut);
        seen.detail.shrink_to_fit();
    }
    return true;
}

// The declaration order of UnitStanding is the ranking, so moving an enumerator changes what the
// view puts first.
int Rank(UnitStanding standing) {
    return static_cast<int>(standing);
}

}  // namespace

// The unit's entry, made when there is room; null (and the message counted) when the view
// holds kMaxViewUnits already.
FleetUnit* FleetState::UnitNamed(std::string_view name) {
    // The map's std::less<> lets a string_view be looked up without building a string, which
    // spares an allocation for units already known.
    const auto found = units_.find(name);
    if (found != units_.end())
        return &found->second;
    if (units_.size() >= kMaxViewUnits) {
        ++dropped_;
        return nullptr;
    }
    // Map entries stay where they are when others are added, so the pointer returned holds until
    // this unit is erased.
    auto [it, made] = units_.emplace(std::string(name), FleetUnit{});
    it->second.name = it->first;
    return &it->second;
}

bool FleetState::Apply(std::string_view topic, std::string_view payload) {
    std::string_view name, leaf;
    if (!SplitTopic(prefix_, topic, name, leaf))
        return false;
    if (leaf == "status") {
        // Clearing a unit that was not known is still a message of ours, hence true either way.
        if (payload.empty()) {
            const auto found = units_.find(name);
            if (found != units_.end())
                units_.erase(found);
            return true;
        }
        FleetUnit* unit = UnitNamed(name);
        if (unit == nullptr)
            return true;
        std::string problem;
        if (auto status = ParseStatusJson(payload, &problem)) {
            unit->status = std::move(status);
            unit->problem.clear();
            unit->problem.shrink_to_fit();
        } else {
            // The older status goes too, so StandingOf reports the unit as unreadable and not by
            // figures that the latest message has replaced.
            unit->status.reset();
            unit->problem = problem;
        }
        return true;
    }
    if (payload.size() > kMaxEventPayload)
        return false;
    // Parsed into a local first, so a refused event neither makes an entry nor touches the unit's
    // previous event.
    SeenEvent seen;
    if (!ReadEvent(payload, seen))
        return true;  // not an event of ours: nothing kept
    FleetUnit* unit = UnitNamed(name);
    if (unit == nullptr)
        return true;
    // Built before seen is moved from below. An event "shutdown" with result "failed" reads
    // "shutdown (failed)".
    unit->lastEvent = seen.event + (seen.result.empty() ? "" : " (" + seen.result + ")");
    unit->lastEventTime = seen.time;
    unit->event = std::move(seen);
    return true;
}

std::optional<std::int64_t> StatusAge(const FleetUnit& unit, std::int64_t now) {
    if (!unit.status)
        return std::nullopt;
    // A unit whose clock runs ahead would give a negative age: status time 1005 at now 1000 counts
    // as 0.
    return std::max<std::int64_t>(0, now - unit.status->time);
}

// The tests run in an order of their own, not that of the enum. Offline comes before the age, so
// an offline unit does not turn silent as its last status grows old; silence comes before the
// countdown and power tests, because an old status says nothing about now. An age of 180 is still
// current, 181 is silent.
UnitStanding StandingOf(const FleetUnit& unit, std::int64_t now) {
    if (!unit.status)
        return unit.problem.empty() ? UnitStanding::Silent : UnitStanding::Unreadable;
    const UnitStatus& s = *unit.status;
    if (!s.online)
        return UnitStanding::Offline;
    if (StatusAge(unit, now).value_or(0) > kSilentAfterSeconds)
        return UnitStanding::Silent;
    if (s.countdownOpen)
        return UnitStanding::Countdown;
    if (s.lowPower)
        return UnitStanding::LowPower;
    if (s.ec != EcLink::Live)
        return UnitStanding::EcNotResponding;
    return s.externalPower ? UnitStanding::OnMains : UnitStanding::OnBattery;
}

std::optional<PackId> PackToReplaceFirst(const UnitStatus& status) {
    std::optional<PackId> best;
    // Reads health without a check, so it may be called only for packs that passed the test in the
    // loop. A pack at 70% without a projection gives (1, 0, 70) and loses to one at 90% with a
    // projection, (0, time, 90). Unknown capacity counts as 1e9 and sorts last.
    auto key = [&status](std::size_t i) {
        const PackHealth& h = *status.packs[i].health;
        // Projected first (soonest first), then by capacity (lowest first).
        return std::make_tuple(h.crossesFccUnderAt ? 0 : 1, h.crossesFccUnderAt.value_or(0),
                               h.capacityPercent.value_or(1e9));
    };
    for (std::size_t i = 0; i < status.packs.size(); ++i) {
        const PackStatus& pack = status.packs[i];
        if (!pack.present || !pack.health)
            continue;
        // The strict comparison keeps the earlier pack on a tie.
        if (!best || key(i) < key(static_cast<std::size_t>(*best)))
            best = static_cast<PackId>(i);
    }
    return best;
}

std::optional<std::int64_t> ReplacementDue(const UnitStatus& status) {
    const std::optional<PackId> pack = PackToReplaceFirst(status);
    if (!pack)
        return std::nullopt;
    // Packs with a projection win in PackToReplaceFirst, so an empty value here means that no
    // present pack has one.
    return status.packs[static_cast<std::size_t>(*pack)].health->crossesFccUnderAt;
}

const char* StandingText(UnitStanding standing) {
    switch (standing) {
        case UnitStanding::Countdown:
            return "COUNTDOWN";
        case UnitStanding::LowPower:
            return "LOW";
        case UnitStanding::EcNotResponding:
            return "EC SILENT";
        case UnitStanding::Offline:
            return "OFFLINE";
        case UnitStanding::Silent:
            return "SILENT";
        case UnitStanding::Unreadable:
            return "UNREADABLE";
        case UnitStanding::OnBattery:
            return "battery";
        case UnitStanding::OnMains:
            return "mains";
    }
    return "";
}

std::vector<const FleetUnit*> FleetState::WorstFirst(std::int64_t now, std::size_t limit) const {
    // The alarms first, in their order; then the units with a pack to replace, soonest first;
    // then the rest, on battery before on mains.
    struct Ranked {
        const FleetUnit* unit;
        int alarm;  // the standing's rank for an alarm, else one after every alarm
        std::int64_t replaceAt;
        int rank;
        std::int32_t countdown;
        std::int32_t total;
    };
    // Evaluates to 6, the rank of OnBattery: the standings 0 to 5 are alarms, while battery and
    // mains share this value and are parted later by replaceAt and rank.
    constexpr int kNoAlarm = static_cast<int>(UnitStanding::Unreadable) + 1;
    std::vector<Ranked> ranked;
    ranked.reserve(units_.size());
    for (const auto& [name, unit] : units_) {
        const UnitStanding standing = StandingOf(unit, now);
        const int rank = Rank(standing);
        const bool alarm = rank < kNoAlarm;
        // Left empty for alarms, so a worn pack does not reorder them. A missing date becomes
        // INT64_MAX, which puts a mains unit with a projected replacement ahead of a battery unit
        // without one.
        const std::optional<std::int64_t> due =
            alarm || !unit.status ? std::nullopt : ReplacementDue(*unit.status);
        ranked.push_back({&unit, alarm ? rank : kNoAlarm, due.value_or(INT64_MAX), rank,
                          standing == UnitStanding::Countdown ? unit.status->countdownRemaining : 0,
                          unit.status ? unit.status->totalPercent : 0});
    }
    const auto worse = [](const Ranked& a, const Ranked& b) {
        if (a.alarm != b.alarm)
            return a.alarm < b.alarm;
        if (a.replaceAt != b.replaceAt)
            return a.replaceAt < b.replaceAt;
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.countdown != b.countdown)
            return a.countdown < b.countdown;
        if (a.total != b.total)
            return a.total < b.total;
        // Names are the map's keys and so differ between units, which makes the order complete and
        // the same on each call.
        return a.unit->name < b.unit->name;
    };
    // Only the worst `limit` are put in order (a terminal shows no more).
    const std::size_t count = std::min(limit, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count),
                      ranked.end(), worse);
    std::vector<const FleetUnit*> units;
    units.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        units.push_back(ranked[i].unit);
    return units;
}

}  // namespace tesl::fleet
