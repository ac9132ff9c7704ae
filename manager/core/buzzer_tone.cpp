/*
 * Turns a frequency into a whole-sample square wave and the playback rate that makes up for
 * rounding its period.
 */
#include "manager/core/buzzer_tone.h"

#include <algorithm>

namespace tesl {

std::int32_t ClampToneFrequency(std::int32_t frequency) {
    return std::clamp(frequency, 1, kMaxToneFrequency);
}

std::uint32_t ToneHalfPeriod(std::int32_t frequency) {
    const std::int32_t f = ClampToneFrequency(frequency);
    // 659 Hz gives 44100 / 1318 = 33; above 22050 Hz the division yields 0, and the floor of 1
    // prevents an empty period.
    return static_cast<std::uint32_t>(std::max(kToneBaseRate / (2 * f), 1));
}

std::uint32_t ToneCorrectedRate(std::uint32_t deviceRate, std::uint32_t halfPeriod,
                                std::int32_t frequency) {
    const std::uint64_t f = static_cast<std::uint64_t>(ClampToneFrequency(frequency));
    const std::uint64_t scaled = static_cast<std::uint64_t>(deviceRate) * (2 * halfPeriod * f);
    const auto base = static_cast<std::uint64_t>(kToneBaseRate);
    // Adding half the divisor rounds to nearest; a device rate of 44100 with 33 and 659 gives
    // 43494.
    return static_cast<std::uint32_t>((scaled + base / 2) / base);
}

std::vector<std::int16_t> ToneSquarePeriod(std::uint32_t halfPeriod) {
    std::vector<std::int16_t> period(2 * static_cast<std::size_t>(halfPeriod), kToneAmplitude);
    std::fill_n(period.begin(), halfPeriod, static_cast<std::int16_t>(-kToneAmplitude));
    return period;
}

}  // namespace tesl
