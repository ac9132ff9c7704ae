#include "platform/sound.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/debug_trace.h"
#include "platform/paths.h"

namespace platform {
namespace {

constexpr std::uint32_t kNominalRate = 44100;
// How much the device may buffer ahead; one buzzer tone (50 ms) fits easily.
constexpr unsigned kLatencyMicroseconds = 200000;

// ALSA prints its complaints to standard error by default; a buzzer without a sound card must
// stay quiet, so they go to the debug trace instead.
void AlsaErrorToTrace(const char* file, int line, const char* function, int err, const char* fmt,
                      ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    (void)file;
    (void)line;
    std::string message = "alsa: ";
    message += function != nullptr ? function : "?";
    message += ": ";
    message += text;
    if (err != 0) {
        message += ": ";
        message += snd_strerror(err);
    }
    DebugTrace(message);
}

void SilenceAlsaOnce() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&AlsaErrorToTrace); });
}

}  // namespace

struct AlsaSoundOutput::Device {
    snd_pcm_t* pcm = nullptr;
};

std::string SoundDeviceName() {
    return EnvOr("TESL_ALSA_DEVICE", "default");
}

AlsaSoundOutput::AlsaSoundOutput() : device_(std::make_unique<Device>()) {
    SilenceAlsaOnce();
}

AlsaSoundOutput::~AlsaSoundOutput() {
    Close();
}

bool AlsaSoundOutput::Open() {
    Close();
    const std::string name = SoundDeviceName();
    const int rc = snd_pcm_open(&device_->pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) {
        DebugTrace("sound: cannot open " + name + ": " + snd_strerror(rc));
        device_->pcm = nullptr;
        return false;
    }
    return true;
}

bool AlsaSoundOutput::GetRate(std::uint32_t& rate) {
    if (device_->pcm == nullptr)
        return false;
    rate = kNominalRate;
    return true;
}

bool AlsaSoundOutput::PlayLooped(std::span<const std::int16_t> period, std::uint32_t rate,
                                 std::size_t frames) {
    snd_pcm_t* pcm = device_->pcm;
    if (pcm == nullptr || period.empty())
        return false;
    // soft_resample 1: a device that cannot run at the corrected rate gets it converted.
    int rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate,
                                1, kLatencyMicroseconds);
    if (rc < 0) {
        DebugTrace(std::string("sound: cannot set parameters: ") + snd_strerror(rc));
        return false;
    }
    // The period is repeated into one block so that the device sees a few large writes.
    std::vector<std::int16_t> block;
    block.reserve(frames);
    while (block.size() < frames) {
        const std::size_t take = std::min(period.size(), frames - block.size());
        block.insert(block.end(), period.begin(), period.begin() + static_cast<long>(take));
    }
    std::size_t written = 0;
    while (written < block.size()) {
        const snd_pcm_sframes_t n =
            snd_pcm_writei(pcm, block.data() + written, block.size() - written);
        if (n < 0) {
            if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
                DebugTrace(std::string("sound: write failed: ") +
                           snd_strerror(static_cast<int>(n)));
                return false;
            }
            continue;
        }
        written += static_cast<std::size_t>(n);
    }
    // ALSA only starts on its own once the buffer is nearly full, and one tone is far shorter
    // than the buffer: without an explicit start the Stop() after the tone drops it unheard.
    if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) {
        rc = snd_pcm_start(pcm);
        if (rc < 0) {
            DebugTrace(std::string("sound: cannot start: ") + snd_strerror(rc));
            return false;
        }
    }
    return true;
}

bool AlsaSoundOutput::IsPlaying() const {
    return device_->pcm != nullptr && snd_pcm_state(device_->pcm) == SND_PCM_STATE_RUNNING;
}

void AlsaSoundOutput::Stop() {
    if (device_->pcm != nullptr)
        snd_pcm_drop(device_->pcm);
}

void AlsaSoundOutput::Close() {
    if (device_ && device_->pcm != nullptr) {
        snd_pcm_close(device_->pcm);
        device_->pcm = nullptr;
    }
}

std::unique_ptr<SoundOutput> MakeSoundOutput() {
    return std::make_unique<AlsaSoundOutput>();
}

}  // namespace platform
