/*
 * Checks the buzzer from its arithmetic up to the real sound backend: the tone calculation, one
 * tone played through a sound output, the alarm loop made of such tones, starting and stopping the
 * loop's thread, and the ALSA output. Time is injected as a sleeper callback, so a test records
 * the requested pauses and can act inside them. The loop tests call the thread body directly on
 * the test's own thread, where switching the alarm off from the sleeper is what ends it.
 */
#include "manager/core/buzzer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "manager/core/buzzer_tone.h"
#include "platform/sound.h"
#include "platform/testing/fake_sound.h"
#include "tests/core/support/address_space_limit.h"
#include "tests/core/support/temp_dir.h"

namespace tesl {
namespace {

using platform::testing::FakeSoundOutput;

// The half period is a whole number of samples, so the pitch is corrected through the playback
// rate: 659 Hz gives 44100 / 1318 = 33.46, kept as 33, and at a rate of 2 * 33 * 659 = 43494 those
// 66 samples last exactly one period of 659 Hz. The frequency is held to 1..32767, which is why 0
// behaves like 1 and 40000 like 32767.
TEST(BuzzerTone, HalfPeriodAndCorrectedRate) {
    struct Case {
        int frequency;
        std::uint32_t halfPeriod;
        std::uint32_t rate;
    };
    for (const Case& k :
         {Case{659, 33, 43494}, Case{523, 42, 43932}, Case{32767, 1, 65534}, Case{40000, 1, 65534},
          Case{22050, 1, 44100}, Case{1, 22050, 44100}, Case{0, 22050, 44100}}) {
        EXPECT_EQ(ToneHalfPeriod(k.frequency), k.halfPeriod) << k.frequency;
        EXPECT_EQ(ToneCorrectedRate(44100, ToneHalfPeriod(k.frequency), k.frequency), k.rate)
            << k.frequency;
    }
    // The device's own rate is scaled too, rounded to the nearest integer.
    EXPECT_EQ(ToneCorrectedRate(48000, 33, 659), 47340u);
    // 44101 * 43494 / 44100 is 43494.99, so cutting off the fraction would give 43494.
    EXPECT_EQ(ToneCorrectedRate(44101, 33, 659), 43495u);
}

TEST(BuzzerTone, OnePeriodOfAFullScaleSquareWave) {
    const auto period = ToneSquarePeriod(3);
    EXPECT_EQ(period, (std::vector<std::int16_t>{-32767, -32767, -32767, 32767, 32767, 32767}));
}

TEST(TonePlayer, PlaysTheSquareWaveAtTheCorrectedRateForFiftyMilliseconds) {
    FakeSoundOutput sound;
    ASSERT_TRUE(sound.Open());
    std::vector<std::chrono::milliseconds> sleeps;
    TonePlayer player(&sound, [&](std::chrono::milliseconds d) { sleeps.push_back(d); });
    player.PlayTone(659);
    // 70000 lies beyond the highest frequency, so it plays as 32767 Hz: one sample low, one high,
    // at 65534.
    player.PlayTone(70000);
    const auto played = sound.Played();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].period, ToneSquarePeriod(33));
    EXPECT_EQ(played[0].rate, 43494u);
    // Frames follow from the corrected rate in whole numbers: 43494 * 50 / 1000 = 2174, the rest
    // dropped.
    EXPECT_EQ(played[0].frames, 43494u * 50 / 1000);
    EXPECT_EQ(played[1].period.size(), 2u);
    EXPECT_EQ(played[1].rate, 65534u);
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50),
                                                              std::chrono::milliseconds(50)}));
}

// A tone that does not start must not sleep either, so a failed rate request or a null output
// makes PlayTone return without spending the 50 ms.
TEST(TonePlayer, FailingStepsAndNoDeviceStaySilent) {
    FakeSoundOutput sound;
    sound.Open();
    sound.rateFails = true;
    int sleeps = 0;
    TonePlayer failing(&sound, [&](auto) { ++sleeps; });
    failing.PlayTone(659);
    TonePlayer none(nullptr, [&](auto) { ++sleeps; });
    none.PlayTone(659);
    EXPECT_TRUE(sound.Played().empty());
    EXPECT_EQ(sleeps, 0);
}

// Runs the buzzer thread body inline; the sleeper ends the episode after `rounds` rounds.
class BuzzerThreadTest : public ::testing::Test {
  protected:
    std::vector<std::chrono::milliseconds> sleeps;
    FakeSoundOutput* sound = nullptr;
    std::unique_ptr<Buzzer> made;
    int rounds = 2;
    std::function<void(int)> onPause;  // called at each 200 ms pause with its number

    // A buzzer whose alarm is on.
    Buzzer& MakeBuzzer(std::int32_t buzzerSwitch, bool hasDevice = true) {
        made = std::make_unique<Buzzer>(
            buzzerSwitch,
            [this, hasDevice] {
                auto output = std::make_unique<FakeSoundOutput>();
                output->hasDevice = hasDevice;
                // Borrowed pointer: ownership moves to the buzzer with the returned output, so
                // tests look at it from inside a pause, while the thread body is still running.
                sound = output.get();
                return output;
            },
            [this](std::chrono::milliseconds d) {
                sleeps.push_back(d);
                if (d != kBuzzerRoundPause)
                    return;
                // The current pause was pushed first, so numbering starts at 1, and in the last
                // round the hook still runs before the alarm goes off.
                const int pauses =
                    static_cast<int>(std::count(sleeps.begin(), sleeps.end(), kBuzzerRoundPause));
                if (onPause)
                    onPause(pauses);
                if (pauses >= rounds)
                    made->SetAlarm(false);
            });
        made->SetAlarm(true);
        return *made;
    }
};

TEST_F(BuzzerThreadTest, PatternIsToneGapTonePause) {
    Buzzer& buzzer = MakeBuzzer(1);
    std::vector<platform::testing::PlayedTone> played;
    onPause = [&](int) { played = sound->Played(); };
    buzzer.BuzzerThread();
    using std::chrono::milliseconds;
    EXPECT_EQ(sleeps,
              (std::vector<milliseconds>{milliseconds(50), milliseconds(50), milliseconds(50),
                                         milliseconds(200), milliseconds(50), milliseconds(50),
                                         milliseconds(50), milliseconds(200)}));
    ASSERT_EQ(played.size(), 4u);
    EXPECT_EQ(played[0].rate, 43494u);
    EXPECT_EQ(played[1].rate, 43932u);
    EXPECT_FALSE(buzzer.Alarm());
    EXPECT_FALSE(buzzer.Running());
}

TEST_F(BuzzerThreadTest, SwitchOffRunsSilentlyAndSwitchingOnMakesTheNextRoundAudible) {
    rounds = 3;
    Buzzer& buzzer = MakeBuzzer(2);
    // -1 tells a second pause that did not come from one that came without a tone.
    int tonesAtSecondPause = -1;
    onPause = [&](int pause) {
        if (pause == 1)
            buzzer.SetBuzzerSwitch(1);
        if (pause == 2)
            tonesAtSecondPause = static_cast<int>(sound->Played().size());
    };
    buzzer.BuzzerThread();
    EXPECT_EQ(sleeps.front(), kBuzzerRoundPause) << "the first round is silent";
    EXPECT_EQ(tonesAtSecondPause, 2);
}

TEST_F(BuzzerThreadTest, WithoutADeviceTheRhythmIsKept) {
    Buzzer& buzzer = MakeBuzzer(1, false);
    buzzer.BuzzerThread();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), kBuzzerRoundPause), 2);
    // The gap is 50 ms, the same as a tone, and std::count compares values: two audible rounds
    // would count six here. Two means that just the gaps were slept.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), kBuzzerToneGap), 2);
    EXPECT_FALSE(buzzer.Running());
}

TEST_F(BuzzerThreadTest, ASecondThreadReturnsAtOnce) {
    Buzzer& buzzer = MakeBuzzer(1);
    buzzer.MarkRunning(true);
    // The running flag already belongs to another thread, so this call has to leave without a
    // sleep and without clearing the flag or the alarm.
    buzzer.BuzzerThread();
    EXPECT_TRUE(sleeps.empty());
    EXPECT_TRUE(buzzer.Running());
    EXPECT_TRUE(buzzer.Alarm());
}

// A thread that cannot be started must not take the monitor down; the next tick tries again.
TEST(BuzzerStart, AThreadThatCannotBeStartedLeavesTheProgramRunning) {
#ifdef TESL_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    if (testing::ThreadStacksFitTheMargin())
        GTEST_SKIP() << "thread stacks are small enough to fit in the margin";
    // The threadsafe style runs the test binary anew for the death test, so the address space
    // limit set inside the statement stays in that child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Buzzer buzzer(0, nullptr, [](std::chrono::milliseconds) {});
    buzzer.SetAlarm(true);
    // std::_Exit leaves the child without running destructors or exit handlers under the limit;
    // the exit code carries the result, 0 when no thread is marked as running.
    EXPECT_EXIT(
        {
            testing::LimitAddressSpace();
            buzzer.Start();
            std::_Exit(buzzer.Running() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

TEST(BuzzerStop, StopBuzzerEndsARunningThreadAndWaitsForIt) {
    // Declared before the buzzer, so they are destroyed after it: the sleeper uses them from the
    // buzzer's thread.
    std::mutex mutex;
    std::condition_variable changed;
    int pauses = 0;
    Buzzer buzzer(0, nullptr, [&](std::chrono::milliseconds) {
        std::lock_guard lock(mutex);
        ++pauses;
        changed.notify_all();
        std::this_thread::yield();
    });
    buzzer.SetAlarm(true);
    buzzer.Start();
    {
        // The predicate covers a pause that came before the wait began. The lock must be released
        // before StopBuzzer, which waits for a thread whose sleeper takes this same mutex; holding
        // on to it would deadlock.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return pauses > 0; }));
    }
    buzzer.StopBuzzer();
    EXPECT_FALSE(buzzer.Running());
    EXPECT_FALSE(buzzer.KeepAlive());
    EXPECT_FALSE(buzzer.Alarm());
}

// Names the buzzer's ALSA device for one test and restores the previous one.
class ScopedAlsaDevice {
  public:
    explicit ScopedAlsaDevice(const std::string& device) {
        if (const char* old = getenv("TESL_ALSA_DEVICE"))
            previous_ = old;
        setenv("TESL_ALSA_DEVICE", device.c_str(), 1);
    }
    ~ScopedAlsaDevice() {
        // An empty string stands for a variable that was not set, so one that was set to an empty
        // value is removed as well.
        if (previous_.empty())
            unsetenv("TESL_ALSA_DEVICE");
        else
            setenv("TESL_ALSA_DEVICE", previous_.c_str(), 1);
    }

  private:
    std::string previous_;
};

// The ALSA backend writes the tones into a file through ALSA's file plugin.
TEST(AlsaSound, TonesReachTheDeviceAsSixteenBitSamples) {
    testing::TempDir dir;
    const std::string raw = dir / "tones.raw";
    const std::string device = "file:'" + raw + "',raw";
    ScopedAlsaDevice scoped(device);
    {
        platform::AlsaSoundOutput output;
        if (!output.Open()) {
            GTEST_SKIP() << "ALSA's file plugin is not available";
        }
        TonePlayer player(&output, [](auto) {});
        player.PlayTone(659);
        output.Close();
    }

    std::ifstream in(raw, std::ios::binary);
    std::vector<std::int16_t> samples;
    std::int16_t sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample))
        samples.push_back(sample);
    ASSERT_GE(samples.size(), 66u * 10);
    // Period after period: 33 samples at -32767, then 33 at +32767.
    for (std::size_t i = 0; i < 66u * 10; ++i) {
        ASSERT_EQ(samples[i], (i % 66) < 33 ? -32767 : 32767) << "sample " << i;
    }
}

// One tone is much shorter than the device's buffer; it must be playing when the tone's
// 50 ms begin, or the stop at their end drops it unheard.
TEST(AlsaSound, AToneShorterThanTheBufferIsPlayingAtOnce) {
    ScopedAlsaDevice scoped("null");
    platform::AlsaSoundOutput output;
    if (!output.Open()) {
        GTEST_SKIP() << "ALSA's null device is not available";
    }
    std::vector<bool> playingDuringTone;
    // PlayTone calls the sleeper between start and stop, so this samples the output in the middle
    // of each tone; the second tone shows that it can start again after a stop.
    TonePlayer player(&output, [&](auto) { playingDuringTone.push_back(output.IsPlaying()); });
    player.PlayTone(kBuzzerFirstTone);
    EXPECT_FALSE(output.IsPlaying()) << "stopped after the tone";
    player.PlayTone(kBuzzerSecondTone);
    EXPECT_EQ(playingDuringTone, (std::vector<bool>{true, true}));
}

TEST(AlsaSound, AMissingDeviceFailsQuietly) {
    ScopedAlsaDevice scoped("no_such_pcm_device");
    platform::AlsaSoundOutput output;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(output.Open());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "ALSA chatter on the terminal";
    std::uint32_t rate = 0;
    EXPECT_FALSE(output.GetRate(rate));
    const std::vector<std::int16_t> period{1, 2};
    EXPECT_FALSE(output.PlayLooped(period, 44100, 10));
}

}  // namespace
}  // namespace tesl
