/*
 * Turns timer ticks into battery readings and decisions. Every second tick runs one EC job on
 * copies; a complete result goes into the snapshot, then through the pack checks, the alarm
 * decision and the mail decision, while an incomplete one only counts towards losing the EC
 * access. When the alarm decision opens the countdown, the tick stops there, and CountdownClosed()
 * later does the mail decision and the repaint. The latches carry state between ticks, so that one
 * low-power episode or one mail window does not act again on each tick.
 */
#include "manager/core/monitor_cycle.h"

#include <cstring>
#include <memory>

#include "manager/core/pack_name.h"
#include "platform/debug_trace.h"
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

// Pack A is allowed fewer mismatching ticks than packs B and C: a limit of 5 against 10.
std::int32_t NameMismatchLimit(PackId pack) {
    return pack == PackId::A ? kNameMismatchLimitA : kNameMismatchLimitBC;
}

}  // namespace

// fullChargeCapacity must not be 0; UpdatePercent() checks that before calling.
std::int32_t PackPercent(std::int32_t remainingCapacity, std::int32_t fullChargeCapacity) {
    // The ratio is taken in single precision and rounded half up in double precision: 1 of
    // 200 is exactly 0.5 % and shows as 1.
    const float ratio =
        static_cast<float>(remainingCapacity) / static_cast<float>(fullChargeCapacity) * 100.0f;
    const auto percent = static_cast<std::int32_t>(static_cast<double>(ratio) + 0.5);
    // A pack holding more than its full capacity is capped: 7900 of 7800 gives 101, returned as
    // 100.
    return percent > 100 ? 100 : percent;
}

// With a limit of 80 percent, a capacity of 6000 is 0.77 of the nominal 7800 and counts as below;
// 7000 is 0.90 and does not.
bool CapacityBelowLimit(std::int32_t fccUnderPercent, std::int32_t fullChargeCapacity) {
    const float limit = static_cast<float>(fccUnderPercent) / 100.0f;
    const float health =
        static_cast<float>(fullChargeCapacity) / static_cast<float>(kNominalPackCapacity);
    return limit > health;
}

MonitorCycle::MonitorCycle(BatterySnapshot& snapshot, const AppSettings& settings, EcAccess& ec,
                           Clock& clock, MonitorHost& host, PowerEventSink& events)
    : snapshot_(snapshot),
      settings_(settings),
      ec_(ec),
      clock_(clock),
      host_(host),
      events_(events),
      readers_(ec, snapshot) {}

void MonitorCycle::StartMonitor() {
    if (!ec_.Open()) {
        platform::ShowMessageBox(kCantOpenLibraryText, "Tesl", platform::MessageIcon::None,
                                 platform::MessageButtons::Ok);
        // The reads go on trying quietly; the first that reaches the driver restores access.
        NoteEcAccess(false);
    }
    // Tried even after a failed open. The placeholder text is also the marker by which
    // NoteEcAccess() knows to fetch the versions again.
    if (!ec_.GetVersions(snapshot_.driverVersion, snapshot_.libraryVersion)) {
        snapshot_.driverVersion = kUnloadedVersionText;
        snapshot_.libraryVersion = kUnloadedVersionText;
    }
    for (PackId pack : kAllPacks)
        readers_.ResetPack(pack);
    snapshot_.externalPower = false;
    // MonitorTick() flips the phase before testing it, so the first tick after the start is a
    // working one.
    latches_.tickPhase = false;
    snapshot_.totalPercent = 0;
    // The gate starts open, so a first alert can be mailed at once; only the six-hour window is
    // counted from here.
    latches_.mailGateTime = clock_.NowSeconds();
}

TickOutcome MonitorCycle::MonitorTick(int timerId) {
    if (timerId != kCycleTimerId)
        return TickOutcome::OtherTimer;
    latches_.tickPhase = !latches_.tickPhase;
    TickOutcome outcome = TickOutcome::Idle;
    if (latches_.tickPhase) {
        // One job for the whole tick's reads. The job works on copies it owns: one that ends
        // after the access gave up waiting for it changes nothing here.
        struct TickJob {
            TickReads reads;
            TickPlan plan;
        };
        auto job = std::make_shared<TickJob>();
        job->plan = plan_;
        const bool finished = ec_.RunTick([job, previous = snapshot_](EcByteReader& reader) {
            job->reads = ReadTickListed(reader, previous, job->plan);
        });
        // Taken back only from a finished job; one that was given up on may still be using its
        // plan.
        if (finished)
            plan_ = std::move(job->plan);
        const TickReads* reads = &job->reads;
        // finished is tested first, because the results of a job still running must not be read.
        if (!finished || !reads->powerStatusRead || reads->failedReads > 0) {
            // Nothing of it is applied, and nothing is decided on old values: the alarms wait
            // for a tick that reads everything. Two such ticks in a row are a lost EC access
            // even when the driver answered each read with a refusal.
            ++failedTicksInARow_;
            NoteEcAccess(ec_.Reachable() && failedTicksInARow_ < kTicksBeforeEcAccessLost);
            outcome = finished && reads->powerStatusRead ? TickOutcome::PartialRead
                                                         : TickOutcome::PowerReadFailed;
        } else {
            failedTicksInARow_ = 0;
            NoteEcAccess(true);
            // Alerts are gathered afresh on each complete tick, so the text never piles up lines
            // from earlier ticks.
            latches_.alertPending = false;
            latches_.alertText.clear();
            UpdateMailGate();
            snapshot_.externalPower = reads->values.externalPower;
            snapshot_.packs = reads->values.packs;
            for (PackId pack : kAllPacks) {
                if (snapshot_.pack(pack).present) {
                    RunPackSteps(pack, reads->packs[static_cast<std::size_t>(pack)]);
                } else {
                    readers_.ResetPack(pack);
                }
            }
            // A sum, not an average: packs at 100, 100 and 50 give 250. The buzzer and shutdown
            // settings are compared with this total.
            snapshot_.totalPercent = snapshot_.pack(PackId::C).percent +
                                     snapshot_.pack(PackId::B).percent +
                                     snapshot_.pack(PackId::A).percent;
            // Returning here skips the mail decision and the repaint below, which
            // CountdownClosed() does for this tick.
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

// Acts on changes only. The flag starts as true, so a failed open at the start is reported as a
// loss.
void MonitorCycle::NoteEcAccess(bool available) {
    if (available == ecAccessAvailable_)
        return;
    ecAccessAvailable_ = available;
    if (!available) {
        platform::DebugTrace(kEcAccessLostText);
        events_.Raise(PowerEvent::EcAccessLost, {});
        host_.EcAccessChanged(false);
        return;
    }
    // A monitor that started before its driver learns the versions now.
    if (snapshot_.driverVersion == kUnloadedVersionText &&
        !ec_.GetVersions(snapshot_.driverVersion, snapshot_.libraryVersion)) {
        // Restoring the marker after a failed fetch means the versions are tried again the next
        // time access returns.
        snapshot_.driverVersion = kUnloadedVersionText;
        snapshot_.libraryVersion = kUnloadedVersionText;
    }
    platform::DebugTrace(kEcAccessRestoredText);
    events_.Raise(PowerEvent::EcAccessRestored, {});
    host_.EcAccessChanged(true);
}

// Ticks that ran meanwhile have gathered their own alerts, so the mail decision here uses the
// latest ones. A call with no countdown awaited does nothing.
void MonitorCycle::CountdownClosed() {
    if (!awaitingCountdown_)
        return;
    awaitingCountdown_ = false;
    DecideMail();
    host_.Repaint();
}

// Windows count from the start or the last opening, not from the last mail: a mail sent 5 h 59 min
// into a window can be followed by another a minute later.
void MonitorCycle::UpdateMailGate() {
    const std::int64_t now = clock_.NowSeconds();
    if (now - latches_.mailGateTime >= kMailIntervalSeconds) {
        latches_.mailGateTime = now;
        latches_.mailGateOpen = true;
    }
}

// The steps of a present pack, in the order the tick read them (temperature and the times were
// stored as they were read).
void MonitorCycle::RunPackSteps(PackId pack, const PackTickReads& reads) {
    CheckPackName(pack, reads.name);
    CheckAlertLimits(pack, reads);
    UpdatePackState(pack);
    UpdatePercent(pack, reads);
}

void MonitorCycle::CheckPackName(PackId pack, const std::string& name) {
    PackReading& reading = snapshot_.pack(pack);
    reading.packName = name;
    if (reading.packName == kExpectedPackName) {
        reading.nameMismatchCount = 0;
        reading.nameWarning = false;
    } else if (reading.nameMismatchCount > NameMismatchLimit(pack)) {
        reading.nameWarning = true;
    } else {
        ++reading.nameMismatchCount;
    }
}

void MonitorCycle::CheckAlertLimits(PackId pack, const PackTickReads& reads) {
    const PackReading& reading = snapshot_.pack(pack);
    // Strictly over: a cycle count equal to the setting raises no alert.
    if (reading.cycleCount > settings_.iChargeTimesOver)
        AppendAlert(ChargeTimesLine(pack));
    // A capacity of 0 is taken as no value; otherwise it would count as below nearly any limit.
    if (reads.alertCapacityRead && reads.alertCapacity != 0 &&
        CapacityBelowLimit(settings_.iFCCUnder, reads.alertCapacity)) {
        AppendAlert(CapacityLine(pack));
    }
}

void MonitorCycle::UpdatePackState(PackId pack) {
    PackReading& reading = snapshot_.pack(pack);
    // Tested before the direction, so a pack at or below the limit is on standby even when its
    // discharging flag is set.
    if (reading.current <= kStandbyCurrentLimit) {
        reading.state = PackState::Standby;
    } else if (reading.discharging) {
        reading.state = PackState::InUse;
    } else {
        reading.state = PackState::Charging;
    }
}

void MonitorCycle::UpdatePercent(PackId pack, const PackTickReads& reads) {
    PackReading& reading = snapshot_.pack(pack);
    // Without usable inputs the percentage is left as it was, which also keeps a zero capacity out
    // of the division.
    if (reads.percentInputsRead && reading.fullChargeCapacity != 0) {
        reading.percent = PackPercent(reading.remainingCapacity, reading.fullChargeCapacity);
    }
}

// Returns true when the tick may go on to the mail decision. External power overrides the charge
// level and re-arms both the pop-up and the countdown.
bool MonitorCycle::DecideAlarms() {
    if (snapshot_.externalPower) {
        snapshot_.lowPower = false;
        latches_.lowPowerShown = false;
        latches_.shutdownLatched = false;
        host_.SoundBuzzer(false);
        EndLowPowerEpisode("external power");
        return true;
    }
    // Strictly below: with a setting of 30, a total of 29 is low and 30 is not.
    if (snapshot_.totalPercent < settings_.iBuzzerValue) {
        snapshot_.lowPower = true;
        StartLowPowerEpisode();
        host_.SoundBuzzer(true);
        if (!latches_.lowPowerShown) {
            // Once per low-power episode; the latch clears when the episode ends.
            latches_.lowPowerShown = true;
            host_.PopUpMainWindow();
        }
    } else {
        snapshot_.lowPower = false;
        latches_.lowPowerShown = false;
        host_.SoundBuzzer(false);
        EndLowPowerEpisode("total " + std::to_string(snapshot_.totalPercent) + " %");
    }
    if (snapshot_.totalPercent >= settings_.iShowDownValue) {
        latches_.shutdownLatched = false;
        return true;
    }
    // After a cancelled countdown no new one opens while the total stays low; it must first reach
    // the shutdown value again, or external power must return.
    if (latches_.shutdownLatched)
        return true;
    // Latched before the check below, so an opening skipped because of an older countdown is not
    // made up for when that one closes.
    latches_.shutdownLatched = true;
    // A countdown still open from an earlier episode is not stacked by a second one.
    if (awaitingCountdown_)
        return true;
    latches_.countdownOpen = true;
    // Set before the call, because the host may close the countdown within it, and
    // CountdownClosed() ignores a close that is not awaited.
    awaitingCountdown_ = true;
    host_.OpenCountdown();
    return false;
}

// The episode is the cycle's own record, raised as two power events.
void MonitorCycle::StartLowPowerEpisode() {
    // Called on every low tick; the flag lets only the first one raise the event.
    if (lowPowerEpisode_)
        return;
    lowPowerEpisode_ = true;
    events_.Raise(PowerEvent::LowPowerStarted, "total " + std::to_string(snapshot_.totalPercent) +
                                                   " %, under " +
                                                   std::to_string(settings_.iBuzzerValue) + " %");
}

void MonitorCycle::EndLowPowerEpisode(const std::string& why) {
    if (!lowPowerEpisode_)
        return;
    lowPowerEpisode_ = false;
    events_.Raise(PowerEvent::LowPowerEnded, why);
}

void MonitorCycle::DecideMail() {
    if (settings_.iAutoSend != 1 || !latches_.alertPending)
        return;
    // The alert is used up even when the gate is closed, so it is dropped, not queued; a condition
    // that lasts is gathered again on the next complete tick.
    latches_.alertPending = false;
    if (!latches_.mailGateOpen)
        return;
    // The window is spent even without a starter, which limits the trace below to one per window.
    latches_.mailGateOpen = false;
    if (mailStarter_ != nullptr) {
        mailStarter_->StartMailJob(1, latches_.alertText);
    } else {
        platform::DebugTrace("monitor: alert mail due, but no mail job is wired in");
    }
}

void MonitorCycle::AppendAlert(const char* line) {
    latches_.alertPending = true;
    // Joined without a separator, since the alert lines end in a semicolon themselves.
    latches_.alertText += line;
}

}  // namespace tesl
