/*
 * Formats one snapshot as a single line: FormatStatusLine joins one part per pack from PackText
 * with the total, external power, buzzer and countdown. Nothing is stored between calls, so the
 * line depends on the arguments alone.
 */
#include "manager/host/status_line.h"

#include "manager/core/pack_state_text.h"

namespace tesl {
namespace {

constexpr std::int32_t kTimeNotAvailable = 65535;

std::string HoursAndMinutes(std::int32_t minutes) {
    // 135 minutes give "2 hr 15 min", 45 give "0 hr 45 min".
    return std::to_string(minutes / 60) + " hr " + std::to_string(minutes % 60) + " min";
}

const char* PackLetter(PackId pack) {
    switch (pack) {
        case PackId::A:
            return "A";
        case PackId::B:
            return "B";
        case PackId::C:
            return "C";
    }
    return "?";
}

std::string PackText(PackId pack, const PackReading& reading) {
    std::string text = PackLetter(pack);
    // An absent pack ends here, so its other readings do not reach the line.
    if (reading.state == PackState::NotPresent)
        return text + " --";
    text += " " + std::to_string(reading.percent) + "% " + PackStateName(reading.state);
    // A negative temperature counts as no reading and is left out; 0 is shown.
    if (reading.temperature >= 0)
        text += " " + std::to_string(reading.temperature) + "C";
    // The time to empty belongs to a pack in use and the time to full to a charging one, so at
    // most one of them appears.
    if (reading.state == PackState::InUse && reading.timeToEmpty != kTimeNotAvailable)
        text += " empty in " + HoursAndMinutes(reading.timeToEmpty);
    if (reading.state == PackState::Charging && reading.timeToFull != kTimeNotAvailable)
        text += " full in " + HoursAndMinutes(reading.timeToFull);
    if (reading.nameWarning)
        text += " (unknown pack)";
    return text;
}

const char* BuzzerText(const BatterySnapshot& snapshot, const AppSettings& settings) {
    // The buzzer sounds while lowPower is set (its thread may be a moment behind).
    if (!snapshot.lowPower)
        return "off";
    // "silent" means that lowPower is set but the switch is not 1.
    return settings.iBuzzerSwitch == 1 ? "on" : "silent";
}

}  // namespace

// The line shows "?" for a state outside the enumeration.
const char* PackStateName(PackState state) {
    return PackStateText(state, "?");
}

std::string FormatStatusLine(const BatterySnapshot& snapshot, const AppSettings& settings,
                             const ShutdownCountdown& countdown) {
    std::string line;
    for (PackId pack : kAllPacks) {
        line += PackText(pack, snapshot.pack(pack));
        line += " | ";
    }
    line += "total " + std::to_string(snapshot.totalPercent) + "%";
    line += std::string(" | external power ") + (snapshot.externalPower ? "yes" : "no");
    line += std::string(" | buzzer ") + BuzzerText(snapshot, settings);
    line += " | countdown ";
    // The dash tells a closed countdown from an open one that has reached 0.
    line += countdown.IsOpen() ? std::to_string(countdown.Remaining()) : std::string("-");
    if (countdown.IsOpen() && countdown.GetPowerOffState() == PowerOffState::Failed)
        line += " (power-off failed)";
    return line;
}

}  // namespace tesl
