// Test double for the sound output: records every tone it is asked to play.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/sound.h"

namespace platform::testing {

// Holds what PlayLooped was given; period owns its samples because the caller's span may not last.
struct PlayedTone {
    std::vector<std::int16_t> period;
    std::uint32_t rate = 0;
    std::size_t frames = 0;
};

// GetRate and PlayLooped work only between a successful Open and the next Close. No sound is made:
// a tone is stored and the call returns.
class FakeSoundOutput final : public SoundOutput {
  public:
    bool hasDevice = true;
    bool rateFails = false;
    bool playFails = false;
    std::uint32_t nominalRate = 44100;

    bool Open() override {
        std::lock_guard lock(mutex_);
        // Counts attempts, so an Open that fails for want of a device is included.
        ++opens_;
        open_ = hasDevice;
        return open_;
    }
    bool GetRate(std::uint32_t& rate) override {
        std::lock_guard lock(mutex_);
        // On failure rate is left untouched.
        if (!open_ || rateFails)
            return false;
        rate = nominalRate;
        return true;
    }
    bool PlayLooped(std::span<const std::int16_t> period, std::uint32_t rate,
                    std::size_t frames) override {
        std::lock_guard lock(mutex_);
        if (!open_ || playFails)
            return false;
        // Reached only by accepted tones; refused ones are not recorded.
        played_.push_back({{period.begin(), period.end()}, rate, frames});
        return true;
    }
    void Stop() override {}
    void Close() override {
        std::lock_guard lock(mutex_);
        // Counts only a Close that ends an open state, so a repeated Close, or one after a failed
        // Open, adds nothing.
        if (open_)
            ++closes_;
        open_ = false;
    }

    std::vector<PlayedTone> Played() const {
        std::lock_guard lock(mutex_);
        return played_;
    }
    int Opens() const {
        std::lock_guard lock(mutex_);
        return opens_;
    }
    int Closes() const {
        std::lock_guard lock(mutex_);
        return closes_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<PlayedTone> played_;
    bool open_ = false;
    int opens_ = 0;
    int closes_ = 0;
};

}  // namespace platform::testing
