// The adapter both effect interfaces share (platform/effect_adapter.h), driven
// as an engine drives an XAPO or an FAPO: formats, the lock for processing,
// passes, parameters from other threads; and the services that make effects.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/effect_cores.h"
#include "fake/fake_platform.h"
#include "platform/effect_adapter.h"
#include "platform/null/null_engine.h"

namespace quendra {
namespace {

using effect_cores::DelayGain;
using effect_cores::DelayGainCore;
using effect_cores::Probe;
using platform::EffectAdapter;

// An allocator reaches the adapter as a plain function pointer, which can carry no state, so the
// count lives in a global. A test sets it to zero just before the calls it wants to measure.
int gAllocations = 0;
void* countingAlloc(size_t bytes) {
    ++gAllocations;
    return std::malloc(bytes);
}

// The derived fields must agree with each other: stereo at 48000 gives 8 bytes a frame and 48000 *
// 2 * 4 = 384000 bytes a second. The 22 is the size of what WAVEFORMATEXTENSIBLE adds to the plain
// WAVEFORMATEX.
WAVEFORMATEXTENSIBLE floatFormat(uint16_t channels, uint32_t rate) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format = {kWaveFormatExtensible, channels, rate, rate * channels * 4u, uint16_t(channels * 4), 32, 22};
    f.wValidBitsPerSample = 32;
    f.SubFormat = kSubtypeFloat;
    return f;
}

// An adapter locked for mono in, stereo out at 48 kHz, 480 frames a pass.
struct Locked {
    // Locks during construction and keeps the answer in `result` instead of asserting it, so that
    // a test can also build one whose core refuses. Tests that go on to run passes assert `result`
    // first.
    explicit Locked(DelayGainCore::Refusals refusals = {})
        : adapter(std::make_unique<DelayGainCore>(probe, refusals)) {
        in = floatFormat(1, 48000);
        out = floatFormat(2, 48000);
        const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS i = {&in.Format, 480}, o = {&out.Format, 480};
        result = adapter.lockForProcess(1, &i, 1, &o);
    }
    // One pass of `input` (480 frames, or silence when empty); the output flag.
    XAPO_BUFFER_FLAGS pass(const std::vector<float>& input, bool enabled = true) {
        // A silent pass still hands over a real buffer of zeros beside the silent flag. The vector
        // has to live in this scope, because the adapter reads it through a raw pointer during
        // process().
        std::vector<float> silence(480, 0.0f);
        XAPO_PROCESS_BUFFER_PARAMETERS i = {const_cast<float*>(input.empty() ? silence.data() : input.data()),
                                            input.empty() ? XAPO_BUFFER_SILENT : XAPO_BUFFER_VALID, 480};
        // 480 frames of two interleaved channels make 960 samples. The fill of 123 is a value no
        // test expects, so a sample that the adapter failed to write shows up, also in passes
        // reported silent.
        output.assign(960, 123.0f);
        // The frame count goes in as 0, so finding 480 afterwards proves that process() set it.
        XAPO_PROCESS_BUFFER_PARAMETERS o = {output.data(), XAPO_BUFFER_VALID, 0};
        adapter.process(1, &i, 1, &o, enabled);
        EXPECT_EQ(o.ValidFrameCount, 480u);
        return o.BufferFlags;
    }
    // Declared before the adapter because the adapter's core is built on a reference to it, and
    // because members are destroyed in reverse: the core still counts its own destruction here
    // when the adapter goes.
    Probe probe;
    EffectAdapter adapter;
    WAVEFORMATEXTENSIBLE in, out;
    HRESULT result;
    std::vector<float> output;
};

// One mono pass with a single sample set, so the place and height of each output peak read
// directly as delay and gain. `at` must be below 480.
std::vector<float> click(uint32_t at, float value = 1.0f) {
    std::vector<float> v(480, 0.0f);
    v[at] = value;
    return v;
}

TEST(EffectAdapter, RegistersAChannelChangingEffectInTheEnginesMemory) {
    Probe probe;
    EffectAdapter adapter(std::make_unique<DelayGainCore>(probe));
    ASSERT_TRUE(adapter.ready());
    gAllocations = 0;
    // The adapter fills this pointer with a block taken from the allocator it was given, here
    // exactly one malloc, so the caller owns the block and frees it.
    XAPO_REGISTRATION_PROPERTIES* p = nullptr;
    ASSERT_EQ(adapter.registrationProperties(&p, countingAlloc), hr::ok);
    EXPECT_EQ(gAllocations, 1);
    EXPECT_FALSE(p->Flags & XAPO_FLAG_CHANNELS_MUST_MATCH);
    EXPECT_TRUE(p->Flags & XAPO_FLAG_FRAMERATE_MUST_MATCH);
    // One channel comes in and two go out, so the output needs twice the room of the input and
    // cannot be written over it.
    EXPECT_FALSE(p->Flags & (XAPO_FLAG_INPLACE_SUPPORTED | XAPO_FLAG_INPLACE_REQUIRED));
    EXPECT_EQ(p->MinInputBufferCount, 1u);
    EXPECT_EQ(p->MaxOutputBufferCount, 1u);
    EXPECT_EQ(p->FriendlyName[0], u'Q');
    std::free(p);
    EXPECT_EQ(adapter.registrationProperties(nullptr, countingAlloc), hr::invalidArg);
}

TEST(EffectAdapter, AnswersFormatQuestionsWithTheNearestItRuns) {
    Probe probe;
    EffectAdapter adapter(std::make_unique<DelayGainCore>(probe));
    WAVEFORMATEX pcm = {kWaveFormatPcm, 1, 48000, 96000, 2, 16, 0};
    WAVEFORMATEX plainFloat = {kWaveFormatFloat, 1, 48000, 192000, 4, 32, 0};
    const auto mono48 = floatFormat(1, 48000), stereo48 = floatFormat(2, 48000), stereo44 = floatFormat(2, 44100),
               stereoIn = floatFormat(2, 48000);
    // `other` is the format already settled on the opposite side, and `input` tells which side
    // `requested` is for. The two nearest fields are compared for refused cases alone, hence the
    // zeros in the accepted rows.
    struct Case {
        const char* what;
        const WAVEFORMATEX* other;
        const WAVEFORMATEX* requested;
        bool input;
        HRESULT expected;
        uint16_t nearestChannels;
        uint32_t nearestRate;
    } cases[] = {
        {"mono float in beside stereo out", &stereo48.Format, &mono48.Format, true, hr::ok, 0, 0},
        {"plain float tag", &stereo48.Format, &plainFloat, true, hr::ok, 0, 0},
        {"stereo out beside mono in", &mono48.Format, &stereo48.Format, false, hr::ok, 0, 0},
        {"16-bit input", &stereo48.Format, &pcm, true, hr::formatUnsupported, 1, 48000},
        {"rates differ", &stereo44.Format, &mono48.Format, true, hr::formatUnsupported, 1, 44100},
        {"two channels in", &stereo48.Format, &stereoIn.Format, true, hr::formatUnsupported, 1, 48000},
        {"mono out", &mono48.Format, &mono48.Format, false, hr::formatUnsupported, 2, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a pointer that is neither null nor usable, so a null after an accepted format
        // shows that the adapter wrote it, not that it was left untouched.
        WAVEFORMATEX* nearest = reinterpret_cast<WAVEFORMATEX*>(1);
        gAllocations = 0;
        EXPECT_EQ(adapter.formatSupported(c.other, c.requested, c.input, &nearest, countingAlloc), c.expected);
        if (c.expected == hr::ok) {
            EXPECT_EQ(nearest, nullptr);
            EXPECT_EQ(gAllocations, 0);
            continue;
        }
        ASSERT_NE(nearest, nullptr);
        EXPECT_EQ(gAllocations, 1);
        EXPECT_EQ(nearest->nChannels, c.nearestChannels);
        EXPECT_EQ(nearest->nSamplesPerSec, c.nearestRate);
        EXPECT_EQ(nearest->wBitsPerSample, 32);
        // Puts the suggestion in place of the refused side and keeps the other side, then asks
        // again. For "rates differ" the suggested mono input takes the 44100 of the stereo output,
        // and that pair must be accepted as it stands.
        const WAVEFORMATEX& in = c.input ? *nearest : *c.other;
        const WAVEFORMATEX& out = c.input ? *c.other : *nearest;
        // Also covers a caller that wants no suggestion and passes null for it.
        EXPECT_EQ(adapter.formatSupported(&out, &in, true, nullptr, countingAlloc), hr::ok) << "the nearest runs";
        std::free(nearest);
    }
    EXPECT_EQ(adapter.formatSupported(nullptr, &mono48.Format, true, nullptr, countingAlloc), hr::invalidArg);
}

TEST(EffectAdapter, LocksOnceForWhatTheCoreRunsAndPreparesIt) {
    Locked ok;
    EXPECT_EQ(ok.result, hr::ok);
    EXPECT_EQ(ok.probe.prepares, 1);
    EXPECT_EQ(ok.probe.rate, 48000u);
    EXPECT_EQ(ok.probe.inChannels, 1u);
    EXPECT_EQ(ok.probe.outChannels, 2u);
    EXPECT_EQ(ok.probe.maxFrames, 480u);
    const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS i = {&ok.in.Format, 480}, o = {&ok.out.Format, 480};
    // The formats are the ones that locked before, so the held lock is the one reason left for
    // failing. The test asks for a failure without fixing which code it is.
    EXPECT_TRUE(failed(ok.adapter.lockForProcess(1, &i, 1, &o))) << "locked already";
    ok.adapter.unlockForProcess();
    EXPECT_EQ(ok.probe.unprepares, 1);
    // There is one element behind `&i`, so a count of two has to be refused before a second one is
    // read. The refusals here must also leave the adapter unlocked, or the last lock of this group
    // would fail.
    EXPECT_EQ(ok.adapter.lockForProcess(2, &i, 1, &o), hr::invalidArg);
    EXPECT_EQ(ok.adapter.lockForProcess(1, &o, 1, &o), hr::formatUnsupported) << "stereo in";
    EXPECT_EQ(ok.adapter.lockForProcess(1, &i, 1, &o), hr::ok) << "again after the unlock";

    // The two kinds of refusal reach the engine as different codes: a rate the core does not run
    // is an unsupported format, while a core that fails to prepare is reported as out of memory.
    DelayGainCore::Refusals at48;
    at48.rate = 48000;
    EXPECT_EQ(Locked(at48).result, hr::formatUnsupported);
    DelayGainCore::Refusals prepare;
    prepare.prepare = true;
    EXPECT_EQ(Locked(prepare).result, hr::outOfMemory);
}

TEST(EffectAdapter, PassesGiveTheCoresResponseWithTheLatestWholeRecord) {
    Locked l;
    ASSERT_EQ(l.result, hr::ok);
    // No record yet: the core's own (gains 1 and 0.5, right 24 frames late).
    EXPECT_EQ(l.pass(click(100)), XAPO_BUFFER_VALID);
    // Output is interleaved, so frame f of channel c sits at 2 * f + c. The click at frame 100
    // comes out at index 200 on the left, and 24 frames later at index 249 on the right.
    EXPECT_EQ(l.output[2 * 100], 1.0f);
    EXPECT_EQ(l.output[2 * 124 + 1], 0.5f);
    EXPECT_EQ(l.output[2 * 101], 0.0f);

    // Left gain 0.25 with 3 frames of delay, right gain 2 with none, generation 7. The click at
    // frame 10 must then appear at frame 13 on the left and at frame 10 on the right.
    const DelayGain p = effect_cores::delayGain(0.25f, 2.0f, 3, 0, 7);
    l.adapter.setParameters(&p, sizeof p);
    DelayGain back = {};
    // Read back before any pass has run with the record: the answer is what was last set, not what
    // the core last used.
    l.adapter.getParameters(&back, sizeof back);
    EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0);
    EXPECT_EQ(l.pass(click(10)), XAPO_BUFFER_VALID);
    EXPECT_EQ(l.output[2 * 13], 0.25f);
    EXPECT_EQ(l.output[2 * 10 + 1], 2.0f);
    EXPECT_EQ(l.probe.lastGeneration, 7u);

    // A record of another size is dropped, never read past its end.
    const DelayGain other = effect_cores::delayGain(9.0f, 9.0f, 0, 0, 8);
    // Had either call been taken, the generation would read 8 and the left peak would be 9 at
    // frame 10 in place of 0.25 at frame 13.
    l.adapter.setParameters(&other, sizeof other - 1);
    l.adapter.setParameters(&other, sizeof other + 8);
    EXPECT_EQ(l.pass(click(10)), XAPO_BUFFER_VALID);
    EXPECT_EQ(l.output[2 * 13], 0.25f);
    EXPECT_EQ(l.probe.lastGeneration, 7u);
}

TEST(EffectAdapter, ReportsSilenceOnceTheTailHasPlayedAndLeavesTheCoreAlone) {
    Locked l;
    ASSERT_EQ(l.result, hr::ok);
    // The right channel lags 600 frames, longer than one pass of 480, so its click has to survive
    // a whole pass in which nothing is heard.
    const DelayGain late = effect_cores::delayGain(1.0f, 1.0f, 0, 600, 1);
    l.adapter.setParameters(&late, sizeof late);
    EXPECT_EQ(l.pass(click(470)), XAPO_BUFFER_VALID);
    EXPECT_EQ(l.pass({}), XAPO_BUFFER_VALID) << "the right ear's click is still to come";
    EXPECT_EQ(l.pass({}), XAPO_BUFFER_VALID);
    // The click entered at frame 470 and leaves at 1070. Two passes cover 960 frames, so it lands
    // at frame 110 of the third pass, index 221 of the output.
    EXPECT_EQ(l.output[2 * (470 + 600 - 960) + 1], 1.0f);
    EXPECT_EQ(l.pass({}), XAPO_BUFFER_SILENT);
    // Taken after the first silent answer, so the check below does not depend on whether the core
    // still ran for that pass.
    const int passes = l.probe.passes;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(l.pass({}), XAPO_BUFFER_SILENT);
        // The silent flag does not excuse the adapter from clearing the buffer: the 123 fill has
        // to be gone.
        for (float s : l.output) ASSERT_EQ(s, 0.0f);
    }
    EXPECT_EQ(l.probe.passes, passes) << "silent in, silent out: the core is not run";
    // Sound after the rest must start the core again at once, with this same pass and not the
    // next.
    EXPECT_EQ(l.pass(click(0)), XAPO_BUFFER_VALID);
    EXPECT_EQ(l.probe.passes, passes + 1);
}

TEST(EffectAdapter, DisabledItPassesTheInputToEveryOutputChannel) {
    Locked l;
    ASSERT_EQ(l.result, hr::ok);
    EXPECT_EQ(l.pass(click(5, 0.5f), false), XAPO_BUFFER_VALID);
    // Frame 5 of the mono input goes to indices 10 and 11, undelayed and at its own level. Index
    // 12 already belongs to frame 6.
    EXPECT_EQ(l.output[10], 0.5f);
    EXPECT_EQ(l.output[11], 0.5f);
    EXPECT_EQ(l.output[12], 0.0f);
    EXPECT_EQ(l.probe.passes, 0);
    EXPECT_EQ(l.pass({}, false), XAPO_BUFFER_SILENT);
    for (float s : l.output) ASSERT_EQ(s, 0.0f);
}

TEST(EffectAdapter, InitialParametersAreOneWholeRecordOrNone) {
    Probe probe;
    EffectAdapter adapter(std::make_unique<DelayGainCore>(probe));
    const DelayGain p = effect_cores::delayGain(0.5f, 0.5f, 0, 0, 3);
    // No data with a size of zero is a valid start without a record. Any data that does come must
    // have the full record size, so four bytes fewer is refused.
    EXPECT_EQ(adapter.initialize(nullptr, 0), hr::ok);
    EXPECT_EQ(adapter.initialize(&p, sizeof p - 4), hr::invalidArg);
    EXPECT_EQ(adapter.initialize(&p, sizeof p), hr::ok);
    DelayGain back = {};
    adapter.getParameters(&back, sizeof back);
    EXPECT_EQ(back.generation, 3u);
}

// One thread writes records as fast as it can, another takes them as passes
// would: every record taken is whole, and the last one written arrives.
TEST(ParameterExchange, HandsOverWholeRecordsBetweenThreadsWithoutALock) {
    platform::ParameterExchange exchange;
    ASSERT_TRUE(exchange.allocate(sizeof(DelayGain)));
    EXPECT_EQ(exchange.take(), nullptr) << "nothing published yet";
    DelayGain latest = {};
    EXPECT_FALSE(exchange.copyLatest(&latest));
    constexpr uint32_t kWrites = 200000;
    std::atomic<bool> done{false};
    // Atomic because the writer polls it while the reader counts. The plain counters below belong
    // to the reader until join(), after which this thread may read them.
    std::atomic<uint32_t> seen{0};
    uint32_t torn = 0, previous = 0, backwards = 0;
    std::thread reader([&] {
        while (!done.load()) {
            if (const void* r = exchange.take()) {
                DelayGain p;
                std::memcpy(&p, r, sizeof p);
                torn += !effect_cores::whole(p);
                // Taking the same record twice is allowed, so an equal generation is no error and
                // just a smaller one counts. `seen` counts changes of generation, and since
                // generations start at 1 the first record counts too.
                backwards += p.generation < previous;
                if (p.generation != previous) seen.fetch_add(1);
                previous = p.generation;
            }
        }
    });
    // Until the reader has met many records mid-stream, however busy the
    // machine: a yield now and then lets a reader that shares a core run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    uint32_t g = 0;
    // Writes at least kWrites records, then goes on until the reader has seen 1000 or the deadline
    // passes. The increment comes before the test, so g ends one past the last record published:
    // leaving at 200001 means 200000 were written.
    while (++g <= kWrites || (seen.load() < 1000 && std::chrono::steady_clock::now() < deadline)) {
        const DelayGain p = effect_cores::generationRecord(g);
        exchange.publish(&p);
        if (g % 256 == 0) std::this_thread::yield();
    }
    const uint32_t written = g - 1;
    done = true;
    // The reader may stop without having met the last record. Once it has ended, this thread can
    // take in its place and must find that record, whether or not the reader already had it.
    reader.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
    EXPECT_GE(seen.load(), 1000u);
    DelayGain last;
    std::memcpy(&last, exchange.take(), sizeof last);
    EXPECT_EQ(last.generation, written);
    ASSERT_TRUE(exchange.copyLatest(&latest));
    EXPECT_EQ(latest.generation, written);
}

// ---- the services that make effects ----

TEST(EffectServices, TheFakeRecordsFailsAndHoldsEffectsInChains) {
    fake::FakePlatform fake;
    Probe probe;
    IUnknown* effect = nullptr;
    // Creating the fake is enough for platform::services() to reach it. The failure is set for the
    // first creation, and the next one succeeds.
    fake.failNth("createEffect", 1, hr::outOfMemory);
    EXPECT_EQ(platform::services().createEffect(std::make_unique<DelayGainCore>(probe), &effect), hr::outOfMemory);
    EXPECT_EQ(effect, nullptr);
    EXPECT_EQ(probe.destroyed, 1) << "the core goes with a failed creation";

    Probe kept;
    ASSERT_EQ(platform::services().createEffect(std::make_unique<DelayGainCore>(kept), &effect), hr::ok);
    // The failed creation used up no number, so this effect is #1, yet it was recorded as a call,
    // so the count below is 2.
    EXPECT_EQ(fake.idOf(effect), "effect#1");
    ASSERT_NE(fake.effectCore(effect), nullptr);
    EXPECT_EQ(fake.effectCore(effect)->parameterSize(), sizeof(DelayGain));
    EXPECT_EQ(fake.count("createEffect"), 2);

    void* object = nullptr;
    ASSERT_EQ(platform::services().createInstance(CLSID_XAudio2, IID_IXAudio2, &object), hr::ok);
    auto* engine = static_cast<IXAudio2*>(object);
    XAUDIO2_EFFECT_DESCRIPTOR d = {effect, 1, 2};
    XAUDIO2_EFFECT_CHAIN chain = {1, &d};
    IXAudio2SubmixVoice* submix = nullptr;
    ASSERT_EQ(engine->CreateSubmixVoice(&submix, 1, 48000, 0, 0, nullptr, &chain), hr::ok);
    // One reference is the creator's and one is the chain's. The Release below gives back the
    // first, so the effect lives on through the voice until its chain is replaced.
    EXPECT_EQ(fake.effectRefs(effect), 2);
    effect->Release();
    const DelayGain p = effect_cores::delayGain(0.5f, 0.5f, 1, 2, 9);
    EXPECT_EQ(submix->SetEffectParameters(0, &p, sizeof p, 0), hr::ok);
    EXPECT_EQ(fake.voice(submix)->effectParameters.size(), sizeof p);
    ASSERT_EQ(fake.voice(submix)->effects.size(), 1u);
    EXPECT_EQ(fake.voice(submix)->effects[0].outputChannels, 2u);
    EXPECT_EQ(submix->SetEffectChain(nullptr), hr::ok);
    EXPECT_EQ(fake.effectRefs(effect), 0) << "a new chain lets go of the old";
    submix->DestroyVoice();
    engine->Release();
}

TEST(EffectServices, TheNullEngineGetsTheBuildsOwnEffect) {
    platform::NullServices null;
    // The services are global to the process, so the earlier ones are kept and put back at the
    // end. The default ones are restored by passing null instead of their address.
    platform::Services* previous = platform::setServices(&null);
    Probe probe;
    IUnknown* effect = nullptr;
    EXPECT_EQ(platform::services().createEffect(nullptr, &effect), hr::invalidArg);
    ASSERT_EQ(platform::services().createEffect(std::make_unique<DelayGainCore>(probe), &effect), hr::ok);
    ASSERT_NE(effect, nullptr);
    void* same = nullptr;
    EXPECT_EQ(effect->QueryInterface(IID_IUnknown, &same), hr::ok);
    // QueryInterface added a reference of its own. Releasing it leaves the creator's, so the count
    // is 1 and the core must still be there.
    EXPECT_EQ(static_cast<IUnknown*>(same)->Release(), 1u);
    EXPECT_EQ(probe.destroyed, 0);
    EXPECT_EQ(effect->Release(), 0u);
    EXPECT_EQ(probe.destroyed, 1) << "the core goes with the last reference";
    platform::setServices(previous == &platform::defaultServices() ? nullptr : previous);
}

}  // namespace
}  // namespace quendra
