#include "render_support.h"

#include <cmath>
#include <cstdlib>

#include "platform/posix/offline_render.h"
#include "platform/services.h"

namespace quendra::test {
namespace {
// Headless whatever the caller's environment: SDL's disk driver into
// /dev/null (offline rendering sets the same; this covers the rest).
const bool kHeadless = setenv("SDL_AUDIODRIVER", "disk", 0) == 0 &&
                       setenv("SDL_DISKAUDIOFILE", "/dev/null", 1) == 0;
}  // namespace

double Render::rms(uint32_t channel, size_t begin, size_t end) const {
    if (end > frames()) end = frames();
    if (begin >= end) return 0.0;
    double sum = 0.0;
    for (size_t f = begin; f < end; ++f) sum += double(at(f, channel)) * at(f, channel);
    return std::sqrt(sum / double(end - begin));
}

double Render::tone(uint32_t channel, double hz, size_t begin, size_t end) const {
    if (end > frames()) end = frames();
    if (begin >= end) return 0.0;
    double re = 0.0, im = 0.0;
    for (size_t f = begin; f < end; ++f) {
        const double phase = 2.0 * M_PI * hz * double(f) / kRate;
        re += at(f, channel) * std::cos(phase);
        im += at(f, channel) * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / double(end - begin);
}

size_t Render::soundEnd(float threshold) const {
    for (size_t f = frames(); f > 0; --f)
        for (uint32_t c = 0; c < channels; ++c)
            if (std::fabs(at(f - 1, c)) >= threshold) return f;
    return 0;
}

std::vector<int16_t> sine(double hz, uint32_t frames, double amplitude, uint32_t rate) {
    std::vector<int16_t> pcm(frames);
    for (uint32_t i = 0; i < frames; ++i)
        pcm[i] = int16_t(std::lround(32767.0 * amplitude * std::sin(2.0 * M_PI * hz * i / rate)));
    return pcm;
}

OfflineEngine::OfflineEngine(uint32_t channelCount, uint32_t rate) : channels(channelCount) {
    platform::enableOfflineRendering(rate, channelCount);
    void* object = nullptr;
    if (failed(platform::services().createInstance(CLSID_XAudio2, IID_IXAudio2, &object))) return;
    engine = static_cast<IXAudio2*>(object);
    if (failed(engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR))) return;
    if (failed(engine->CreateMasteringVoice(&mastering, XAUDIO2_DEFAULT_CHANNELS,
                                            XAUDIO2_DEFAULT_SAMPLERATE, 0, 0, nullptr)))
        mastering = nullptr;
}

OfflineEngine::~OfflineEngine() {
    if (mastering) mastering->DestroyVoice();
    if (engine) engine->Release();
}

Render OfflineEngine::render(uint32_t quanta) {
    Render r;
    r.channels = channels;
    r.samples.assign(size_t(quanta) * platform::quantumFrames() * channels, 0.0f);
    if (platform::renderQuantum(r.samples.data(), quanta * platform::quantumFrames()) < 0)
        r.samples.clear();
    return r;
}

IXAudio2SourceVoice* OfflineEngine::source(uint32_t flags, IXAudio2VoiceCallback* callback,
                                           uint32_t rate) {
    WAVEFORMATEX format = {kWaveFormatPcm, 1, rate, rate * 2, 2, 16, 0};
    XAUDIO2_SEND_DESCRIPTOR send = {flags, mastering};
    XAUDIO2_VOICE_SENDS sends = {1, &send};
    IXAudio2SourceVoice* voice = nullptr;
    if (failed(engine->CreateSourceVoice(&voice, &format, 0, XAUDIO2_DEFAULT_FREQ_RATIO, callback,
                                         &sends, nullptr)))
        return nullptr;
    return voice;
}

void OfflineEngine::play(IXAudio2SourceVoice* voice, const std::vector<int16_t>& pcm,
                         uint32_t loops, void* context) {
    XAUDIO2_BUFFER buffer = {};
    buffer.Flags = XAUDIO2_END_OF_STREAM;
    buffer.AudioBytes = uint32_t(pcm.size() * sizeof(int16_t));
    buffer.pAudioData = reinterpret_cast<const uint8_t*>(pcm.data());
    buffer.LoopCount = loops;
    buffer.pContext = context;
    voice->SubmitSourceBuffer(&buffer, nullptr);
    voice->Start(0, XAUDIO2_COMMIT_NOW);
}

}  // namespace quendra::test
