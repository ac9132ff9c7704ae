/*
 * Sounds a two-tone alarm on a background thread while the charge is low. Sound() stores the alarm
 * and, when no thread is marked running, has Start() launch BuzzerThread(), which opens its own
 * output and plays rounds through a TonePlayer until the alarm or the keep-alive flag clears.
 * Caller and thread share these flags as atomics; runsMutex_ guards the list of threads.
 */
#include "manager/core/buzzer.h"

#include <string>
#include <system_error>

#include "manager/core/buzzer_tone.h"
#include "platform/debug_trace.h"

namespace tesl {

void RealSleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

void TonePlayer::PlayTone(std::int32_t frequency) {
    if (output_ == nullptr)
        return;
    const std::int32_t f = ClampToneFrequency(frequency);
    const std::uint32_t halfPeriod = ToneHalfPeriod(f);
    std::uint32_t deviceRate = 0;
    if (!output_->GetRate(deviceRate))
        return;
    const std::uint32_t rate = ToneCorrectedRate(deviceRate, halfPeriod, f);
    const auto period = ToneSquarePeriod(halfPeriod);
    // Enough looped periods for the tone's length at the corrected rate; the stop after the
    // sleep cuts the tone off where it should end.
    const std::size_t frames =
        static_cast<std::size_t>(rate) * static_cast<std::size_t>(kBuzzerToneLength.count()) / 1000;
    if (!output_->PlayLooped(period, rate, frames))
        return;
    sleeper_(kBuzzerToneLength);
    output_->Stop();
}

Buzzer::Buzzer(std::int32_t buzzerSwitch, SoundFactory sound, Sleeper sleeper)
    : buzzerSwitch_(buzzerSwitch), sound_(std::move(sound)), sleeper_(std::move(sleeper)) {}

Buzzer::~Buzzer() {
    StopBuzzer();
}

void Buzzer::Sound(bool lowPower) {
    alarm_ = lowPower;
    if (lowPower && !running_)
        Start();
}

void Buzzer::Start() {
    std::lock_guard lock(runsMutex_);
    JoinFinishedRuns();
    // Set once the body has returned, so a later Start() can join this thread without waiting out
    // a round.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
    try {
        thread = std::thread([this, finished] {
            BuzzerThread();
            *finished = true;
        });
    } catch (const std::system_error& error) {
        // Out of threads or memory: the monitor carries on, and since the running flag is still
        // clear its next working tick tries again.
        platform::DebugTrace(std::string("buzzer: cannot start its thread: ") + error.what());
        return;
    }
    runs_.push_back({std::move(thread), std::move(finished)});
}

// Needs runsMutex_ held. The join must precede the erase, since destroying a joinable std::thread
// terminates the program.
void Buzzer::JoinFinishedRuns() {
    for (auto it = runs_.begin(); it != runs_.end();) {
        if (*it->finished) {
            it->thread.join();
            it = runs_.erase(it);
        } else {
            ++it;
        }
    }
}

void Buzzer::StopBuzzer() {
    // Cleared before the joins, which would otherwise wait for as long as the alarm stays on.
    keepAlive_ = false;
    std::lock_guard lock(runsMutex_);
    for (Run& run : runs_) {
        if (run.thread.joinable())
            run.thread.join();
    }
    runs_.clear();
}

void Buzzer::BuzzerThread() {
    bool expected = false;
    // Two Sound() calls can both start a thread before running_ is set; the exchange lets one
    // through.
    if (!running_.compare_exchange_strong(expected, true))
        return;

    std::unique_ptr<platform::SoundOutput> output = sound_ ? sound_() : nullptr;
    const bool hasDevice = output != nullptr && output->Open();
    TonePlayer player(hasDevice ? output.get() : nullptr, sleeper_);

    while (keepAlive_ && alarm_) {
        if (buzzerSwitch_ == 1) {
            player.PlayTone(kBuzzerFirstTone);
            sleeper_(kBuzzerToneGap);
            player.PlayTone(kBuzzerSecondTone);
        }
        // Outside the switch test, so a switched-off buzzer does not spin.
        sleeper_(kBuzzerRoundPause);
    }

    if (hasDevice)
        output->Close();
    // running_ goes last: cleared first, it would let Sound() start a new thread whose alarm this
    // one then wiped.
    alarm_ = false;
    running_ = false;
}

}  // namespace tesl
