// An effect of our own in the engine's graph, checked through our own
// declarations on every engine (engine_rig.h): natively FAudio runs it as an
// FAPO through our adapter, under Wine Wine's XAudio2 2.7 runs it as an XAPO.
// The core is the delay-and-gain one of tests/common/effect_cores.h, whose
// response is known to the sample.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/effect_rig.h"

namespace quendra::engine_checks {
namespace {

// The effect is first made and released on its own, which shows that makeEffect hands over one
// reference and that dropping it destroys the core. Only then is a second one put into the graph.
TEST(Effect, ItTurnsAMonoSubmixIntoTwoChannelsAtTheEnginesRate) {
    Probe probe;
    TestEngine e;
    ASSERT_TRUE(e.ok());
    IUnknown* probeEffect = makeEffect(probe);
    ASSERT_NE(probeEffect, nullptr) << "createEffect";
    probeEffect->Release();
    ASSERT_EQ(probe.destroyed, 1);
    // Cleared so that the count of the trial effect above doesn't mix with that of the effect used
    // in the graph.
    probe.destroyed = 0;
    // The reference from makeEffect passes to effectSubmix, so there is no Release here. On a
    // source voice, where the chain is built by hand, the test has to release its own.
    IXAudio2SubmixVoice* submix = effectSubmix(e, makeEffect(probe));
    ASSERT_NE(submix, nullptr);
    XAUDIO2_VOICE_DETAILS details = {};
    submix->GetVoiceDetails(&details);
    EXPECT_EQ(details.InputChannels, 1u);
    EXPECT_EQ(probe.prepares, 1) << "locked for processing when the voice was made";
    EXPECT_EQ(probe.rate, kRate);
    EXPECT_EQ(probe.inChannels, 1u);
    EXPECT_EQ(probe.outChannels, 2u);
    std::printf("     locked: %u Hz, %u -> %u channels, at most %u frames a pass\n", unsigned(probe.rate),
                unsigned(probe.inChannels), unsigned(probe.outChannels), unsigned(probe.maxFrames));

    // Gains of 0.8 and 0.4, delays of 0 and 24 frames. They are set before the source exists, so
    // the click can't be processed with other parameters.
    const DelayGain p = effect_cores::delayGain(0.8f, 0.4f, 0, 24, 1);
    ASSERT_EQ(submix->SetEffectParameters(0, &p, sizeof p, XAUDIO2_COMMIT_NOW), hr::ok);
    IXAudio2SourceVoice* source = e.source(0, nullptr, kRate, submix);
    ASSERT_NE(source, nullptr);
    const std::vector<int16_t> pcm = clickAt(1000, 4800);
    TestEngine::play(source, pcm);
    Render played;
    // At 480 frames a pass, 40 passes cover 19200 frames, well beyond the 4800 of the buffer. The
    // 3 seconds only bound the wait if passes stop coming.
    runUntil([&] { return probe.passes >= 40; }, 3.0, &played);
    ASSERT_GT(played.frames(), 0u) << "nothing captured";

    // The click, 16000/32768, comes out at 0.8 on the left and, 24 frames
    // (0.5 ms) later, at 0.4 on the right.
    const float click = 16000.0f / 32768.0f;
    float left = 0.0f, right = 0.0f;
    // The threshold of 0.1 has to lie below the weaker click: 16000/32768 is about 0.488, so the
    // left peaks near 0.391 and the right near 0.195. When nothing crosses it, onset gives the
    // frame count, which the next two checks catch.
    const size_t l = onset(played, 0, 0.1f, &left), r = onset(played, 1, 0.1f, &right);
    ASSERT_LT(l, played.frames()) << "no click on the left";
    ASSERT_LT(r, played.frames()) << "no click on the right";
    EXPECT_EQ(r - l, 24u);
    EXPECT_NEAR(left, 0.8f * click, 1e-3);
    EXPECT_NEAR(right, 0.4f * click, 1e-3);
    // Only an offline engine is held to absolute positions: the click written at frame 1000 must
    // come out at frame 1000. Elsewhere just the distance between the ears counts.
    if (facts().offline) {
        EXPECT_EQ(l, 1000u) << "the click where it was";
        EXPECT_LT(played.rms(0, l + 1, played.frames()), 1e-7) << "nothing else on the left";
    }
    // The source goes first because XAudio2 won't destroy a submix that another voice still sends
    // to.
    source->DestroyVoice();
    submix->DestroyVoice();
}

TEST(Effect, OnASourceVoiceItIsToldTheSourcesRateButRunsAtTheEngines) {
    Probe probe;
    TestEngine e;
    ASSERT_TRUE(e.ok());
    IUnknown* effect = makeEffect(probe);
    // The effect starts enabled and puts out two channels, although the source below is mono.
    XAUDIO2_EFFECT_DESCRIPTOR d = {effect, 1, 2};
    XAUDIO2_EFFECT_CHAIN chain = {1, &d};
    XAUDIO2_SEND_DESCRIPTOR send = {0, e.mastering};
    XAUDIO2_VOICE_SENDS sends = {1, &send};
    const uint32_t rate = 22050;
    WAVEFORMATEX format = {kWaveFormatPcm, 1, rate, rate * 2, 2, 16, 0};
    IXAudio2SourceVoice* source = nullptr;
    ASSERT_EQ(e.engine->CreateSourceVoice(&source, &format, 0, XAUDIO2_DEFAULT_FREQ_RATIO, nullptr, &sends, &chain),
              hr::ok);
    // The voice's chain holds its own reference by now. With ours dropped, the effect's life ends
    // with the voice.
    effect->Release();
    const std::vector<int16_t> pcm = sine(440.0, rate, 0.5, rate);
    TestEngine::play(source, pcm);
    waitForPasses(probe, 20);
    std::printf("     told %u Hz; passes of up to %u frames, at most %u\n", unsigned(probe.rate),
                unsigned(probe.largestPass), unsigned(probe.maxFrames));
    EXPECT_EQ(probe.rate, rate) << "the source's own rate";
    // A pass of 10 ms at 22050 Hz is 220 frames; the effect gets the engine's 480.
    EXPECT_GT(probe.largestPass, rate / 100 * 2) << "it runs after the rate conversion";
    source->DestroyVoice();
}

TEST(Effect, ParametersReachItWholeFromAnotherThreadWhileItPlays) {
    Probe probe;
    TestEngine e;
    ASSERT_TRUE(e.ok());
    IXAudio2SubmixVoice* submix = effectSubmix(e, makeEffect(probe));
    ASSERT_NE(submix, nullptr);
    IXAudio2SourceVoice* source = e.source(0, nullptr, kRate, submix);
    const std::vector<int16_t> pcm = sine(440.0, kRate / 10);
    // Looped without end, so that passes keep coming for as long as the writer needs.
    TestEngine::play(source, pcm, XAUDIO2_LOOP_INFINITE);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> written{0};
    std::thread writer([&] {
        // Each record is built from its generation number g, by which the probe can tell which one
        // a pass saw and whether it was mixed from two. Only a number whose record the engine
        // accepted goes into `written`, so a refused one isn't waited for at the end.
        for (uint32_t g = 1; !stop.load(); ++g) {
            const DelayGain p = effect_cores::generationRecord(g);
            if (succeeded(submix->SetEffectParameters(0, &p, sizeof p, XAUDIO2_COMMIT_NOW))) written = g;
            if (g % 16 == 0) std::this_thread::yield();
        }
    });
    // In short stretches with pauses, so that the writer gets between the
    // passes however fast the engine renders.
    for (int i = 0; i < 500 && probe.records < 20; ++i) {
        runUntil([&] { return probe.records >= 20; }, 0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The writer has to be joined before the last generation is compared. While it runs, `written`
    // keeps moving and the effect could not be expected to match it.
    stop = true;
    writer.join();
    // Under Wine a record set reaches the effect some passes later.
    runUntil([&] { return probe.lastGeneration == written.load(); }, 2.0);
    std::printf("     %u records written, %u taken by passes\n", unsigned(written.load()), unsigned(probe.records.load()));
    EXPECT_GE(probe.records, 20u);
    EXPECT_EQ(probe.torn, 0u) << "every record a pass saw was whole";
    EXPECT_EQ(probe.lastGeneration, written.load()) << "the last record written is the one in force";
    source->DestroyVoice();
    submix->DestroyVoice();
}

TEST(Effect, ReportingSilenceAfterItsTailLetsTheVoiceRest) {
    TestEngine e;
    ASSERT_TRUE(e.ok());
    // On a submix, with a tail of 600 frames on the right.
    Probe probe;
    IXAudio2SubmixVoice* submix = effectSubmix(e, makeEffect(probe));
    ASSERT_NE(submix, nullptr);
    // The right ear's click falls at frame 100 + 600 = 700, after the 480-frame buffer has ended.
    // It is heard only if the effect still runs while its input is already silent.
    const DelayGain late = effect_cores::delayGain(1.0f, 1.0f, 0, 600, 1);
    submix->SetEffectParameters(0, &late, sizeof late, XAUDIO2_COMMIT_NOW);
    StreamEnds ends;
    IXAudio2SourceVoice* source = e.source(0, &ends, kRate, submix);
    const std::vector<int16_t> pcm = clickAt(100, 480);
    TestEngine::play(source, pcm);
    Render played;
    runUntil([&] { return ends.ends > 0 && probe.silentPasses > 0; }, 3.0, &played);
    EXPECT_GT(probe.silentPasses, 0) << "silence reported once the tail played";
    const int passes = probe.passes;
    // A condition that stays false makes this run for the full 0.3 s, about 30 passes of 10 ms if
    // the effect were still being called. The count must not move by even one.
    runUntil([] { return false; }, 0.3);
    EXPECT_EQ(probe.passes, passes) << "a quiet effect with silence in is not run again";
    const size_t l = onset(played, 0, 0.1f), r = onset(played, 1, 0.1f);
    EXPECT_EQ(r - l, 600u) << "the tail played before the silence";

    // On a source voice, where the engine itself stops: an effect that never
    // reports silence keeps its voice processing long after the sound ended.
    Probe never;
    DelayGainCore::Refusals neverSilent;
    // The counterpart to the first half: the same kind of effect and the same short click, but
    // without the report of silence. It shows that the rest seen above comes from that report.
    neverSilent.neverSilent = true;
    IUnknown* effect = makeEffect(never, neverSilent);
    XAUDIO2_EFFECT_DESCRIPTOR d = {effect, 1, 2};
    XAUDIO2_EFFECT_CHAIN chain = {1, &d};
    XAUDIO2_SEND_DESCRIPTOR send = {0, e.mastering};
    XAUDIO2_VOICE_SENDS sends = {1, &send};
    WAVEFORMATEX format = {kWaveFormatPcm, 1, kRate, kRate * 2, 2, 16, 0};
    StreamEnds neverEnds;
    IXAudio2SourceVoice* busy = nullptr;
    ASSERT_EQ(e.engine->CreateSourceVoice(&busy, &format, 0, XAUDIO2_DEFAULT_FREQ_RATIO, &neverEnds, &sends, &chain),
              hr::ok);
    effect->Release();
    TestEngine::play(busy, pcm);
    runUntil([&] { return neverEnds.ends > 0; }, 2.0);
    // A settling time after the stream's end, so that the passes counted next don't include those
    // that belong to the sound itself.
    runUntil([] { return false; }, 0.2);
    const int before = never.passes;
    runUntil([] { return false; }, 0.3);
    std::printf("     never silent: %d passes in 0.3 s after the stream ended\n", never.passes - before);
    // In 0.3 s about 30 passes of 10 ms are due. Asking for more than 10 leaves room for an engine
    // that runs unevenly in real time.
    EXPECT_GT(never.passes - before, 10) << "the voice never rests";
    busy->DestroyVoice();
    source->DestroyVoice();
    submix->DestroyVoice();
}

TEST(Effect, VoicesWithItGoCleanlyWhilePlayingAndTheCoreWithTheLast) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(std::to_string(round));
        // The probe lives outside the inner block, since its counts are read after the engine has
        // gone and the core writes to it until then.
        Probe probe;
        {
            TestEngine e;
            ASSERT_TRUE(e.ok());
            IXAudio2SubmixVoice* submix = effectSubmix(e, makeEffect(probe));
            ASSERT_NE(submix, nullptr);
            std::vector<IXAudio2SourceVoice*> sources;
            const std::vector<int16_t> pcm = sine(300.0 + 100 * round, kRate / 10);
            for (int i = 0; i < 4; ++i) {
                sources.push_back(e.source(0, nullptr, kRate, submix));
                TestEngine::play(sources.back(), pcm, XAUDIO2_LOOP_INFINITE);
            }
            waitForPasses(probe, 10);
            EXPECT_GE(probe.passes, 10);
            // The sources are destroyed in the middle of their endless loops, with no stop
            // beforehand, and all of them before the submix they send to.
            for (IXAudio2SourceVoice* s : sources) s->DestroyVoice();
            submix->DestroyVoice();
            // Only printed: an engine may let go of the effect later than DestroyVoice. The check
            // waits until the engine itself is gone.
            std::printf("     core destroyed with the voice: %s\n", probe.destroyed ? "yes" : "no, later");
        }
        EXPECT_EQ(probe.destroyed, 1) << "the engine let go of the effect";
        // Every successful lock must be matched by an unlock, however often the engine locked the
        // effect.
        EXPECT_EQ(probe.prepares, probe.unprepares) << "unlocked before it went";
    }
}

TEST(Effect, CreationFailuresAreReported) {
    // A non-null marker that is not dereferenced. It shows that the failing call itself sets the
    // result to null.
    IUnknown* effect = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(platform::services().createEffect(nullptr, &effect), hr::invalidArg);
    EXPECT_EQ(effect, nullptr);
    TestEngine e;
    ASSERT_TRUE(e.ok());
    struct Case {
        const char* what;
        DelayGainCore::Refusals refusals;
    } cases[] = {{"the engine's rate refused", {kRate, false, false, sizeof(DelayGain)}},
                 {"preparing fails", {0, true, false, sizeof(DelayGain)}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Probe probe;
        IUnknown* effect = makeEffect(probe, c.refusals);
        // effectSubmix uses up one reference. The second keeps the effect alive for effectRunning
        // even when the voice was refused, and is given back at the end of the case.
        effect->AddRef();
        HRESULT r = hr::ok;
        IXAudio2SubmixVoice* submix = effectSubmix(e, effect, &r);
        const bool running = platform::services().effectRunning(effect);
        std::printf("     %s: CreateSubmixVoice 0x%08x, running %d\n", c.what, unsigned(r), int(running));
        // XAudio2 refuses the voice; FAudio and Wine make it and run the
        // effect unlocked, which then plays silence.
        EXPECT_TRUE(failed(r) || !running) << "the refusal is reported";
        if (submix) {
            IXAudio2SourceVoice* source = e.source(0, nullptr, kRate, submix);
            const std::vector<int16_t> pcm = sine(440.0, kRate / 5);
            // The tone lasts 0.2 s. After the 0.1 s of settling it still feeds the effect for
            // about the first 0.1 s of the capture, so the silence measured isn't merely that of
            // an ended source.
            TestEngine::play(source, pcm);
            // After a settling moment: under Wine the sink still receives what came before.
            runUntil([] { return false; }, 0.1);
            Render played;
            runUntil([] { return false; }, 0.15, &played);
            float loudest = 0.0f;
            for (float v : played.samples) loudest = std::fmax(loudest, std::fabs(v));
            std::printf("     the voice with the refused effect plays at most %.3f\n", loudest);
            // The engine runs the unlocked effect, which plays silence.
            EXPECT_LT(loudest, 1e-6f) << "an effect that did not lock plays silence";
            source->DestroyVoice();
            submix->DestroyVoice();
        }
        effect->Release();
        // The Release just above must have been the last one. A reference kept by the engine after
        // the refusal or the voice's end would leave the count at 0.
        EXPECT_EQ(probe.destroyed, 1) << "the refused effect is gone";
    }
    // The engine plays on.
    Probe probe;
    // Made on the same engine that met both refusals, with an effect that refuses nothing.
    IXAudio2SubmixVoice* submix = effectSubmix(e, makeEffect(probe));
    ASSERT_NE(submix, nullptr);
    IXAudio2SourceVoice* source = e.source(0, nullptr, kRate, submix);
    const std::vector<int16_t> pcm = sine(440.0, kRate / 10);
    TestEngine::play(source, pcm);
    waitForPasses(probe, 5);
    EXPECT_GE(probe.passes, 5);
    source->DestroyVoice();
    submix->DestroyVoice();
}

}  // namespace
}  // namespace quendra::engine_checks
