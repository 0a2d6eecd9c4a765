// The FAudio adapters through our XAudio2 declarations, rendered offline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/offline_render.h"
#include "platform/services.h"
#include "render_support.h"

namespace quendra::test {
namespace {

// XAudio2's low-pass coefficient for a cutoff: 2 sin(pi f / rate).
float cutoff(double hz) { return float(2.0 * std::sin(M_PI * hz / kRate)); }

// Counts the callbacks a voice makes and keeps the last buffer context. The counters are plain
// integers, which is enough when the test thread drives the mix through render; a test on a live
// device thread needs an atomic instead, as the last one here has. The recorder must outlive the
// voice it was given to.
class Recorder : public IXAudio2VoiceCallback {
public:
    void QAPI OnVoiceProcessingPassStart(uint32_t) override {}
    void QAPI OnVoiceProcessingPassEnd() override {}
    void QAPI OnStreamEnd() override { ++streamEnds; }
    void QAPI OnBufferStart(void*) override { ++bufferStarts; }
    void QAPI OnBufferEnd(void* context) override {
        ++bufferEnds;
        lastContext = context;
    }
    void QAPI OnLoopEnd(void*) override { ++loopEnds; }
    void QAPI OnVoiceError(void*, HRESULT) override { ++errors; }
    int streamEnds = 0, bufferStarts = 0, bufferEnds = 0, loopEnds = 0, errors = 0;
    // The context pointer given with the buffer, compared by address to show that the end reported
    // belongs to that buffer.
    void* lastContext = nullptr;
};

// Offline rendering goes off first, so that the engine has to look for a real device, and SDL is
// then told to use a driver that does not exist. Creating and initialising the engine still
// succeed; the first failure comes when a device is asked for.
TEST(EngineAdapter, WithoutADeviceEveryStepFailsCleanly) {
    platform::disableOfflineRendering();
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "no-such-driver", 1), 0);
    void* object = nullptr;
    ASSERT_EQ(platform::services().createInstance(CLSID_XAudio2, IID_IXAudio2, &object), hr::ok);
    auto* engine = static_cast<IXAudio2*>(object);
    EXPECT_TRUE(succeeded(engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR)));
    // A value the engine would not report, so that the zero below must have been written by the
    // call.
    uint32_t count = 99;
    EXPECT_TRUE(succeeded(engine->GetDeviceCount(&count)));
    EXPECT_EQ(count, 0u);
    XAUDIO2_DEVICE_DETAILS details;
    EXPECT_TRUE(failed(engine->GetDeviceDetails(0, &details)));
    // Starts as a non-null junk pointer: only a call that clears its output on failure passes the
    // null check below.
    IXAudio2MasteringVoice* mastering = reinterpret_cast<IXAudio2MasteringVoice*>(1);
    EXPECT_TRUE(failed(engine->CreateMasteringVoice(&mastering, 0, 48000, 0, 0, nullptr)));
    EXPECT_EQ(mastering, nullptr);
    // Zero references left shows that the failed mastering voice did not keep the engine alive.
    EXPECT_EQ(engine->Release(), 0u);
    // The environment belongs to the whole process, so the invalid driver name must not stay for
    // tests that run later.
    setenv("SDL_AUDIODRIVER", "disk", 1);
}

// Follows the reference count through QueryInterface. A granted query adds one, so the first
// Release leaves 1; a refused one adds none and clears the output, so the next Release reaches 0.
TEST(EngineAdapter, ClassesAnswerOnlyTheirInterfaces) {
    void* object = nullptr;
    EXPECT_EQ(platform::services().createInstance(CLSID_XAudio2, IID_IXAudio2, &object), hr::ok);
    auto* engine = static_cast<IXAudio2*>(object);
    ASSERT_NE(engine, nullptr);
    void* same = nullptr;
    EXPECT_EQ(engine->QueryInterface(IID_IUnknown, &same), hr::ok);
    EXPECT_EQ(same, object);
    EXPECT_EQ(engine->Release(), 1u);
    // A class id stands in for an interface id here: the engine must refuse it, and the pointer
    // left in same from the query before must be overwritten.
    EXPECT_EQ(engine->QueryInterface(CLSID_AudioReverb, &same), hr::noInterface);
    EXPECT_EQ(same, nullptr);
    EXPECT_EQ(engine->Release(), 0u);

    // On entry object still holds the address of the engine just released, so the null check shows
    // that a refused creation clears it too.
    EXPECT_EQ(platform::services().createInstance(CLSID_AudioReverb, IID_IXAudio2, &object),
              hr::noInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(platform::services().createInstance(CLSID_AudioReverb, IID_IUnknown, &object), hr::ok);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
}

struct FormatCase {
    // The mask is what the device must report as its speaker mask, with one bit set per channel:
    // 0x3 for two, 0x4 for one, 0x3F for six.
    uint32_t rate, channels, mask;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter of a
// failed case, so it has to stay in the namespace of the type.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.rate << " Hz, " << c.channels << " channels";
}

class OfflineFormat : public ::testing::TestWithParam<FormatCase> {};

// Checks that the requested rate and channel count appear alike in the device details, the
// mastering voice and the offline renderer. A quantum is a hundredth of a second, rounded down:
// 441 frames at 44100 Hz, but 220 at 22050 Hz, where the exact figure would be 220.5.
TEST_P(OfflineFormat, DeviceMasteringAndQuantumFollowTheRequest) {
    const FormatCase c = GetParam();
    OfflineEngine e(c.channels, c.rate);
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
    EXPECT_EQ(platform::quantumFrames(), c.rate / 100);
    EXPECT_EQ(platform::offlineChannels(), c.channels);
    EXPECT_EQ(platform::offlineSampleRate(), c.rate);
    std::vector<float> out(size_t(platform::quantumFrames()) * 3 * c.channels);
    EXPECT_EQ(platform::renderQuantum(out.data(), platform::quantumFrames() * 3),
              int64_t(platform::quantumFrames()) * 3);
    // A frame count that is not a whole number of quanta is refused with -1. The buffer has room
    // for three quanta, so its size is not what the refusal turns on.
    EXPECT_EQ(platform::renderQuantum(out.data(), platform::quantumFrames() + 1), -1);
}

INSTANTIATE_TEST_SUITE_P(Formats, OfflineFormat,
                         ::testing::Values(FormatCase{48000, 2, 0x3}, FormatCase{44100, 1, 0x4},
                                           FormatCase{48000, 6, 0x3F}, FormatCase{22050, 2, 0x3}));

TEST(EngineAdapter, NoRenderWithoutAnOfflineEngine) {
    std::vector<float> out(kQuantum * 2);
    {
        // The inner scope destroys the engine before the checks. The buffer above is sized with
        // kQuantum because quantumFrames gives 0 once no offline engine exists.
        OfflineEngine e;
        ASSERT_TRUE(e.ok());
    }
    EXPECT_EQ(platform::quantumFrames(), 0u);
    EXPECT_EQ(platform::renderQuantum(out.data(), kQuantum), -1);
}

struct MatrixCase {
    uint32_t sendFlags;
    // Gains from the single source channel to the left and right outputs.
    float left, right;
};

void PrintTo(const MatrixCase& c, std::ostream* os) {
    *os << (c.sendFlags ? "filtered" : "plain") << " send, matrix " << c.left << " " << c.right;
}

class SendMatrix : public ::testing::TestWithParam<MatrixCase> {};

// The matrix reaches the device, whether or not the send goes through a
// private submix, and reads back as set.
TEST_P(SendMatrix, LevelsPerChannelFollowTheMatrix) {
    const MatrixCase c = GetParam();
    OfflineEngine e;
    ASSERT_TRUE(e.ok());
    const auto pcm = sine(1000, kRate / 2);
    IXAudio2SourceVoice* voice = e.source(c.sendFlags);
    ASSERT_NE(voice, nullptr);
    // XAudio2 orders a matrix by destination channel, then by source channel; with one source
    // channel the two entries are simply left and right.
    const float matrix[2] = {c.left, c.right};
    ASSERT_EQ(voice->SetOutputMatrix(e.mastering, 1, 2, matrix, XAUDIO2_COMMIT_NOW), hr::ok);
    float back[2] = {};
    voice->GetOutputMatrix(e.mastering, 1, 2, back);
    EXPECT_FLOAT_EQ(back[0], c.left);
    EXPECT_FLOAT_EQ(back[1], c.right);
    OfflineEngine::play(voice, pcm);
    const Render r = e.render(40);
    ASSERT_EQ(r.frames(), 40u * kQuantum);
    // The expected level is the sine's amplitude of 0.5 times the gain: 0.8 and 0.3 give 0.4 and
    // 0.15. The sound lasts half a second and the render 0.4, so the tone is still playing at the
    // end of the window.
    EXPECT_NEAR(r.tone(0, 1000, 2400, 16800), 0.5 * c.left, 0.01);
    EXPECT_NEAR(r.tone(1, 1000, 2400, 16800), 0.5 * c.right, 0.01);
    voice->DestroyVoice();
}

INSTANTIATE_TEST_SUITE_P(Matrices, SendMatrix,
                         ::testing::Values(MatrixCase{0, 1.0f, 0.0f},
                                           MatrixCase{0, 0.25f, 1.0f},
                                           MatrixCase{XAUDIO2_SEND_USEFILTER, 0.0f, 1.0f},
                                           MatrixCase{XAUDIO2_SEND_USEFILTER, 0.8f, 0.3f}));

struct FilteredCase {
    bool mutedFirst;     // the filtered voice is created before the clear one
    double mutedCutoff;  // Hz; 0 closes the filter
    bool corrected;      // through the filtered-send layer
    uint32_t stage;      // 0: both send to the mastering voice; else to a submix of this stage
};

void PrintTo(const FilteredCase& c, std::ostream* os) {
    *os << "muffled voice " << (c.mutedFirst ? "first" : "second") << ", cutoff " << c.mutedCutoff
        << (c.corrected ? ", corrected" : ", FAudio's own") << ", into "
        << (c.stage ? "a submix of stage " + std::to_string(c.stage) : std::string("the mastering voice"));
}

class FilteredSend : public ::testing::TestWithParam<FilteredCase> {};

// XAudio2 filters a send's own signal only: a clear voice keeps its highs next
// to a muffled one, whichever of them is mixed first. FAudio by itself
// filters the destination's whole mix so far, so a muffled voice created
// first muffles the clear one too; the layer gives the XAudio2 meaning.
TEST_P(FilteredSend, FiltersOnlyItsOwnVoice) {
    // Two voices send to one destination, and each plays a frequency of its own, so that a single
    // render shows how much of either survived. Creation order, the correction layer and the kind
    // of destination vary from case to case.
    const FilteredCase c = GetParam();
    OfflineEngine e(2, kRate, c.corrected);
    ASSERT_TRUE(e.ok());
    IXAudio2SubmixVoice* submix = nullptr;
    IXAudio2Voice* destination = e.mastering;
    if (c.stage) {
        // Two channels, like the mastering voice, so the same 1 to 2 matrix fits either
        // destination. With no send list the submix goes to the mastering voice by default.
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
    // A cutoff of 0 Hz gives a coefficient of 2 sin(0) = 0, a filter that is shut. At a rate of
    // 48000 Hz, 500 Hz gives about 0.065, far below both test tones.
    const XAUDIO2_FILTER_PARAMETERS closed = {LowPassFilter, cutoff(c.mutedCutoff), 1.0f};
    // This pair is XAudio2's setting for a bypassed low-pass. By the cutoff formula 1.0 would mean
    // a sixth of the sample rate, yet the 12000 Hz tone is expected at its full level.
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
    // Buffers follow the roles, not the creation order: the muffled voice must get the 9000 Hz
    // tone whichever variable holds it, or the measurements below would be swapped.
    OfflineEngine::play(first, c.mutedFirst ? mutedPcm : clearPcm);
    OfflineEngine::play(second, c.mutedFirst ? clearPcm : mutedPcm);
    const Render r = e.render(40);
    // The one combination in which FAudio's own filtering reaches the clear voice. The branch
    // expects that loss, below 0.02 out of 0.4, so an FAudio that filtered each send separately
    // would fail here.
    const bool faulty = !c.corrected && c.mutedFirst;
    for (uint32_t ch = 0; ch < 2; ++ch) {
        if (faulty) {
            EXPECT_LT(r.tone(ch, 12000, 4800, 19200), 0.4 * 0.05) << "clear voice, channel " << ch;
        } else {
            EXPECT_NEAR(r.tone(ch, 12000, 4800, 19200), 0.4, 0.02) << "clear voice, channel " << ch;
        }
        EXPECT_LT(r.tone(ch, 9000, 4800, 19200), 0.4 * 0.05) << "muffled voice, channel " << ch;
    }
    // Sources go before the submix, because XAudio2 does not destroy a voice that others still
    // send to.
    first->DestroyVoice();
    second->DestroyVoice();
    if (submix) submix->DestroyVoice();
}

INSTANTIATE_TEST_SUITE_P(Orders, FilteredSend,
                         ::testing::Values(FilteredCase{true, 0.0, true, 0}, FilteredCase{false, 0.0, true, 0},
                                           FilteredCase{true, 500.0, true, 0}, FilteredCase{false, 500.0, true, 0},
                                           FilteredCase{true, 500.0, true, 2}, FilteredCase{false, 500.0, true, 2},
                                           FilteredCase{true, 0.0, false, 0}, FilteredCase{false, 0.0, false, 0},
                                           FilteredCase{true, 500.0, false, 2}));

struct TimingCase {
    uint32_t frames;
    uint32_t loops;
    // Source frames consumed for each output frame.
    float ratio;
};

void PrintTo(const TimingCase& c, std::ostream* os) {
    *os << c.frames << " frames, " << c.loops << " loops, ratio " << c.ratio;
}

class BufferTiming : public ::testing::TestWithParam<TimingCase> {};

// The end of a buffer is reported in the quantum that plays its last frame,
// loops repeat it, and a doubled frequency ratio halves the time it takes.
TEST_P(BufferTiming, EndLoopsAndRatio) {
    const TimingCase c = GetParam();
    OfflineEngine e;
    ASSERT_TRUE(e.ok());
    Recorder recorder;
    IXAudio2SourceVoice* voice = e.source(XAUDIO2_SEND_USEFILTER, &recorder);
    ASSERT_NE(voice, nullptr);
    ASSERT_EQ(voice->SetFrequencyRatio(c.ratio, XAUDIO2_COMMIT_NOW), hr::ok);
    const auto pcm = sine(500, c.frames, 0.5);
    int context = 0;
    OfflineEngine::play(voice, pcm, c.loops, &context);
    // The loop count is the number of repeats after the first play: 4800 frames with 3 loops last
    // 19200 frames, and 4000 frames with 1 loop at ratio 2 last 8000 / 2 = 4000.
    const double expectedEnd = double(c.frames) * (c.loops + 1) / c.ratio;
    Render whole;
    uint32_t endQuantum = 0;
    // One pass alone, so that the state can be read while the buffer is still queued.
    whole.append(e.render(1));
    XAUDIO2_VOICE_STATE state = {};
    voice->GetState(&state);
    // The unary plus passes a temporary copy. EXPECT_EQ binds references to its arguments, which a
    // field of a packed struct does not allow.
    EXPECT_EQ(+state.BuffersQueued, 1u);
    EXPECT_EQ(+state.pCurrentBufferContext, &context);
    // SamplesPlayed counts source frames, not output frames: at ratio 2 one pass consumes two
    // quanta of them.
    EXPECT_EQ(+state.SamplesPlayed, uint64_t(std::lround(kQuantum * c.ratio)));
    // The limit turns an end that never comes into a failed assertion instead of an endless loop.
    // Pass 0 was rendered above, so endQuantum is a zero-based index.
    for (uint32_t q = 1; q < 200 && !recorder.bufferEnds; ++q) {
        whole.append(e.render(1));
        endQuantum = q;
    }
    ASSERT_EQ(recorder.bufferEnds, 1);
    EXPECT_EQ(recorder.lastContext, &context);
    EXPECT_EQ(recorder.loopEnds, int(c.loops));
    EXPECT_EQ(recorder.streamEnds, 1);
    EXPECT_EQ(recorder.errors, 0);
    // A sound that exactly fills n passes ends in the pass with index n - 1, one less than the
    // quotient, hence the tolerance of a whole pass. The check on the samples below is the finer
    // one.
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

INSTANTIATE_TEST_SUITE_P(Cases, BufferTiming,
                         ::testing::Values(TimingCase{12000, 0, 1.0f}, TimingCase{12345, 0, 1.0f},
                                           TimingCase{4800, 3, 1.0f}, TimingCase{12000, 0, 2.0f},
                                           TimingCase{4000, 1, 2.0f}));

// A plain room: long enough a tail to measure.
XAUDIO2FX_REVERB_PARAMETERS hallReverb() {
    XAUDIO2FX_REVERB_PARAMETERS p = {};
    // Fully wet: the effect passes on no dry signal, so the dry sound reaches the output only
    // through the voice's direct send.
    p.WetDryMix = 100.0f;
    p.ReflectionsDelay = 20;
    p.ReverbDelay = 30;
    p.RearDelay = 5;
    p.PositionLeft = p.PositionRight = 6;
    p.PositionMatrixLeft = p.PositionMatrixRight = 27;
    p.EarlyDiffusion = p.LateDiffusion = 15;
    p.LowEQGain = 8;
    p.LowEQCutoff = 4;
    p.HighEQGain = 8;
    p.HighEQCutoff = 6;
    p.RoomFilterFreq = 5000.0f;
    // The filter levels and gains from here on are in decibels, so 0 means unchanged, not silent.
    p.RoomFilterMain = 0.0f;
    p.RoomFilterHF = 0.0f;
    p.ReflectionsGain = 0.0f;
    p.ReverbGain = 0.0f;
    p.DecayTime = 2.0f;
    p.Density = 100.0f;
    p.RoomSize = 100.0f;
    return p;
}

// Plain pointers that the test itself must clean up: first the voice, then the submix it sends to,
// and its own reference to the effect with Release.
struct ReverbScene {
    IUnknown* effect = nullptr;
    IXAudio2SubmixVoice* submix = nullptr;
    IXAudio2SourceVoice* voice = nullptr;
};

// Builds a mono source that sends to the mastering voice and to a submix holding the reverb. On
// failure it returns what exists so far with the rest null, so callers must check the members
// before use.
ReverbScene buildReverbScene(OfflineEngine& e) {
    ReverbScene s;
    void* object = nullptr;
    if (failed(platform::services().createInstance(CLSID_AudioReverb, IID_IUnknown, &object)))
        return s;
    s.effect = static_cast<IUnknown*>(object);
    // The effect starts enabled and puts out one channel, matching the mono submix. The chain
    // takes its own reference, which adds to the one held in the scene.
    XAUDIO2_EFFECT_DESCRIPTOR descriptor = {s.effect, 1, 1};
    XAUDIO2_EFFECT_CHAIN chain = {1, &descriptor};
    if (failed(e.engine->CreateSubmixVoice(&s.submix, 1, kRate, 0, 0, nullptr, &chain))) return s;
    const XAUDIO2FX_REVERB_PARAMETERS p = hallReverb();
    s.submix->SetEffectParameters(0, &p, sizeof p, XAUDIO2_COMMIT_NOW);
    WAVEFORMATEX format = {kWaveFormatPcm, 1, kRate, kRate * 2, 2, 16, 0};
    XAUDIO2_SEND_DESCRIPTOR sends[2] = {{XAUDIO2_SEND_USEFILTER, e.mastering},
                                        {XAUDIO2_SEND_USEFILTER, s.submix}};
    XAUDIO2_VOICE_SENDS list = {2, sends};
    // The 2.0 is the highest frequency ratio this voice can be set to; the 1.37 used below stays
    // within it.
    e.engine->CreateSourceVoice(&s.voice, &format, 0, 2.0f, nullptr, &list, nullptr);
    return s;
}

// The reverb lives while the chain holds it and leaves a tail behind the dry sound.
TEST(EngineAdapter, ReverbEffectLeavesATailAndLivesWhileInAChain) {
    OfflineEngine e;
    ASSERT_TRUE(e.ok());
    ReverbScene s = buildReverbScene(e);
    ASSERT_TRUE(s.effect && s.submix && s.voice);
    EXPECT_EQ(s.effect->AddRef(), 3u);  // ours, the chain's, this one
    EXPECT_EQ(s.effect->Release(), 2u);
    // Gives up the test's own reference before rendering, so the tail measured below comes from an
    // effect that only the chain keeps alive.
    EXPECT_EQ(s.effect->Release(), 1u);  // only the chain keeps it now
    const auto pcm = sine(700, kRate / 10, 0.5);
    OfflineEngine::play(s.voice, pcm);
    const Render r = e.render(100);
    // Parameters reach the effect with the next mix pass.
    XAUDIO2FX_REVERB_PARAMETERS back = {};
    ASSERT_EQ(s.submix->GetEffectParameters(0, &back, sizeof back), hr::ok);
    EXPECT_FLOAT_EQ(back.DecayTime, 2.0f);
    EXPECT_EQ(back.RoomSize, 100.0f);
    const size_t dryEnd = kRate / 10;
    // The window starts 2400 frames after the dry sound has ended, so whatever is heard in it
    // comes from the reverb.
    EXPECT_GT(r.rms(0, dryEnd + 2400, dryEnd + 12000), 0.002) << "reverb tail";
    s.voice->DestroyVoice();
    s.submix->DestroyVoice();
}

// The same calls give the same samples, run after run.
TEST(EngineAdapter, OfflineRenderIsDeterministic) {
    std::vector<float> runs[2];
    // Each run builds its engine and scene anew, so nothing such as filter history or a reverb
    // tail carries over.
    for (auto& run : runs) {
        OfflineEngine e;
        ASSERT_TRUE(e.ok());
        ReverbScene s = buildReverbScene(e);
        ASSERT_TRUE(s.voice);
        const auto pcm = sine(440, kRate / 4, 0.5);
        const XAUDIO2_FILTER_PARAMETERS f = {LowPassFilter, cutoff(2000), 1.0f};
        s.voice->SetOutputFilterParameters(e.mastering, &f, XAUDIO2_COMMIT_NOW);
        s.voice->SetFrequencyRatio(1.37f, XAUDIO2_COMMIT_NOW);
        // A quarter second played twice at ratio 1.37 takes about 0.365 s, some 37 of the 60
        // passes. The comparison thus covers fractional resampling, the loop, the end of the
        // buffer and the tail.
        OfflineEngine::play(s.voice, pcm, 1);
        for (int q = 0; q < 60; ++q) {
            const Render r = e.render(1);
            run.insert(run.end(), r.samples.begin(), r.samples.end());
            // The volume changes between two passes at the same point of both runs and is heard
            // from pass 21 on.
            if (q == 20) s.voice->SetVolume(0.3f, XAUDIO2_COMMIT_NOW);
        }
        s.voice->DestroyVoice();
        s.submix->DestroyVoice();
        s.effect->Release();
    }
    ASSERT_EQ(runs[0].size(), 60u * kQuantum * 2);
    // Two silent runs would compare equal as well, so the sound has to be there first.
    EXPECT_GT(*std::max_element(runs[0].begin(), runs[0].end()), 0.1f);
    EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(float)), 0);
}

// A stopped engine freezes the graph: silence, and the sound resumes after.
TEST(EngineAdapter, StoppedEngineRendersSilenceAndResumes) {
    OfflineEngine e;
    ASSERT_TRUE(e.ok());
    Recorder recorder;
    IXAudio2SourceVoice* voice = e.source(0, &recorder);
    const auto pcm = sine(1000, 4800, 0.5);
    OfflineEngine::play(voice, pcm);
    e.render(2);
    e.engine->StopEngine();
    // At 48000 Hz these 20 passes are twice the length of the whole sound. No buffer end in that
    // time shows that the stop halts playback itself and does not merely mute it.
    const Render stopped = e.render(20);
    EXPECT_EQ(stopped.rms(0, 0, stopped.frames()), 0.0);
    EXPECT_EQ(recorder.bufferEnds, 0);
    ASSERT_EQ(e.engine->StartEngine(), hr::ok);
    const Render resumed = e.render(20);
    EXPECT_GT(resumed.rms(0, 0, kQuantum * 2), 0.1);
    EXPECT_EQ(recorder.bufferEnds, 1);
    voice->DestroyVoice();
}

// FAudio changes its engine's reference count and decode cache in place when a
// voice comes or goes; threads doing so together, or during a mix, used to
// corrupt them, which ended in a crash or in the engine being freed under the
// voices still alive. The voices here are built as a bound sample's are.
TEST(EngineAdapter, VoicesComeAndGoOnManyThreadsWhileTheDeviceMixes) {
    // Needs a mix on a device thread, not one driven by render. SDL's disk driver gives that
    // without hardware, and its variables must be set before the engine opens the device.
    platform::disableOfflineRendering();
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "disk", 1), 0);
    ASSERT_EQ(setenv("SDL_DISKAUDIOFILE", "/dev/null", 1), 0);
    ASSERT_EQ(setenv("SDL_DISKAUDIODELAY", "0", 1), 0);  // the mix runs back to back
    void* object = nullptr;
    ASSERT_EQ(platform::services().createInstance(CLSID_XAudio2, IID_IXAudio2, &object), hr::ok);
    auto* engine = static_cast<IXAudio2*>(object);
    ASSERT_EQ(engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR), hr::ok);
    IXAudio2MasteringVoice* mastering = nullptr;
    ASSERT_EQ(engine->CreateMasteringVoice(&mastering, 2, kRate, 0, 0, nullptr), hr::ok);
    IXAudio2SubmixVoice* submix = nullptr;
    ASSERT_EQ(engine->CreateSubmixVoice(&submix, 1, kRate, 0, 0, nullptr, nullptr), hr::ok);
    ASSERT_EQ(engine->StartEngine(), hr::ok);

    constexpr int kThreads = 3;
    constexpr int kRounds = 1500;
    const auto pcm = sine(440, 256, 0.5);
    std::atomic<int> made{0}, failures{0};
    // Failures are counted rather than asserted, since a fatal assertion in a worker would only
    // return from this lambda and leave the test running.
    auto churn = [&] {
        WAVEFORMATEX format = {1, 1, kRate, kRate * 2, 2, 16, 0};
        XAUDIO2_SEND_DESCRIPTOR sends[2] = {{XAUDIO2_SEND_USEFILTER, mastering},
                                            {XAUDIO2_SEND_USEFILTER, submix}};
        const XAUDIO2_VOICE_SENDS list = {2, sends};
        for (int i = 0; i < kRounds; ++i) {
            IXAudio2SourceVoice* voice = nullptr;
            if (failed(engine->CreateSourceVoice(&voice, &format, 0, 2.0f, nullptr, &list, nullptr)) ||
                !voice) {
                failures.fetch_add(1);
                continue;
            }
            made.fetch_add(1);
            OfflineEngine::play(voice, pcm);
            // Destroys the voice at once, with its buffer still queued or playing, so that
            // destruction meets the mix. The samples are shared read-only and outlive the threads,
            // which are joined below.
            voice->DestroyVoice();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(churn);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(made.load(), kThreads * kRounds);

    // Still whole: a voice made now plays and ends on the engine's thread.
    struct EndCounter final : Recorder {
        // Runs on the device thread while the test thread polls, hence the atomic. It replaces the
        // inherited method, so bufferEnds stays at zero here.
        void QAPI OnBufferEnd(void*) override { ends.fetch_add(1); }
        std::atomic<int> ends{0};
    } recorder;
    WAVEFORMATEX format = {1, 1, kRate, kRate * 2, 2, 16, 0};
    IXAudio2SourceVoice* last = nullptr;
    ASSERT_EQ(engine->CreateSourceVoice(&last, &format, 0, 2.0f, &recorder, nullptr, nullptr), hr::ok);
    OfflineEngine::play(last, pcm);
    // Sleeps a millisecond at a time for at least two seconds in all, then lets the check below
    // fail if no end was reported.
    for (int wait = 0; wait < 2000 && recorder.ends.load() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Destroyed before the count is read: no callback can follow, so the count is final and the
    // recorder can go out of scope.
    last->DestroyVoice();
    EXPECT_EQ(recorder.ends.load(), 1);
    submix->DestroyVoice();
    mastering->DestroyVoice();
    // Zero after more than 4500 voices shows that the count stayed balanced: a lost update would
    // have freed the engine early or left it alive.
    EXPECT_EQ(engine->Release(), 0u);
}

}  // namespace
}  // namespace quendra::test
