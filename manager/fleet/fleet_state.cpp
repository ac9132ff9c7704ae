#include "manager/fleet/fleet_state.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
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

// The event's schema members; anything else in the payload is not kept. False when it is not
// an event of ours.
bool ReadEvent(const std::string& payload, FleetUnit& unit) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(payload.data(), static_cast<qsizetype>(payload.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    SeenEvent seen;
    seen.event = object.value(QLatin1String("event")).toString().toStdString();
    if (object.value(QLatin1String("schema")).toString() != QLatin1String(kEventSchema) ||
        seen.event.empty() || seen.event.size() > 64 ||
        seen.event.find_first_not_of("abcdefghijklmnopqrstuvwxyz-") != std::string::npos)
        return false;
    const std::string result = object.value(QLatin1String("result")).toString().toStdString();
    if (result == "accepted" || result == "failed")
        seen.result = result;
    const QJsonValue time = object.value(QLatin1String("time"));
    if (time.isDouble() && time.toDouble() >= 0 && time.toDouble() < 1e12)
        seen.time = static_cast<std::int64_t>(time.toDouble());
    const QJsonValue total = object.value(QLatin1String("totalPercent"));
    if (total.isDouble() && total.toDouble() >= 0 && total.toDouble() <= 300)
        seen.totalPercent = static_cast<std::int32_t>(total.toDouble());
    const QJsonValue external = object.value(QLatin1String("externalPower"));
    if (external.isBool())
        seen.externalPower = external.toBool();
    seen.detail = object.value(QLatin1String("detail")).toString().toStdString();
    if (seen.detail.size() > kMaxEventDetail) {
        std::size_t cut = kMaxEventDetail;
        while (cut > 0 && (static_cast<unsigned char>(seen.detail[cut]) & 0xc0) == 0x80)
            --cut;  // not inside a UTF-8 sequence
        seen.detail.resize(cut);
    }
    unit.lastEvent = seen.event + (seen.result.empty() ? "" : " (" + seen.result + ")");
    unit.lastEventTime = seen.time;
    unit.event = std::move(seen);
    return true;
}

int Rank(UnitStanding standing) {
    return static_cast<int>(standing);
}

}  // namespace

// The unit's entry, made when there is room; null (and the message counted) when the view
// holds kMaxViewUnits already.
FleetUnit* FleetState::UnitNamed(const std::string& name) {
    const auto found = units_.find(name);
    if (found != units_.end())
        return &found->second;
    if (units_.size() >= kMaxViewUnits) {
        ++dropped_;
        return nullptr;
    }
    FleetUnit& unit = units_[name];
    unit.name = name;
    return &unit;
}

bool FleetState::Apply(const std::string& topic, const std::string& payload) {
    std::string name, leaf;
    if (!SplitTopic(prefix_, topic, name, leaf))
        return false;
    if (leaf == "status") {
        if (payload.empty()) {
            units_.erase(name);
            return true;
        }
        FleetUnit* unit = UnitNamed(name);
        if (unit == nullptr)
            return true;
        std::string problem;
        if (auto status = ParseStatusJson(payload, &problem)) {
            unit->status = std::move(status);
            unit->problem.clear();
        } else {
            unit->status.reset();
            unit->problem = problem;
        }
        return true;
    }
    if (payload.size() > kMaxEventPayload)
        return false;
    FleetUnit scratch;
    if (!ReadEvent(payload, scratch))
        return true;  // not an event of ours: nothing kept
    FleetUnit* unit = UnitNamed(name);
    if (unit == nullptr)
        return true;
    unit->lastEvent = std::move(scratch.lastEvent);
    unit->lastEventTime = scratch.lastEventTime;
    unit->event = std::move(scratch.event);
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
    if (s.ec != EcLink::Live)
        return UnitStanding::EcNotResponding;
    return s.externalPower ? UnitStanding::OnMains : UnitStanding::OnBattery;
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
