#include "manager/core/monitor_cycle.h"

#include <cstring>

#include "manager/core/pack_name.h"
#include "platform/debug_trace.h"
#include "platform/event_log.h"
#include "platform/message_box.h"

namespace tesl {
namespace {

const char* ChargeTimesLine(PackId pack) {
    switch (pack) {
        case PackId::A:
            return "Battery A Charge Times Over setting;";
        case PackId::B:
            return "Battery B Charge Times Over setting;";
        case PackId::C:
            return "Battery C Charge Times Over setting;";
    }
    return "";
}

const char* CapacityLine(PackId pack) {
    switch (pack) {
        case PackId::A:
            return "Battery A FullChargeCapacity under setting;";
        case PackId::B:
            return "Battery B FullChargeCapacity under setting;";
        case PackId::C:
            return "Battery C FullChargeCapacity under setting;";
    }
    return "";
}

std::int32_t NameMismatchLimit(PackId pack) {
    return pack == PackId::A ? kNameMismatchLimitA : kNameMismatchLimitBC;
}

}  // namespace

std::int32_t PackPercent(std::int32_t remainingCapacity, std::int32_t fullChargeCapacity) {
    // The ratio is taken in single precision and rounded half up in double precision: 1 of
    // 200 is exactly 0.5 % and shows as 1.
    const float ratio =
        static_cast<float>(remainingCapacity) / static_cast<float>(fullChargeCapacity) * 100.0f;
    const auto percent = static_cast<std::int32_t>(static_cast<double>(ratio) + 0.5);
    return percent > 100 ? 100 : percent;
}

bool CapacityBelowLimit(std::int32_t fccUnderPercent, std::int32_t fullChargeCapacity) {
    const float limit = static_cast<float>(fccUnderPercent) / 100.0f;
    const float health =
        static_cast<float>(fullChargeCapacity) / static_cast<float>(kNominalPackCapacity);
    return limit > health;
}

MonitorCycle::MonitorCycle(BatterySnapshot& snapshot, const AppSettings& settings, EcAccess& ec,
                           Clock& clock, MonitorHost& host)
    : snapshot_(snapshot),
      settings_(settings),
      ec_(ec),
      clock_(clock),
      host_(host),
      readers_(ec, snapshot) {}

void MonitorCycle::StartMonitor() {
    if (!ec_.Open()) {
        platform::ShowMessageBox(kCantOpenLibraryText, "Tesl", platform::MessageIcon::None,
                                 platform::MessageButtons::Ok);
        // The reads go on trying quietly; the first that reaches the driver restores access.
        NoteEcAccess(false);
    }
    if (!ec_.GetVersions(snapshot_.driverVersion, snapshot_.libraryVersion)) {
        snapshot_.driverVersion = kUnloadedVersionText;
        snapshot_.libraryVersion = kUnloadedVersionText;
    }
    for (PackId pack : kAllPacks)
        readers_.ResetPack(pack);
    snapshot_.externalPower = false;
    snapshot_.tickPhase = false;
    snapshot_.totalPercent = 0;
    snapshot_.mailGateTime = clock_.NowSeconds();
}

TickOutcome MonitorCycle::MonitorTick(int timerId) {
    if (timerId != kCycleTimerId)
        return TickOutcome::OtherTimer;
    snapshot_.tickPhase = !snapshot_.tickPhase;
    TickOutcome outcome = TickOutcome::Idle;
    if (snapshot_.tickPhase) {
        ec_.BeginTick();
        if (!readers_.ReadPowerStatus()) {
            ec_.EndTick();
            NoteEcAccess(ec_.Reachable());
            outcome = TickOutcome::PowerReadFailed;
        } else {
            NoteEcAccess(true);
            snapshot_.alertPending = false;
            snapshot_.alertText.clear();
            UpdateMailGate();
            for (PackId pack : kAllPacks) {
                if (snapshot_.pack(pack).present) {
                    RunPackSteps(pack);
                } else {
                    readers_.ResetPack(pack);
                }
            }
            ec_.EndTick();
            snapshot_.totalPercent = snapshot_.pack(PackId::C).percent +
                                     snapshot_.pack(PackId::B).percent +
                                     snapshot_.pack(PackId::A).percent;
            if (!DecideAlarms()) {
                // The rest of this tick runs when the countdown closes (possibly already).
                return awaitingCountdown_ ? TickOutcome::AwaitingCountdown : TickOutcome::Worked;
            }
            DecideMail();
            outcome = TickOutcome::Worked;
        }
    }
    host_.Repaint();
    return outcome;
}

void MonitorCycle::NoteEcAccess(bool available) {
    if (available == ecAccessAvailable_)
        return;
    ecAccessAvailable_ = available;
    if (!available) {
        platform::DebugTrace(kEcAccessLostText);
        platform::LogPowerEvent(platform::PowerEvent::EcAccessLost);
        host_.EcAccessChanged(false);
        return;
    }
    // A monitor that started before its driver learns the versions now.
    if (snapshot_.driverVersion == kUnloadedVersionText &&
        !ec_.GetVersions(snapshot_.driverVersion, snapshot_.libraryVersion)) {
        snapshot_.driverVersion = kUnloadedVersionText;
        snapshot_.libraryVersion = kUnloadedVersionText;
    }
    platform::DebugTrace(kEcAccessRestoredText);
    platform::LogPowerEvent(platform::PowerEvent::EcAccessRestored);
    host_.EcAccessChanged(true);
}

void MonitorCycle::CountdownClosed() {
    if (!awaitingCountdown_)
        return;
    awaitingCountdown_ = false;
    DecideMail();
    host_.Repaint();
}

void MonitorCycle::UpdateMailGate() {
    const std::int64_t now = clock_.NowSeconds();
    if (now - snapshot_.mailGateTime >= kMailIntervalSeconds) {
        snapshot_.mailGateTime = now;
        snapshot_.mailGateOpen = true;
    }
}

void MonitorCycle::RunPackSteps(PackId pack) {
    CheckPackName(pack);
    CheckAlertLimits(pack);
    UpdatePackState(pack);
    readers_.ReadTemperature(pack);
    readers_.ReadTimeToFull(pack);
    readers_.ReadTimeToEmpty(pack);
    UpdatePercent(pack);
}

void MonitorCycle::CheckPackName(PackId pack) {
    PackReading& reading = snapshot_.pack(pack);
    reading.packName = readers_.ReadPackName(pack);
    if (reading.packName == kExpectedPackName) {
        reading.nameMismatchCount = 0;
        reading.nameWarning = false;
    } else if (reading.nameMismatchCount > NameMismatchLimit(pack)) {
        reading.nameWarning = true;
    } else {
        ++reading.nameMismatchCount;
    }
}

void MonitorCycle::CheckAlertLimits(PackId pack) {
    PackReading& reading = snapshot_.pack(pack);
    readers_.ReadCycleCount(pack);
    if (reading.cycleCount > settings_.iChargeTimesOver)
        AppendAlert(ChargeTimesLine(pack));
    if (readers_.ReadFullChargeCapacity(pack) && reading.fullChargeCapacity != 0 &&
        CapacityBelowLimit(settings_.iFCCUnder, reading.fullChargeCapacity)) {
        AppendAlert(CapacityLine(pack));
    }
}

void MonitorCycle::UpdatePackState(PackId pack) {
    PackReading& reading = snapshot_.pack(pack);
    readers_.ReadCurrent(pack);
    readers_.ReadPackStatus(pack);
    if (reading.current <= kStandbyCurrentLimit) {
        reading.state = PackState::Standby;
    } else if (reading.discharging) {
        reading.state = PackState::InUse;
    } else {
        reading.state = PackState::Charging;
    }
}

void MonitorCycle::UpdatePercent(PackId pack) {
    PackReading& reading = snapshot_.pack(pack);
    if (readers_.ReadRemainingCapacity(pack) && readers_.ReadFullChargeCapacity(pack) &&
        reading.fullChargeCapacity != 0) {
        reading.percent = PackPercent(reading.remainingCapacity, reading.fullChargeCapacity);
    }
}

bool MonitorCycle::DecideAlarms() {
    if (snapshot_.externalPower) {
        snapshot_.lowPower = false;
        snapshot_.lowPowerShown = false;
        snapshot_.shutdownLatched = false;
        EndLowPowerEpisode("external power");
        return true;
    }
    if (snapshot_.totalPercent < settings_.iBuzzerValue) {
        snapshot_.lowPower = true;
        StartLowPowerEpisode();
        if (!snapshot_.buzzerRunning)
            host_.StartBuzzer();
    } else {
        snapshot_.lowPower = false;
        snapshot_.lowPowerShown = false;
        EndLowPowerEpisode("total " + std::to_string(snapshot_.totalPercent) + " %");
    }
    if (snapshot_.totalPercent >= settings_.iShowDownValue) {
        snapshot_.shutdownLatched = false;
        return true;
    }
    if (snapshot_.shutdownLatched)
        return true;
    snapshot_.shutdownLatched = true;
    // A countdown still open from an earlier episode is not stacked by a second one.
    if (awaitingCountdown_)
        return true;
    snapshot_.countdownOpen = true;
    awaitingCountdown_ = true;
    host_.OpenCountdown();
    return false;
}

// The episode is the cycle's own record: the buzzer thread also clears lowPower when it ends.
void MonitorCycle::StartLowPowerEpisode() {
    if (lowPowerEpisode_)
        return;
    lowPowerEpisode_ = true;
    platform::LogPowerEvent(platform::PowerEvent::LowPowerStarted,
                            "total " + std::to_string(snapshot_.totalPercent) + " %, under " +
                                std::to_string(settings_.iBuzzerValue) + " %");
}

void MonitorCycle::EndLowPowerEpisode(const std::string& why) {
    if (!lowPowerEpisode_)
        return;
    lowPowerEpisode_ = false;
    platform::LogPowerEvent(platform::PowerEvent::LowPowerEnded, why);
}

void MonitorCycle::DecideMail() {
    if (settings_.iAutoSend != 1 || !snapshot_.alertPending)
        return;
    snapshot_.alertPending = false;
    if (!snapshot_.mailGateOpen)
        return;
    snapshot_.mailGateOpen = false;
    snapshot_.mailJobMode = 1;
    if (mailStarter_ != nullptr) {
        mailStarter_->StartMailJob(1, snapshot_.alertText);
    } else {
        platform::DebugTrace("monitor: alert mail due, but no mail job is wired in");
    }
}

void MonitorCycle::AppendAlert(const char* line) {
    snapshot_.alertPending = true;
    snapshot_.alertText += line;
}

}  // namespace tesl
