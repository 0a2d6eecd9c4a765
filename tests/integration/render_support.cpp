/*
 * Builds an XAudio2 engine that renders offline and hands tests what it produced as float samples.
 * The constructor works in stages and returns at the first failure, leaving engine or mastering
 * null, so a test checks ok() before it makes voices. Sound is then queued through source() and
 * play(), and render() pulls it out on the calling thread.
 */
#include "render_support.h"

#include <cmath>
#include <cstdlib>

#include "common/test_voices.h"
#include "policy/filtered_sends.h"
#include "platform/posix/offline_render.h"
#include "platform/services.h"

namespace quendra::test {
namespace {
// Headless whatever the caller's environment: SDL's disk driver into
// /dev/null (offline rendering sets the same; this covers the rest).
const bool kHeadless = setenv("SDL_AUDIODRIVER", "disk", 0) == 0 &&
                       setenv("SDL_DISKAUDIOFILE", "/dev/null", 1) == 0;
}  // namespace

OfflineEngine::OfflineEngine(uint32_t channelCount, uint32_t rate, bool corrected) : channels(channelCount) {
    platform::enableOfflineRendering(rate, channelCount);
    void* object = nullptr;
    if (failed(platform::services().createInstance(CLSID_XAudio2, IID_IXAudio2, &object))) return;
    engine = static_cast<IXAudio2*>(object);
    if (corrected) {
        // On null, engine still holds the plain object, which the destructor releases; mastering
        // stays null, so ok() is false.
        IXAudio2* wrapped = policy::correctFilteredSends(engine);
        if (!wrapped) return;
        engine = wrapped;
    }
    if (failed(engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR))) return;
    if (failed(engine->CreateMasteringVoice(&mastering, XAUDIO2_DEFAULT_CHANNELS,
                                            XAUDIO2_DEFAULT_SAMPLERATE, 0, 0, nullptr)))
        mastering = nullptr;
}

OfflineEngine::~OfflineEngine() {
    // The mastering voice belongs to the engine, so it goes before the engine is released.
    if (mastering) mastering->DestroyVoice();
    if (engine) engine->Release();
}

Render OfflineEngine::render(uint32_t quanta) {
    Render r;
    r.channels = channels;
    // Sized in samples, while the call below counts frames: 3 quanta of 480 frames in stereo would
    // need 2880 floats.
    r.samples.assign(size_t(quanta) * platform::quantumFrames() * channels, 0.0f);
    // A failed render gives an empty result, which a test can tell from silence.
    if (platform::renderQuantum(r.samples.data(), quanta * platform::quantumFrames()) < 0)
        r.samples.clear();
    return r;
}

IXAudio2SourceVoice* OfflineEngine::source(uint32_t flags, IXAudio2VoiceCallback* callback, uint32_t rate,
                                        IXAudio2Voice* destination) {
    // Without a destination the voice feeds the mastering voice, which exists only if ok() holds.
    return test_voices::monoSource(engine, destination ? destination : mastering, flags, callback, rate);
}

void OfflineEngine::play(IXAudio2SourceVoice* voice, const std::vector<int16_t>& pcm, uint32_t loops, void* context) {
    test_voices::play(voice, pcm, loops, context);
}

}  // namespace quendra::test
