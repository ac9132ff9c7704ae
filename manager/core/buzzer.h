// The low-battery buzzer: a thread that plays 659 Hz and 523 Hz tones of 50 ms, 50 ms apart,
// with a 200 ms pause, while the snapshot's lowPower and buzzerKeepAlive are both set.
//
// The thread only reads lowPower, buzzerKeepAlive and the buzzer switch, and clears lowPower
// and buzzerRunning when it ends. Without a sound device it keeps its rhythm silently.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "manager/core/battery_snapshot.h"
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
    Buzzer(BatterySnapshot& snapshot, std::int32_t buzzerSwitch, SoundFactory sound,
           Sleeper sleeper = RealSleep);
    ~Buzzer();
    Buzzer(const Buzzer&) = delete;
    Buzzer& operator=(const Buzzer&) = delete;

    // Starts BuzzerThread on a new thread.
    void Start();
    // Ends the buzzer for good: clears buzzerKeepAlive and waits for the threads started.
    void StopBuzzer();
    // The "iBuzzerSwitch" value; the running thread picks it up on its next round.
    void SetBuzzerSwitch(std::int32_t value) { buzzerSwitch_ = value; }

    // The thread body; returns at once when a buzzer thread already runs.
    void BuzzerThread();

  private:
    struct Run {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void JoinFinishedRuns();

    BatterySnapshot& snapshot_;
    std::atomic<std::int32_t> buzzerSwitch_;
    SoundFactory sound_;
    Sleeper sleeper_;
    std::mutex runsMutex_;
    std::vector<Run> runs_;
};

}  // namespace tesl
