// The engine checks natively: FAudio through our adapter, rendered offline.
#include "engine/engine_rig.h"

#include <cstdlib>
#include <cstring>

#include "integration/render_support.h"
#include "platform/posix/offline_render.h"

namespace quendra::engine_checks {

namespace {

// The two flags at the end say that this engine renders on demand and fails cleanly without a
// device, which opens the checks of exact samples to it.
constexpr EngineFacts kFacts = {"FAudio, through our adapter", platform::EngineKind::FAudio, true, true};

// The integration tests have a render type of their own, so channels and samples are copied over
// field by field.
Render copyOf(const test::Render& r) {
    Render out;
    out.channels = r.channels;
    out.samples = r.samples;
    return out;
}

// The shared header holds the backend as void*, so that it need not know OfflineEngine. The cast
// holds because the constructor below stores nothing else there.
test::OfflineEngine& offline(void* backend) { return *static_cast<test::OfflineEngine*>(backend); }

}  // namespace

const EngineFacts& facts() { return kFacts; }

bool isExpectedModule(const char* module) { return std::strstr(module, "libFAudio") != nullptr; }

// Offline rendering goes off first, so that the next engine looks for a device through SDL, where
// the name set here matches no driver. The result says only whether the variable could be set.
bool removeDevice() {
    platform::disableOfflineRendering();
    return setenv("SDL_AUDIODRIVER", "no-such-driver", 1) == 0;
}

// Selects SDL's disk driver, whatever was set before. Offline rendering stays off until
// prepareEngine or another call enables it.
void restoreDevice() { setenv("SDL_AUDIODRIVER", "disk", 1); }

void prepareEngine() { platform::enableOfflineRendering(kRate, 2); }

// The count of quanta is cut to a whole number: with 480 frames at 48 kHz, 0.255 s would give 25.
// `done` is asked before each quantum and once more at the end, so it must go on holding once it
// has held.
bool runUntil(const std::function<bool()>& done, double seconds, Render* played) {
    const uint32_t quanta = static_cast<uint32_t>(seconds * kRate / kQuantum);
    std::vector<float> quantum(size_t(platform::quantumFrames()) * platform::offlineChannels());
    if (played) played->channels = platform::offlineChannels();
    for (uint32_t q = 0; q < quanta && !done(); ++q) {
        // A negative result means that nothing could be rendered. The loop ends there, since
        // `done` could otherwise only wait in vain.
        if (platform::renderQuantum(quantum.data(), platform::quantumFrames()) < 0) return done();
        if (played) played->samples.insert(played->samples.end(), quantum.begin(), quantum.end());
    }
    return done();
}

void disableOfflineRendering() { platform::disableOfflineRendering(); }
uint32_t quantumFrames() { return platform::quantumFrames(); }
uint32_t offlineChannels() { return platform::offlineChannels(); }
uint32_t offlineSampleRate() { return platform::offlineSampleRate(); }
int64_t renderFrames(float* interleaved, uint32_t frames) { return platform::renderQuantum(interleaved, frames); }

TestEngine::TestEngine(uint32_t channelCount, uint32_t rate, bool corrected)
    : channels(channelCount), backend_(new test::OfflineEngine(channelCount, rate, corrected)) {
    engine = offline(backend_).engine;
    mastering = offline(backend_).mastering;
}

// Frees the OfflineEngine made in the constructor; `engine` and `mastering` are copies of its
// pointers and are not released separately.
TestEngine::~TestEngine() { delete &offline(backend_); }

Render TestEngine::render(uint32_t quanta) { return copyOf(offline(backend_).render(quanta)); }

IXAudio2SourceVoice* TestEngine::source(uint32_t flags, IXAudio2VoiceCallback* callback, uint32_t rate,
                                        IXAudio2Voice* destination) {
    return offline(backend_).source(flags, callback, rate, destination);
}

void TestEngine::play(IXAudio2SourceVoice* voice, const std::vector<int16_t>& pcm, uint32_t loops, void* context) {
    test::OfflineEngine::play(voice, pcm, loops, context);
}

}  // namespace quendra::engine_checks
