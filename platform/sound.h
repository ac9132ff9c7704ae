// Sound output for the buzzer: 16-bit mono PCM played through ALSA.
//
//   TESL_ALSA_DEVICE   ALSA PCM name, default "default". Any ALSA PCM works, e.g.
//                      "file:'/tmp/tones.raw',raw" writes the samples to a file.
//
// Without a device every call fails quietly; ALSA's own error messages never reach the
// terminal (they go to the debug trace).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

class SoundOutput {
  public:
    virtual ~SoundOutput() = default;
    // Opens the device. False when there is none; the object then stays without a device.
    virtual bool Open() = 0;
    // The device's nominal playback rate in samples per second.
    virtual bool GetRate(std::uint32_t& rate) = 0;
    // Plays the period in a loop at the given rate, queueing `frames` samples in all. Returns
    // at once when the device buffers them; Stop() cuts off what is still queued.
    virtual bool PlayLooped(std::span<const std::int16_t> period, std::uint32_t rate,
                            std::size_t frames) = 0;
    virtual void Stop() = 0;
    virtual void Close() = 0;
};

// The ALSA backend, on the PCM named by TESL_ALSA_DEVICE.
class AlsaSoundOutput final : public SoundOutput {
  public:
    AlsaSoundOutput();
    ~AlsaSoundOutput() override;
    AlsaSoundOutput(const AlsaSoundOutput&) = delete;
    AlsaSoundOutput& operator=(const AlsaSoundOutput&) = delete;

    bool Open() override;
    bool GetRate(std::uint32_t& rate) override;
    bool PlayLooped(std::span<const std::int16_t> period, std::uint32_t rate,
                    std::size_t frames) override;
    void Stop() override;
    void Close() override;

    // True while the device is playing what was queued.
    bool IsPlaying() const;

  private:
    struct Device;
    std::unique_ptr<Device> device_;
};

// A new output of the platform's default kind.
std::unique_ptr<SoundOutput> MakeSoundOutput();

// The PCM name the ALSA backend opens.
std::string SoundDeviceName();

}  // namespace platform
