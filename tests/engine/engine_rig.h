// What the engine checks need of the engine they run against, written once
// for each: FAudio natively through our adapter, rendered offline on the
// checks' own thread (engine_rig_faudio.cpp), and Wine's XAudio2 through the
// DLL build's platform code, playing in real time into the capture of ALSA's
// file sink (engine_rig_wine.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/audio_checks.h"
#include "platform/engine_identity.h"
#include "platform/xaudio2.h"

namespace quendra::engine_checks {

using audio::kQuantum;
using audio::kRate;
using audio::sine;

// What was played: the shared measures, with silence taken below -80 dB.
struct Render : audio::Capture {
    [[nodiscard]] size_t soundEnd(float threshold = 1e-4f) const { return Capture::soundEnd(threshold); }
    void append(const Render& more) { samples.insert(samples.end(), more.samples.begin(), more.samples.end()); }
};

// What is known of the engine of this run.
struct EngineFacts {
    const char* name;
    platform::EngineKind kind;  // what identifying the engine must find
    // Renders on demand, one quantum at a time: the checks of exact samples
    // and timing run only there.
    bool offline;
    // GetDeviceDetails and CreateMasteringVoice fail cleanly without a
    // device (Wine's engine crashes in them: ask for the count first).
    bool survivesQueriesWithoutDevice;
};
[[nodiscard]] const EngineFacts& facts();

// Whether the module the engine came from is the one expected.
[[nodiscard]] bool isExpectedModule(const char* module);

// Makes the engines created next find no audio device (natively); under
// Wine, true when this run has none. restoreDevice undoes it.
[[nodiscard]] bool removeDevice();
void restoreDevice();

// Before an engine is made by hand through the services: natively it will
// render offline (stereo, 48 kHz); under Wine it plays on the device.
void prepareEngine();

// Runs the engine made last until `done` holds or `seconds` of audio have
// passed; true when it held. With `played`, what the engine played
// meanwhile (offline: the quanta rendered; Wine: what the sink captured,
// when the run names its capture).
bool runUntil(const std::function<bool()>& done, double seconds, Render* played = nullptr);

// The offline renderer's state; 0 and -1 without rendering on demand.
void disableOfflineRendering();
[[nodiscard]] uint32_t quantumFrames();
[[nodiscard]] uint32_t offlineChannels();
[[nodiscard]] uint32_t offlineSampleRate();
int64_t renderFrames(float* interleaved, uint32_t frames);

// An engine and its mastering voice, as activation makes them.
class TestEngine {
public:
    // `corrected`: through the filtered-send layer, as activation does where
    // the engine filters a send over the destination's whole mix. Offline
    // the device has `channels` and `rate`; under Wine it is the device's.
    explicit TestEngine(uint32_t channels = 2, uint32_t rate = kRate, bool corrected = false);
    ~TestEngine();
    TestEngine(const TestEngine&) = delete;
    TestEngine& operator=(const TestEngine&) = delete;

    [[nodiscard]] bool ok() const { return engine && mastering; }
    // Renders `quanta` quanta; empty without rendering on demand.
    Render render(uint32_t quanta);
    // A mono 16-bit source voice sending, filtered or not, to the mastering
    // voice or to `destination`.
    IXAudio2SourceVoice* source(uint32_t flags, IXAudio2VoiceCallback* callback = nullptr, uint32_t rate = kRate,
                                IXAudio2Voice* destination = nullptr);
    // Plays `pcm` (kept by the caller) once plus `loops` more times.
    static void play(IXAudio2SourceVoice* voice, const std::vector<int16_t>& pcm, uint32_t loops = 0,
                     void* context = nullptr);

    IXAudio2* engine = nullptr;
    IXAudio2MasteringVoice* mastering = nullptr;
    uint32_t channels;

private:
    void* backend_ = nullptr;
};

}  // namespace quendra::engine_checks
