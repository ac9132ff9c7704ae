/*
 * Simulates three packs charging and discharging and copies their state into the EC registers.
 * Advance cuts time into steps; Step moves the charge, sets each pack's current and direction,
 * counts cycles through CompleteCycle and ends with SwingPower, so a switch of the external power
 * reaches the currents in the next step. WriteRegisters only reads this state: after a setter the
 * currents are out of date until Advance or Settle has run. The name characters are written by
 * WriteName alone.
 */
#include "sim/battery_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvane::sim {
namespace {

// The top is 65534 because 65535 is kNotAvailable: a very long time must not read as no time at
// all. Negative values become 0.
std::uint16_t Clamp16(double value) {
    return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 65534L));
}

// Minutes until `capacity` is used up at `currentMa`; 65535 when nothing flows.
std::uint16_t Minutes(double capacity, double currentMa) {
    if (currentMa <= 0)
        return kNotAvailable;
    // 3900 mAh at 2000 mA gives 3900 / 2000 * 60 = 117 minutes.
    return Clamp16(capacity / currentMa * 60.0);
}

}  // namespace

// Rounds to the nearest percent, so 7761 of 7800 mAh (99.5 %) already reads 100 while the pack is
// still charging.
int BatteryModel::Percent(const PackModel& pack) {
    if (pack.fullCharge == 0)
        return 0;
    return static_cast<int>(std::lround(std::min(100.0, pack.remaining * 100.0 / pack.fullCharge)));
}

void BatteryModel::Advance(double seconds) {
    // Whole-second steps keep the load sharing right when a pack runs empty mid-interval.
    while (seconds > 0) {
        // 2.5 seconds run as steps of 1, 1 and 0.5. Zero seconds run no step, which is why Settle
        // calls Step itself.
        const double step = std::min(seconds, 1.0);
        Step(step);
        seconds -= step;
    }
}

void BatteryModel::Step(double seconds) {
    const double hours = seconds / 3600.0;
    // Counted before any charge moves, so a pack that runs empty in this step does not raise the
    // share of the packs after it.
    int feeding = 0;
    for (const PackModel& pack : packs_) {
        if (pack.present && pack.remaining > 0)
            ++feeding;
    }
    for (PackModel& pack : packs_) {
        // Cleared first, so that an absent, full or empty pack ends the step with no current.
        pack.currentMa = 0;
        pack.discharging = false;
        if (!pack.present)
            continue;
        if (externalPower_) {
            if (pack.remaining < pack.fullCharge) {
                pack.currentMa = chargeMa_;
                pack.remaining =
                    std::min<double>(pack.fullCharge, pack.remaining + chargeMa_ * hours);
            }
        } else if (pack.remaining > 0 && feeding > 0) {
            // With a load of 2000 mA and two feeding packs each carries 1000 mA, about 0.28 mAh
            // per second.
            pack.currentMa = loadMa_ / feeding;
            pack.discharging = true;
            // Capped at what is left, so the charge stops at zero.
            const double used = std::min(pack.remaining, pack.currentMa * hours);
            pack.remaining -= used;
            pack.dischargedSinceCycle += used;
            // A cycle is one full charge drawn in total, however many partial discharges it took.
            // The excess carries over to the next cycle, and it is taken off before CompleteCycle,
            // which may lower fullCharge.
            if (pack.fullCharge > 0 && pack.dischargedSinceCycle >= pack.fullCharge) {
                pack.dischargedSinceCycle -= pack.fullCharge;
                CompleteCycle(pack);
            }
        }
    }
    SwingPower();
}

// The capacity register holds whole mAh, so fractions of wear collect in wearCarry: at 0.4 per
// cycle the carry goes 0.4, 0.8, 1.2, and the third cycle takes off 1 and keeps 0.2. The cycle
// count stops at 65535 instead of wrapping to 0.
void BatteryModel::CompleteCycle(PackModel& pack) {
    if (pack.cycles < 65535)
        ++pack.cycles;
    if (pack.wearPerCycle <= 0)
        return;
    pack.wearCarry += pack.wearPerCycle;
    const double whole = std::floor(pack.wearCarry);
    pack.wearCarry -= whole;
    // A pack never wears to nothing: one mAh stays, so the registers keep a pack.
    pack.fullCharge =
        static_cast<std::uint16_t>(std::max(1.0, static_cast<double>(pack.fullCharge) - whole));
    // The shrunken pack cannot hold more than its new full charge.
    pack.remaining = std::min<double>(pack.remaining, pack.fullCharge);
}

// The gap between the limits keeps the power from flickering. With 20 and 95, packs at 96 and 94
// percent keep charging; once the power is off, the first pack at 20 brings it back.
void BatteryModel::SwingPower() {
    if (!swing_.on)
        return;
    bool any = false;
    bool allHigh = true;
    bool oneLow = false;
    for (const PackModel& pack : packs_) {
        if (!pack.present)
            continue;
        any = true;
        const int percent = Percent(pack);
        allHigh = allHigh && percent >= swing_.high;
        oneLow = oneLow || percent <= swing_.low;
    }
    // With no pack present allHigh is still true and would switch the power off.
    if (!any)
        return;
    if (externalPower_ && allHigh)
        externalPower_ = false;
    else if (!externalPower_ && oneLow)
        externalPower_ = true;
}

void BatteryModel::WritePack(RegisterFile& registers, Pack which) const {
    const PackModel& pack = At(which);
    const auto base = kPackBase[static_cast<std::size_t>(which)];
    const auto at = [base](std::uint16_t offset) {
        return static_cast<std::uint16_t>(base + offset);
    };
    if (!pack.present) {
        // 0x40 bytes are the whole block: A's ends at 0x073F, just before C's base 0x0740.
        for (std::uint16_t offset = 0; offset < 0x40; ++offset)
            registers.Set(at(offset), 0);
        return;
    }
    // The bits can combine: the step that empties a pack leaves it discharging and at zero, 0x50.
    std::uint16_t status = 0;
    if (pack.discharging)
        status |= kStatusDischarging;
    if (pack.remaining >= pack.fullCharge)
        status |= kStatusFullyCharged;
    if (pack.remaining <= 0)
        status |= kStatusFullyDischarged;
    const bool charging = pack.currentMa > 0 && !pack.discharging;
    registers.SetWord(at(pack_offset::kCurrent), Clamp16(pack.currentMa));
    registers.SetWord(at(pack_offset::kRemainingCapacity), Clamp16(pack.remaining));
    registers.SetWord(at(pack_offset::kFullChargeCapacity), pack.fullCharge);
    registers.SetWord(at(pack_offset::kTimeToEmpty),
                      pack.discharging ? Minutes(pack.remaining, pack.currentMa) : kNotAvailable);
    registers.SetWord(
        at(pack_offset::kTimeToFull),
        charging ? Minutes(pack.fullCharge - pack.remaining, pack.currentMa) : kNotAvailable);
    registers.SetWord(at(pack_offset::kStatusWord), status);
    registers.SetWord(at(pack_offset::kCycleCount), pack.cycles);
    // A working pack warms a little with the current it carries.
    const int celsius = pack.ambientCelsius + static_cast<int>(pack.currentMa / 300.0);
    // Ambient 25 at 1000 mA gives 25 + 3 = 28; the fraction is dropped.
    registers.Set(at(pack_offset::kTemperature),
                  static_cast<std::uint8_t>(std::clamp(celsius, 0, 255)));
    registers.Set(at(pack_offset::kNameLength), static_cast<std::uint8_t>(pack.nameLength));
}

// The upper four bits are read back and kept. External power with packs A and C present gives 0x01
// + 0x02 + 0x08 = 0x0B.
void BatteryModel::WriteRegisters(RegisterFile& registers) const {
    std::uint8_t power = registers.Get(kPowerStatusAddress) & 0xF0;
    if (externalPower_)
        power |= 0x01;
    for (std::size_t i = 0; i < packs_.size(); ++i) {
        if (packs_[i].present)
            power |= static_cast<std::uint8_t>(0x02 << i);
    }
    registers.Set(kPowerStatusAddress, power);
    registers.Set(0x0011,
                  static_cast<std::uint8_t>(At(Pack::A).present ? Percent(At(Pack::A)) : 0));
    registers.Set(0x0012,
                  static_cast<std::uint8_t>(At(Pack::B).present ? Percent(At(Pack::B)) : 0));
    for (Pack pack : {Pack::A, Pack::B, Pack::C})
        WritePack(registers, pack);
}

// All 16 places are written, so a shorter name leaves nothing of a longer one behind. The length
// in the pack blocks comes from each pack's nameLength, not from this name.
void BatteryModel::WriteName(RegisterFile& registers) const {
    for (std::size_t i = 0; i < 16; ++i) {
        const auto address = static_cast<std::uint16_t>(kPackNameAddress + i);
        registers.Set(address, i < name_.size() ? static_cast<std::uint8_t>(name_[i]) : 0);
    }
}

std::string BatteryModel::Describe() const {
    std::string text = externalPower_ ? "external on" : "external off";
    static constexpr const char* kNames[] = {"A", "B", "C"};
    for (std::size_t i = 0; i < packs_.size(); ++i) {
        const PackModel& pack = packs_[i];
        char line[96];
        if (!pack.present) {
            std::snprintf(line, sizeof line, " | %s absent", kNames[i]);
        } else {
            std::snprintf(
                line, sizeof line, " | %s %d%% %.0f/%u %s %.0fmA", kNames[i], Percent(pack),
                pack.remaining, pack.fullCharge,
                pack.discharging ? "discharging" : (pack.currentMa > 0 ? "charging" : "idle"),
                pack.currentMa);
        }
        text += line;
    }
    return text;
}

}  // namespace orvane::sim
