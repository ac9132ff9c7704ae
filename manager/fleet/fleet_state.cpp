#include "manager/fleet/fleet_state.h"

#include <algorithm>
#include <cstdlib>

#include "manager/fleet/fleet_settings.h"

namespace tesl::fleet {
namespace {

constexpr std::size_t kMaxEventPayload = 4096;

// "<prefix>/<unit>/<leaf>" split into unit and leaf; false for anything else.
bool SplitTopic(const std::string& prefix, const std::string& topic, std::string& unit,
                std::string& leaf) {
    if (topic.size() <= prefix.size() + 1 || topic.compare(0, prefix.size(), prefix) != 0 ||
        topic[prefix.size()] != '/')
        return false;
    const std::string rest = topic.substr(prefix.size() + 1);
    const auto slash = rest.find('/');
    if (slash == std::string::npos || slash == 0)
        return false;
    unit = rest.substr(0, slash);
    leaf = rest.substr(slash + 1);
    return IsTopicLevel(unit) && (leaf == "status" || leaf == "event");
}

// The event's name and time, read without a full parser: the payload is ours or ignored.
void ReadEvent(const std::string& payload, FleetUnit& unit) {
    auto member = [&payload](const char* key) -> std::string {
        const std::string marker = std::string("\"") + key + "\":";
        const auto at = payload.find(marker);
        if (at == std::string::npos)
            return {};
        auto begin = at + marker.size();
        if (begin < payload.size() && payload[begin] == '"') {
            const auto end = payload.find('"', begin + 1);
            return end == std::string::npos ? std::string()
                                            : payload.substr(begin + 1, end - begin - 1);
        }
        auto end = payload.find_first_of(",}", begin);
        return payload.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    };
    const std::string name = member("event");
    if (name.empty() || name.size() > 64 ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") != std::string::npos)
        return;
    unit.lastEvent = name;
    const std::string result = member("result");
    if (result == "accepted" || result == "failed")
        unit.lastEvent += " (" + result + ")";
    char* end = nullptr;
    const std::string time = member("time");
    const long long value = std::strtoll(time.c_str(), &end, 10);
    unit.lastEventTime = (end != nullptr && *end == '\0' && !time.empty()) ? value : 0;
    unit.lastEventPayload = payload;
}

int Rank(UnitStanding standing) {
    return static_cast<int>(standing);
}

}  // namespace

bool FleetState::Apply(const std::string& topic, const std::string& payload) {
    std::string name, leaf;
    if (!SplitTopic(prefix_, topic, name, leaf))
        return false;
    if (leaf == "status") {
        if (payload.empty()) {
            units_.erase(name);
            return true;
        }
        FleetUnit& unit = units_[name];
        unit.name = name;
        std::string problem;
        if (auto status = ParseStatusJson(payload, &problem)) {
            unit.status = std::move(status);
            unit.statusPayload = payload;
            unit.problem.clear();
        } else {
            unit.status.reset();
            unit.statusPayload.clear();
            unit.problem = problem;
        }
        return true;
    }
    if (payload.size() > kMaxEventPayload)
        return false;
    FleetUnit& unit = units_[name];
    unit.name = name;
    ReadEvent(payload, unit);
    return true;
}

std::optional<std::int64_t> StatusAge(const FleetUnit& unit, std::int64_t now) {
    if (!unit.status)
        return std::nullopt;
    return std::max<std::int64_t>(0, now - unit.status->time);
}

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
    return s.externalPower ? UnitStanding::OnMains : UnitStanding::OnBattery;
}

const char* StandingText(UnitStanding standing) {
    switch (standing) {
        case UnitStanding::Countdown:
            return "COUNTDOWN";
        case UnitStanding::LowPower:
            return "LOW";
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

std::vector<const FleetUnit*> FleetState::WorstFirst(std::int64_t now) const {
    struct Ranked {
        const FleetUnit* unit;
        int rank;
        std::int32_t countdown;
        std::int32_t total;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(units_.size());
    for (const auto& [name, unit] : units_) {
        const UnitStanding standing = StandingOf(unit, now);
        ranked.push_back({&unit, Rank(standing),
                          standing == UnitStanding::Countdown ? unit.status->countdownRemaining : 0,
                          unit.status ? unit.status->totalPercent : 0});
    }
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.countdown != b.countdown)
            return a.countdown < b.countdown;
        if (a.total != b.total)
            return a.total < b.total;
        return a.unit->name < b.unit->name;
    });
    std::vector<const FleetUnit*> units;
    units.reserve(ranked.size());
    for (const Ranked& r : ranked)
        units.push_back(r.unit);
    return units;
}

}  // namespace tesl::fleet
