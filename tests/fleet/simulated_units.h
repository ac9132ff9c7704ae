// Simulated units for the fleet tests and benchmarks: unit i gets a fixed, varied battery
// picture (some on mains, some low, some counting down), so a fleet view has something to sort.
#pragma once

#include <cstdio>
#include <string>

#include "manager/core/battery_snapshot.h"
#include "manager/fleet/unit_status.h"

namespace fleettest {

inline std::string UnitName(const std::string& stem, int i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s-%03d", stem.c_str(), i);
    return name;
}

// Every tenth unit is nearly empty (a countdown when off mains), the next one low, the rest
// spread over the range.
inline void FillSnapshot(tesl::BatterySnapshot& snapshot, int i) {
    using tesl::PackId;
    using tesl::PackState;
    int percents[3] = {(i * 37) % 101, (i * 53 + 20) % 101, (i % 4 == 0) ? 0 : (i * 17) % 101};
    if (i % 10 == 0) {
        percents[0] = 2 + i % 5;
        percents[1] = 1 + i % 3;
    } else if (i % 10 == 1) {
        percents[0] = 12 + i % 7;
        percents[1] = 9;
        percents[2] = 5;
    }
    for (int p = 0; p < 3; ++p) {
        tesl::PackReading& pack = snapshot.packs[static_cast<std::size_t>(p)];
        pack.present = !(p == 2 && i % 4 == 0);
        pack.percent = pack.present ? percents[p] : 0;
        pack.temperature = pack.present ? 25 + (i + p) % 15 : -1;
        pack.state = !pack.present ? PackState::NotPresent
                     : i % 3 == 0  ? PackState::Charging
                                   : PackState::InUse;
        pack.timeToEmpty = pack.state == PackState::InUse ? 3 * pack.percent : 65535;
        pack.timeToFull = pack.state == PackState::Charging ? 100 - pack.percent : 65535;
    }
    snapshot.externalPower = i % 3 == 0;
    snapshot.totalPercent =
        snapshot.packs[0].percent + snapshot.packs[1].percent + snapshot.packs[2].percent;
    snapshot.lowPower = !snapshot.externalPower && snapshot.totalPercent < 40;
    snapshot.libraryVersion = "V1.2";
    snapshot.driverVersion = i % 2 == 0 ? "V1.4" : "V1.2";
}

inline tesl::fleet::CountdownView CountdownFor(const tesl::BatterySnapshot& snapshot, int i) {
    if (snapshot.externalPower || snapshot.totalPercent >= 20)
        return {};
    return {true, 5 + i % 25};
}

inline std::string UnitAddress(int i) {
    return "10.20." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
}

}  // namespace fleettest
