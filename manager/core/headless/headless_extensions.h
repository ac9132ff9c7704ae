// Where the mail, LAN and fleet subsystems join the headless runner. The runner calls this once
// after it is built and before it starts; everything wired here lives as long as the runner.
//
//   alert mail: runner.SetMailStarter(starter); the mail job's error texts reach the operator
//               through platform::ShowMessageBox, which prints them without a display.
//   LAN:        when tesl::remote::LanExchangeSwitchedOn(): runner.AddPeriodicTask(2 s, send status
//   from
//               runner.Snapshot()), a receiver thread stopped in runner.AddStopHook(), and
//               runner.AddStatusSuffix() for the peers heard.
//   fleet:      when Fleet.ini names a broker: runner.AddPeriodicTask(500 ms, observe the
//               snapshot and the countdown), the link stopped (offline status) in AddStopHook().
#pragma once

#include <memory>

#include "manager/core/app_settings.h"
#include "manager/core/headless/headless_runner.h"

namespace tesl {

// Owns whatever the extensions create; destroyed after the runner has stopped.
struct HeadlessExtensions {
    virtual ~HeadlessExtensions() = default;
};

std::unique_ptr<HeadlessExtensions> WireHeadlessExtensions(HeadlessRunner& runner,
                                                           const AppSettings& settings);

}  // namespace tesl
