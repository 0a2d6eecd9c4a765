// What the provider relies on in an XAudio2 2.7 engine, checked through our
// own declarations against every engine we have: FAudio natively through
// our adapter, and Wine's XAudio2 through the DLL build's platform code
// (engine_rig.h). Natively with GoogleTest; under mingw with the shim of
// shim/gtest/gtest.h. Checks of exact samples and timing need an engine
// that renders on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine_rig.h"
#include "platform/services.h"
#include "platform/x3daudio.h"
#include "policy/engine_facts.h"

namespace quendra::engine_checks {
namespace {

#define NEEDS_RENDERING_ON_DEMAND() \
    if (!facts().offline) GTEST_SKIP() << facts().name << " plays in real time only"

// XAudio2's low-pass coefficient for a cutoff: 2 sin(pi f / rate).
float cutoff(double hz) { return float(2.0 * std::sin(audio::kPi * hz / kRate)); }

class Recorder : public IXAudio2VoiceCallback {
public:
    void QAPI OnVoiceProcessingPassStart(uint32_t) override {}
    void QAPI OnVoiceProcessingPassEnd() override {}
    void QAPI OnStreamEnd() override { ++streamEnds; }
    void QAPI OnBufferStart(void*) override { ++bufferStarts; }
    void QAPI OnBufferEnd(void* context) override {
        lastContext = context;
        ++bufferEnds;
    }
    void QAPI OnLoopEnd(void*) override { ++loopEnds; }
    void QAPI OnVoiceError(void*, HRESULT) override { ++errors; }
    // The engine's thread calls these while the checks' thread waits.
    std::atomic<int> streamEnds{0}, bufferStarts{0}, bufferEnds{0}, loopEnds{0}, errors{0};
    std::atomic<void*> lastContext{nullptr};
};

// ---- the engine object ----

TEST(Engine, IsTheOneExpected) {
    prepareEngine();
    void* object = nullptr;
    const HRESULT r = platform::services().createInstance(CLSID_XAudio2, IID_IXAudio2, &object);
    ASSERT_TRUE(succeeded(r) && object) << "CoCreateInstance XAudio2 2.7: " << r;
    auto* engine = static_cast<IXAudio2*>(object);
    EXPECT_TRUE(succeeded(engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR)));
    platform::EngineIdentity identity;
    platform::services().identifyEngine(engine, identity);
    std::printf("     served by %s: %s\n", platform::engineKindName(identity.kind), identity.module);
    EXPECT_EQ(identity.kind, facts().kind);
    EXPECT_TRUE(policy::factsOf(identity.kind).filtersWholeMix);
    EXPECT_TRUE(policy::factsOf(identity.kind).defersOperationSets);
    EXPECT_TRUE(isExpectedModule(identity.module)) << identity.module;
    EXPECT_EQ(engine->Release(), 0u);
}

TEST(Engine, WithoutADeviceEveryStepFailsCleanly) {
    ASSERT_TRUE(removeDevice()) << "this run has an audio device";
    void* object = nullptr;
    ASSERT_EQ(platform::services().createInstance(CLSID_XAudio2, IID_IXAudio2, &object), hr::ok);
    auto* engine = static_cast<IXAudio2*>(object);
    EXPECT_TRUE(succeeded(engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR)));
    uint32_t count = 99;
    EXPECT_TRUE(succeeded(engine->GetDeviceCount(&count)));
    EXPECT_EQ(count, 0u);
    // Wine's engine crashes in these without a device: the provider asks
    // for the count first.
    if (facts().survivesQueriesWithoutDevice) {
        XAUDIO2_DEVICE_DETAILS details;
        EXPECT_TRUE(failed(engine->GetDeviceDetails(0, &details)));
        IXAudio2MasteringVoice* mastering = reinterpret_cast<IXAudio2MasteringVoice*>(1);
        EXPECT_TRUE(failed(engine->CreateMasteringVoice(&mastering, 0, 48000, 0, 0, nullptr)));
        EXPECT_EQ(mastering, nullptr);
    }
    EXPECT_EQ(engine->Release(), 0u);
    restoreDevice();
}

// ---- a voice graph as activation and binding build it ----

XAUDIO2FX_REVERB_PARAMETERS plainReverb(float decayTime, uint32_t reflectionsDelay, uint8_t reverbDelay) {
    XAUDIO2FX_REVERB_PARAMETERS p = {};
    p.WetDryMix = 100.0f;
    p.ReflectionsDelay = reflectionsDelay;
    p.ReverbDelay = reverbDelay;
    p.RearDelay = 5;
    p.PositionLeft = p.PositionRight = 6;
    p.PositionMatrixLeft = p.PositionMatrixRight = 27;
    p.EarlyDiffusion = p.LateDiffusion = 15;
    p.LowEQGain = 8;
    p.LowEQCutoff = 4;
    p.HighEQGain = 8;
    p.HighEQCutoff = 6;
    p.RoomFilterFreq = 5000.0f;
    p.DecayTime = decayTime;
    p.Density = 100.0f;
    p.RoomSize = 100.0f;
    return p;
}

// Engine, mastering voice, a reverb in a submix, a source voice with two
// filtered sends, one X3DAudio calculation applied to it, and its end of
// buffer with the buffer's context.
TEST(Engine, AVoiceGraphThroughOurDeclarations) {
    prepareEngine();
    platform::Services& s = platform::services();
    void* object = nullptr;
    HRESULT r = s.createInstance(CLSID_XAudio2, IID_IXAudio2, &object);
    ASSERT_TRUE(succeeded(r) && object) << "CoCreateInstance XAudio2 2.7: " << r;
    auto* engine = static_cast<IXAudio2*>(object);
    ASSERT_TRUE(succeeded(engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR)));
    uint32_t count = 0;
    ASSERT_TRUE(succeeded(engine->GetDeviceCount(&count)));
    ASSERT_GE(count, 1u);
    XAUDIO2_DEVICE_DETAILS details = {};
    r = engine->GetDeviceDetails(0, &details);
    const WAVEFORMATEXTENSIBLE& f = details.OutputFormat;
    EXPECT_TRUE(succeeded(r) && f.Format.nChannels >= 1 && f.Format.nSamplesPerSec >= 8000) << "GetDeviceDetails " << r;
    std::printf("     device: %u channels, %u Hz, mask 0x%x, %u bits\n", unsigned(f.Format.nChannels),
                unsigned(f.Format.nSamplesPerSec), unsigned(f.dwChannelMask), unsigned(f.Format.wBitsPerSample));
    const uint32_t rate = f.Format.nSamplesPerSec < 20000   ? 20000
                          : f.Format.nSamplesPerSec > 48000 ? 48000
                                                            : f.Format.nSamplesPerSec;
    const uint32_t channels = f.Format.nChannels;

    IXAudio2MasteringVoice* mastering = nullptr;
    r = engine->CreateMasteringVoice(&mastering, XAUDIO2_DEFAULT_CHANNELS, rate, 0, 0, nullptr);
    ASSERT_TRUE(succeeded(r) && mastering) << "CreateMasteringVoice " << r;
    XAUDIO2_VOICE_DETAILS md = {};
    mastering->GetVoiceDetails(&md);
    EXPECT_EQ(md.InputChannels, channels);
    EXPECT_EQ(md.InputSampleRate, rate);

    r = s.createInstance(CLSID_AudioReverb, IID_IUnknown, &object);
    ASSERT_TRUE(succeeded(r) && object) << "CoCreateInstance reverb " << r;
    auto* reverb = static_cast<IUnknown*>(object);
    XAUDIO2_EFFECT_DESCRIPTOR effect = {reverb, 1, 1};
    XAUDIO2_EFFECT_CHAIN chain = {1, &effect};
    IXAudio2SubmixVoice* submix = nullptr;
    r = engine->CreateSubmixVoice(&submix, 1, rate, 0, 0, nullptr, &chain);
    ASSERT_TRUE(succeeded(r) && submix) << "CreateSubmixVoice with reverb " << r;
    XAUDIO2FX_REVERB_PARAMETERS p = plainReverb(1.5f, 5, 5);
    p.RearDelay = 0;
    r = submix->SetEffectParameters(0, &p, sizeof p, XAUDIO2_COMMIT_NOW);
    EXPECT_TRUE(succeeded(r)) << "SetEffectParameters (52 bytes) " << r;

    Recorder callback;
    WAVEFORMATEX format = {kWaveFormatPcm, 1, rate, rate * 2, 2, 16, 0};
    XAUDIO2_SEND_DESCRIPTOR sends[2] = {{XAUDIO2_SEND_USEFILTER, mastering}, {XAUDIO2_SEND_USEFILTER, submix}};
    XAUDIO2_VOICE_SENDS list = {2, sends};
    IXAudio2SourceVoice* voice = nullptr;
    r = engine->CreateSourceVoice(&voice, &format, 0, XAUDIO2_DEFAULT_FREQ_RATIO, &callback, &list, nullptr);
    ASSERT_TRUE(succeeded(r) && voice) << "CreateSourceVoice, two filtered sends " << r;

    // X3DAudio: an emitter on the listener's right.
    X3DAUDIO_HANDLE x3d = {};
    s.x3dInitialize(f.dwChannelMask, 343.5f, x3d);
    X3DAUDIO_LISTENER listener = {};
    listener.OrientFront = {0, 0, 1};
    listener.OrientTop = {0, 1, 0};
    X3DAUDIO_EMITTER emitter = {};
    emitter.OrientFront = {0, 0, 1};
    emitter.OrientTop = {0, 1, 0};
    emitter.Position = {5, 0, 0};
    emitter.ChannelCount = 1;
    emitter.CurveDistanceScaler = 1.0f;
    emitter.DopplerScaler = 1.0f;
    std::vector<float> matrix(channels, 0.0f);
    X3DAUDIO_DSP_SETTINGS dsp = {};
    dsp.pMatrixCoefficients = matrix.data();
    dsp.SrcChannelCount = 1;
    dsp.DstChannelCount = channels;
    s.x3dCalculate(x3d, &listener, &emitter, 0x3D, &dsp);
    std::printf("     X3DAudioCalculate: L %.3f R %.3f, lpf %.3f/%.3f, reverb %.3f, doppler %.3f\n", matrix[0],
                channels > 1 ? matrix[1] : 0.0f, dsp.LPFDirectCoefficient, dsp.LPFReverbCoefficient, dsp.ReverbLevel,
                dsp.DopplerFactor);
    EXPECT_TRUE(channels > 1 && matrix[1] > matrix[0]) << "a right emitter is louder on the right";
    EXPECT_TRUE(dsp.DopplerFactor > 0.99f && dsp.DopplerFactor < 1.01f) << dsp.DopplerFactor;

    EXPECT_TRUE(succeeded(voice->SetOutputMatrix(mastering, 1, channels, matrix.data(), XAUDIO2_COMMIT_NOW)));
    const XAUDIO2_FILTER_PARAMETERS lpf = {
        LowPassFilter, 2.0f * std::sin(3.1415927f / 6.0f * dsp.LPFDirectCoefficient), 1.0f};
    EXPECT_TRUE(succeeded(voice->SetOutputFilterParameters(mastering, &lpf, XAUDIO2_COMMIT_NOW)));
    EXPECT_TRUE(succeeded(voice->SetFrequencyRatio(1.0f, XAUDIO2_COMMIT_NOW)));
    EXPECT_TRUE(succeeded(voice->SetVolume(1.0f, XAUDIO2_COMMIT_NOW)));

    const auto tone = sine(1000, rate / 4, 0.4, rate);
    int context = 7;
    XAUDIO2_BUFFER buffer = {};
    buffer.Flags = XAUDIO2_END_OF_STREAM;
    buffer.AudioBytes = uint32_t(tone.size() * 2);
    buffer.pAudioData = reinterpret_cast<const uint8_t*>(tone.data());
    buffer.pContext = &context;
    EXPECT_TRUE(succeeded(voice->SubmitSourceBuffer(&buffer, nullptr)));
    XAUDIO2_VOICE_STATE state = {};
    voice->GetState(&state);
    EXPECT_EQ(state.BuffersQueued, 1u);
    EXPECT_TRUE(succeeded(voice->Start(0, XAUDIO2_COMMIT_NOW)));
    EXPECT_TRUE(runUntil([&] { return callback.bufferEnds > 0; }, 5.0));
    EXPECT_EQ(callback.lastContext.load(), &context);
    voice->GetState(&state);
    EXPECT_EQ(state.BuffersQueued, 0u);
    XAUDIO2_VOICE_DETAILS vd = {};
    voice->GetVoiceDetails(&vd);
    EXPECT_EQ(vd.InputChannels, 1u);
    EXPECT_EQ(vd.InputSampleRate, rate);
    voice->Stop(0, XAUDIO2_COMMIT_NOW);
    voice->DestroyVoice();

    submix->DestroyVoice();
    EXPECT_EQ(reverb->Release(), 0u) << "the reverb is released last";
    mastering->DestroyVoice();
    engine->Release();
}

// The stretches of a render in which either tone of the filtered-send case
// sounds (12 kHz clear, 9 kHz muffled), each with its two levels at most.
std::vector<std::pair<double, double>> toneStretches(const Render& r) {
    constexpr size_t kWindow = 2400;
    std::vector<std::pair<double, double>> stretches;
    bool inside = false;
    for (size_t w = 0; w + kWindow < r.frames(); w += kWindow) {
        const double high = r.tone(0, audio::kClearHz, w, w + kWindow);
        const double mid = r.tone(0, audio::kOccludedHz, w, w + kWindow);
        if (high > 0.05 || mid > 0.05) {
            if (!inside) stretches.push_back({0.0, 0.0});
            stretches.back().first = std::max(stretches.back().first, high);
            stretches.back().second = std::max(stretches.back().second, mid);
            inside = true;
        } else {
            inside = false;
        }
    }
    return stretches;
}

// The filtered-send case on the engine as it is: a clear 12 kHz voice next to
// a muffled (filter closed) 9 kHz voice, created before it and then after it,
// each at unity into every channel, played to its end. In XAudio2's meaning
// the clear voice keeps its level in both; an engine that filters a send
// over the destination's whole mix silences it when the muffled one is first
// (the levels are printed; FilteredSend.FiltersOnlyItsOwnVoice holds them).
TEST(Engine, TheFilteredSendCasePlays) {
    TestEngine e;
    ASSERT_TRUE(e.ok());
    const auto high = sine(audio::kClearHz, kRate / 2, 0.4);
    const auto mid = sine(audio::kOccludedHz, kRate / 2, 0.4);
    Render played;
    for (bool muffledFirst : {true, false}) {
        SCOPED_TRACE(muffledFirst ? "muffled voice first" : "muffled voice second");
        Recorder clearDone;
        IXAudio2SourceVoice* muffled = nullptr;
        IXAudio2SourceVoice* clear = nullptr;
        if (muffledFirst) muffled = e.source(XAUDIO2_SEND_USEFILTER);
        clear = e.source(XAUDIO2_SEND_USEFILTER, &clearDone);
        if (!muffledFirst) muffled = e.source(XAUDIO2_SEND_USEFILTER);
        ASSERT_TRUE(muffled && clear);
        const XAUDIO2_FILTER_PARAMETERS closed = {LowPassFilter, 0.0f, 1.0f};
        const XAUDIO2_FILTER_PARAMETERS open = {LowPassFilter, 1.0f, 1.0f};
        muffled->SetOutputFilterParameters(e.mastering, &closed, XAUDIO2_COMMIT_NOW);
        clear->SetOutputFilterParameters(e.mastering, &open, XAUDIO2_COMMIT_NOW);
        const std::vector<float> both(e.channels, 1.0f);
        muffled->SetOutputMatrix(e.mastering, 1, e.channels, both.data(), XAUDIO2_COMMIT_NOW);
        clear->SetOutputMatrix(e.mastering, 1, e.channels, both.data(), XAUDIO2_COMMIT_NOW);
        TestEngine::play(muffled, mid);
        TestEngine::play(clear, high);
        Render r;
        EXPECT_TRUE(runUntil([&] { return clearDone.bufferEnds > 0; }, 5.0, &r)) << "played to its end";
        played.append(r);
        // A gap of silence between the cases.
        played.samples.insert(played.samples.end(), size_t(2400) * 2 * played.channels, 0.0f);
        muffled->DestroyVoice();
        clear->DestroyVoice();
    }
    const auto stretches = toneStretches(played);
    std::printf("     %zu frames played, %zu stretches with a test tone\n", played.frames(), stretches.size());
    for (size_t i = 0; i < stretches.size(); ++i)
        std::printf("       stretch %zu: 12 kHz (clear) %.3f, 9 kHz (muffled) %.3f\n", i, stretches[i].first,
                    stretches[i].second);
    // A case whose clear voice was muffled too leaves no stretch at all.
    EXPECT_GE(stretches.size(), 1u) << "something was played";
}

// ---- rendered on demand: exact levels and timing ----

struct MatrixCase {
    uint32_t sendFlags;
    float left, right;
};

// The matrix reaches the device, whether or not the send goes through a
// private submix, and reads back as set.
TEST(SendMatrix, LevelsPerChannelFollowTheMatrix) {
    NEEDS_RENDERING_ON_DEMAND();
    const MatrixCase cases[] = {{0, 1.0f, 0.0f}, {0, 0.25f, 1.0f}, {XAUDIO2_SEND_USEFILTER, 0.0f, 1.0f},
                                {XAUDIO2_SEND_USEFILTER, 0.8f, 0.3f}};
    for (const MatrixCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.sendFlags ? "filtered" : "plain") << " send, matrix " << c.left << " " << c.right);
        TestEngine e;
        ASSERT_TRUE(e.ok());
        const auto pcm = sine(1000, kRate / 2);
        IXAudio2SourceVoice* voice = e.source(c.sendFlags);
        ASSERT_NE(voice, nullptr);
        const float matrix[2] = {c.left, c.right};
        ASSERT_EQ(voice->SetOutputMatrix(e.mastering, 1, 2, matrix, XAUDIO2_COMMIT_NOW), hr::ok);
        float back[2] = {};
        voice->GetOutputMatrix(e.mastering, 1, 2, back);
        EXPECT_FLOAT_EQ(back[0], c.left);
        EXPECT_FLOAT_EQ(back[1], c.right);
        TestEngine::play(voice, pcm);
        const Render r = e.render(40);
        ASSERT_EQ(r.frames(), 40u * kQuantum);
        EXPECT_NEAR(r.tone(0, 1000, 2400, 16800), 0.5 * c.left, 0.01);
        EXPECT_NEAR(r.tone(1, 1000, 2400, 16800), 0.5 * c.right, 0.01);
        voice->DestroyVoice();
    }
}

struct FilteredCase {
    bool mutedFirst;     // the filtered voice is created before the clear one
    double mutedCutoff;  // Hz; 0 closes the filter
    bool corrected;      // through the filtered-send layer
    uint32_t stage;      // 0: both send to the mastering voice; else to a submix of this stage
};

// XAudio2 filters a send's own signal only: a clear voice keeps its highs next
// to a muffled one, whichever of them is mixed first. An engine that filters
// the destination's whole mix so far muffles the clear one too when the
// muffled one was created first; the layer gives the XAudio2 meaning.
TEST(FilteredSend, FiltersOnlyItsOwnVoice) {
    NEEDS_RENDERING_ON_DEMAND();
    const FilteredCase cases[] = {{true, 0.0, true, 0},    {false, 0.0, true, 0},  {true, 500.0, true, 0},
                                  {false, 500.0, true, 0}, {true, 500.0, true, 2}, {false, 500.0, true, 2},
                                  {true, 0.0, false, 0},   {false, 0.0, false, 0}, {true, 500.0, false, 2}};
    for (const FilteredCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "muffled voice " << (c.mutedFirst ? "first" : "second") << ", cutoff " << c.mutedCutoff
                                      << (c.corrected ? ", corrected" : ", the engine's own") << ", into "
                                      << (c.stage ? "a submix of stage " + std::to_string(c.stage)
                                                  : std::string("the mastering voice")));
        TestEngine e(2, kRate, c.corrected);
        ASSERT_TRUE(e.ok());
        IXAudio2SubmixVoice* submix = nullptr;
        IXAudio2Voice* destination = e.mastering;
        if (c.stage) {
            ASSERT_EQ(e.engine->CreateSubmixVoice(&submix, 2, kRate, 0, c.stage, nullptr, nullptr), hr::ok);
            destination = submix;
        }
        const auto clearPcm = sine(12000, kRate / 2, 0.4);
        const auto mutedPcm = sine(9000, kRate / 2, 0.4);
        IXAudio2SourceVoice* first = e.source(XAUDIO2_SEND_USEFILTER, nullptr, kRate, destination);
        IXAudio2SourceVoice* second = e.source(XAUDIO2_SEND_USEFILTER, nullptr, kRate, destination);
        ASSERT_TRUE(first && second);
        IXAudio2SourceVoice* muted = c.mutedFirst ? first : second;
        IXAudio2SourceVoice* clear = c.mutedFirst ? second : first;
        const XAUDIO2_FILTER_PARAMETERS closed = {LowPassFilter, cutoff(c.mutedCutoff), 1.0f};
        const XAUDIO2_FILTER_PARAMETERS open = {LowPassFilter, 1.0f, 1.0f};
        ASSERT_EQ(muted->SetOutputFilterParameters(destination, &closed, XAUDIO2_COMMIT_NOW), hr::ok);
        ASSERT_EQ(clear->SetOutputFilterParameters(destination, &open, XAUDIO2_COMMIT_NOW), hr::ok);
        XAUDIO2_FILTER_PARAMETERS back = {};
        muted->GetOutputFilterParameters(destination, &back);
        EXPECT_FLOAT_EQ(back.Frequency, closed.Frequency);
        const float matrix[2] = {1.0f, 1.0f};
        for (IXAudio2SourceVoice* v : {first, second}) {
            ASSERT_EQ(v->SetOutputMatrix(destination, 1, 2, matrix, XAUDIO2_COMMIT_NOW), hr::ok);
            float read[2] = {};
            v->GetOutputMatrix(destination, 1, 2, read);
            EXPECT_EQ(read[1], 1.0f);
        }
        TestEngine::play(first, c.mutedFirst ? mutedPcm : clearPcm);
        TestEngine::play(second, c.mutedFirst ? clearPcm : mutedPcm);
        const Render r = e.render(40);
        const bool faulty = !c.corrected && c.mutedFirst;
        for (uint32_t ch = 0; ch < 2; ++ch) {
            if (faulty) {
                EXPECT_LT(r.tone(ch, 12000, 4800, 19200), 0.4 * 0.05) << "clear voice, channel " << ch;
            } else {
                EXPECT_NEAR(r.tone(ch, 12000, 4800, 19200), 0.4, 0.02) << "clear voice, channel " << ch;
            }
            EXPECT_LT(r.tone(ch, 9000, 4800, 19200), 0.4 * 0.05) << "muffled voice, channel " << ch;
        }
        first->DestroyVoice();
        second->DestroyVoice();
        if (submix) submix->DestroyVoice();
    }
}

struct TimingCase {
    uint32_t frames;
    uint32_t loops;
    float ratio;
};

// The end of a buffer is reported in the quantum that plays its last frame,
// loops repeat it, and a doubled frequency ratio halves the time it takes.
TEST(BufferTiming, EndLoopsAndRatio) {
    NEEDS_RENDERING_ON_DEMAND();
    const TimingCase cases[] = {{12000, 0, 1.0f}, {12345, 0, 1.0f}, {4800, 3, 1.0f}, {12000, 0, 2.0f},
                                {4000, 1, 2.0f}};
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames, " << c.loops << " loops, ratio " << c.ratio);
        TestEngine e;
        ASSERT_TRUE(e.ok());
        Recorder recorder;
        IXAudio2SourceVoice* voice = e.source(XAUDIO2_SEND_USEFILTER, &recorder);
        ASSERT_NE(voice, nullptr);
        ASSERT_EQ(voice->SetFrequencyRatio(c.ratio, XAUDIO2_COMMIT_NOW), hr::ok);
        const auto pcm = sine(500, c.frames, 0.5);
        int context = 0;
        TestEngine::play(voice, pcm, c.loops, &context);
        const double expectedEnd = double(c.frames) * (c.loops + 1) / c.ratio;
        Render whole;
        uint32_t endQuantum = 0;
        whole.append(e.render(1));
        XAUDIO2_VOICE_STATE state = {};
        voice->GetState(&state);
        EXPECT_EQ(+state.BuffersQueued, 1u);
        EXPECT_EQ(+state.pCurrentBufferContext, &context);
        EXPECT_EQ(+state.SamplesPlayed, uint64_t(std::lround(kQuantum * c.ratio)));
        for (uint32_t q = 1; q < 200 && !recorder.bufferEnds; ++q) {
            whole.append(e.render(1));
            endQuantum = q;
        }
        ASSERT_EQ(recorder.bufferEnds.load(), 1);
        EXPECT_EQ(recorder.lastContext.load(), &context);
        EXPECT_EQ(recorder.loopEnds.load(), int(c.loops));
        EXPECT_EQ(recorder.streamEnds.load(), 1);
        EXPECT_EQ(recorder.errors.load(), 0);
        EXPECT_NEAR(double(endQuantum), expectedEnd / kQuantum, 1.0);
        whole.append(e.render(4));
        EXPECT_NEAR(double(whole.soundEnd(1e-3f)), expectedEnd, kQuantum / 8.0);
        // The end of the stream starts the count afresh, as in XAudio2.
        voice->GetState(&state);
        EXPECT_EQ(+state.BuffersQueued, 0u);
        EXPECT_EQ(+state.SamplesPlayed, 0u);
        XAUDIO2_VOICE_DETAILS details = {};
        voice->GetVoiceDetails(&details);
        EXPECT_EQ(details.InputChannels, 1u);
        EXPECT_EQ(details.InputSampleRate, kRate);
        voice->DestroyVoice();
    }
}

struct ReverbScene {
    IUnknown* effect = nullptr;
    IXAudio2SubmixVoice* submix = nullptr;
    IXAudio2SourceVoice* voice = nullptr;
};

// A plain room, long enough a tail to measure, in a submix fed by one voice.
ReverbScene buildReverbScene(TestEngine& e) {
    ReverbScene s;
    void* object = nullptr;
    if (failed(platform::services().createInstance(CLSID_AudioReverb, IID_IUnknown, &object))) return s;
    s.effect = static_cast<IUnknown*>(object);
    XAUDIO2_EFFECT_DESCRIPTOR descriptor = {s.effect, 1, 1};
    XAUDIO2_EFFECT_CHAIN chain = {1, &descriptor};
    if (failed(e.engine->CreateSubmixVoice(&s.submix, 1, kRate, 0, 0, nullptr, &chain))) return s;
    const XAUDIO2FX_REVERB_PARAMETERS p = plainReverb(2.0f, 20, 30);
    s.submix->SetEffectParameters(0, &p, sizeof p, XAUDIO2_COMMIT_NOW);
    WAVEFORMATEX format = {kWaveFormatPcm, 1, kRate, kRate * 2, 2, 16, 0};
    XAUDIO2_SEND_DESCRIPTOR sends[2] = {{XAUDIO2_SEND_USEFILTER, e.mastering}, {XAUDIO2_SEND_USEFILTER, s.submix}};
    XAUDIO2_VOICE_SENDS list = {2, sends};
    e.engine->CreateSourceVoice(&s.voice, &format, 0, 2.0f, nullptr, &list, nullptr);
    return s;
}

// The reverb lives while the chain holds it and leaves a tail behind the dry sound.
TEST(Reverb, LeavesATailAndLivesWhileInAChain) {
    NEEDS_RENDERING_ON_DEMAND();
    TestEngine e;
    ASSERT_TRUE(e.ok());
    ReverbScene s = buildReverbScene(e);
    ASSERT_TRUE(s.effect && s.submix && s.voice);
    EXPECT_EQ(s.effect->AddRef(), 3u);  // ours, the chain's, this one
    EXPECT_EQ(s.effect->Release(), 2u);
    EXPECT_EQ(s.effect->Release(), 1u);  // only the chain keeps it now
    const auto pcm = sine(700, kRate / 10, 0.5);
    TestEngine::play(s.voice, pcm);
    const Render r = e.render(100);
    // Parameters reach the effect with the next mix pass.
    XAUDIO2FX_REVERB_PARAMETERS back = {};
    ASSERT_EQ(s.submix->GetEffectParameters(0, &back, sizeof back), hr::ok);
    EXPECT_FLOAT_EQ(back.DecayTime, 2.0f);
    EXPECT_EQ(back.RoomSize, 100.0f);
    const size_t dryEnd = kRate / 10;
    EXPECT_GT(r.rms(0, dryEnd + 2400, dryEnd + 12000), 0.002) << "reverb tail";
    s.voice->DestroyVoice();
    s.submix->DestroyVoice();
}

// A stopped engine freezes the graph: silence, and the sound resumes after.
TEST(Engine, StoppedRendersSilenceAndResumes) {
    NEEDS_RENDERING_ON_DEMAND();
    TestEngine e;
    ASSERT_TRUE(e.ok());
    Recorder recorder;
    IXAudio2SourceVoice* voice = e.source(0, &recorder);
    const auto pcm = sine(1000, 4800, 0.5);
    TestEngine::play(voice, pcm);
    e.render(2);
    e.engine->StopEngine();
    const Render stopped = e.render(20);
    EXPECT_EQ(stopped.rms(0, 0, stopped.frames()), 0.0);
    EXPECT_EQ(recorder.bufferEnds.load(), 0);
    ASSERT_EQ(e.engine->StartEngine(), hr::ok);
    const Render resumed = e.render(20);
    EXPECT_GT(resumed.rms(0, 0, kQuantum * 2), 0.1);
    EXPECT_EQ(recorder.bufferEnds.load(), 1);
    voice->DestroyVoice();
}

// ---- the offline renderer: rendering on demand itself ----

struct FormatCase {
    uint32_t rate, channels, mask;
};

TEST(OfflineRendering, DeviceMasteringAndQuantumFollowTheRequest) {
    NEEDS_RENDERING_ON_DEMAND();
    const FormatCase cases[] = {{48000, 2, 0x3}, {44100, 1, 0x4}, {48000, 6, 0x3F}, {22050, 2, 0x3}};
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        TestEngine e(c.channels, c.rate);
        ASSERT_TRUE(e.engine);
        XAUDIO2_DEVICE_DETAILS details;
        ASSERT_EQ(e.engine->GetDeviceDetails(0, &details), hr::ok);
        EXPECT_EQ(details.OutputFormat.Format.nSamplesPerSec, c.rate);
        EXPECT_EQ(details.OutputFormat.Format.nChannels, c.channels);
        EXPECT_EQ(details.OutputFormat.dwChannelMask, c.mask);
        ASSERT_TRUE(e.ok());
        XAUDIO2_VOICE_DETAILS voice;
        e.mastering->GetVoiceDetails(&voice);
        EXPECT_EQ(voice.InputChannels, c.channels);
        EXPECT_EQ(voice.InputSampleRate, c.rate);
        EXPECT_EQ(quantumFrames(), c.rate / 100);
        EXPECT_EQ(offlineChannels(), c.channels);
        EXPECT_EQ(offlineSampleRate(), c.rate);
        std::vector<float> out(size_t(quantumFrames()) * 3 * c.channels);
        EXPECT_EQ(renderFrames(out.data(), quantumFrames() * 3), int64_t(quantumFrames()) * 3);
        EXPECT_EQ(renderFrames(out.data(), quantumFrames() + 1), -1);
    }
}

TEST(OfflineRendering, NoRenderWithoutAnOfflineEngine) {
    NEEDS_RENDERING_ON_DEMAND();
    std::vector<float> out(kQuantum * 2);
    {
        TestEngine e;
        ASSERT_TRUE(e.ok());
    }
    EXPECT_EQ(quantumFrames(), 0u);
    EXPECT_EQ(renderFrames(out.data(), kQuantum), -1);
}

// The same calls give the same samples, run after run.
TEST(OfflineRendering, IsDeterministic) {
    NEEDS_RENDERING_ON_DEMAND();
    std::vector<float> runs[2];
    for (auto& run : runs) {
        TestEngine e;
        ASSERT_TRUE(e.ok());
        ReverbScene s = buildReverbScene(e);
        ASSERT_TRUE(s.voice);
        const auto pcm = sine(440, kRate / 4, 0.5);
        const XAUDIO2_FILTER_PARAMETERS f = {LowPassFilter, cutoff(2000), 1.0f};
        s.voice->SetOutputFilterParameters(e.mastering, &f, XAUDIO2_COMMIT_NOW);
        s.voice->SetFrequencyRatio(1.37f, XAUDIO2_COMMIT_NOW);
        TestEngine::play(s.voice, pcm, 1);
        for (int q = 0; q < 60; ++q) {
            const Render r = e.render(1);
            run.insert(run.end(), r.samples.begin(), r.samples.end());
            if (q == 20) s.voice->SetVolume(0.3f, XAUDIO2_COMMIT_NOW);
        }
        s.voice->DestroyVoice();
        s.submix->DestroyVoice();
        s.effect->Release();
    }
    ASSERT_EQ(runs[0].size(), 60u * kQuantum * 2);
    EXPECT_GT(*std::max_element(runs[0].begin(), runs[0].end()), 0.1f);
    EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace quendra::engine_checks
