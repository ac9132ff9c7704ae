// The low-battery buzzer: a thread that plays 659 Hz and 523 Hz tones of 50 ms, 50 ms apart,
// with a 200 ms pause, while its alarm and its keep-alive flag are both set.
//
// The monitor sets the alarm at every working tick (Sound()); the thread only reads the alarm,
// the keep-alive flag and the buzzer switch, and clears the alarm and its running flag when it
// ends. Without a sound device it keeps its rhythm silently.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sound.h"

namespace tesl {

inline constexpr std::int32_t kBuzzerFirstTone = 659;
inline constexpr std::int32_t kBuzzerSecondTone = 523;
inline constexpr std::chrono::milliseconds kBuzzerToneLength{50};
inline constexpr std::chrono::milliseconds kBuzzerToneGap{50};
inline constexpr std::chrono::milliseconds kBuzzerRoundPause{200};

using Sleeper = std::function<void(std::chrono::milliseconds)>;
using SoundFactory = std::function<std::unique_ptr<platform::SoundOutput>()>;

void RealSleep(std::chrono::milliseconds duration);

// Plays single tones on one sound output; silent when it has none.
class TonePlayer {
  public:
    TonePlayer(platform::SoundOutput* output, Sleeper sleeper)
        : output_(output), sleeper_(std::move(sleeper)) {}
    void PlayTone(std::int32_t frequency);

  private:
    platform::SoundOutput* output_;
    Sleeper sleeper_;
};

class Buzzer {
  public:
    Buzzer(std::int32_t buzzerSwitch, SoundFactory sound, Sleeper sleeper = RealSleep);
    ~Buzzer();
    Buzzer(const Buzzer&) = delete;
    Buzzer& operator=(const Buzzer&) = delete;

    // The monitor's decision of a working tick: the alarm follows it, and a low charge starts
    // the thread when none runs.
    void Sound(bool lowPower);
    // Starts BuzzerThread on a new thread.
    void Start();
    // Ends the buzzer for good: clears the keep-alive flag and waits for the threads started.
    void StopBuzzer();
    // The "iBuzzerSwitch" value; the running thread picks it up on its next round.
    void SetBuzzerSwitch(std::int32_t value) { buzzerSwitch_ = value; }

    // The thread body; returns at once when a buzzer thread already runs.
    void BuzzerThread();

    void SetAlarm(bool on) { alarm_ = on; }
    bool Alarm() const { return alarm_; }
    bool Running() const { return running_; }
    // Only for tests: a thread that is said to run already.
    void MarkRunning(bool running) { running_ = running; }
    bool KeepAlive() const { return keepAlive_; }

  private:
    struct Run {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void JoinFinishedRuns();

    std::atomic<bool> alarm_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> keepAlive_{true};
    std::atomic<std::int32_t> buzzerSwitch_;
    SoundFactory sound_;
    Sleeper sleeper_;
    std::mutex runsMutex_;
    std::vector<Run> runs_;
};

}  // namespace tesl
