// The arithmetic of one buzzer tone: a full-scale 16-bit square wave whose period is a whole
// number of samples, played at a slightly corrected rate so that it still sounds at the exact
// frequency.
#pragma once

#include <cstdint>
#include <vector>

namespace tesl {

inline constexpr std::int32_t kToneBaseRate = 44100;  // samples per second
inline constexpr std::int32_t kMaxToneFrequency = 32767;
inline constexpr std::int16_t kToneAmplitude = 32767;

// Frequency clamped to 1..32767 Hz.
std::int32_t ClampToneFrequency(std::int32_t frequency);
// Half-period c in samples: 44100 / (2 f), at least 1.
std::uint32_t ToneHalfPeriod(std::int32_t frequency);
// The device rate r scaled by (2 c f) / 44100, rounded to the nearest integer, so that 2 c
// samples last exactly one period of f.
std::uint32_t ToneCorrectedRate(std::uint32_t deviceRate, std::uint32_t halfPeriod,
                                std::int32_t frequency);
// One period: c samples of -32767, then c samples of +32767.
std::vector<std::int16_t> ToneSquarePeriod(std::uint32_t halfPeriod);

}  // namespace tesl
