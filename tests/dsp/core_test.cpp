// The binaural core as an effect: what it accepts, its silence, hostile
// records, the listener's frame, and no allocation while it processes.
#include "measure.h"

#include "dsp/kernels.h"
#include "fake/alloc_counter.h"

#include <algorithm>
#include <limits>
#include <random>

namespace quendra::dsptest {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A seed gives the same samples again within one build, so two cores can be fed identical input
// and their outputs compared exactly.
std::vector<float> noise(size_t frames, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> s(frames);
    for (float& v : s) v = d(random);
    return s;
}

// Both ears must hold the same number of samples, since the right is indexed by the left's size.
bool allFinite(const Ears& e) {
    for (size_t n = 0; n < e.left.size(); ++n)
        if (!std::isfinite(e.left[n]) || !std::isfinite(e.right[n])) return false;
    return true;
}

// The rate range includes both its ends: 20000 and 48000 pass, 19999 and 48001 do not. 37800 shows
// that a rate between the usual ones is prepared too. A block of zero frames is refused by
// prepare, as supports has no argument for it.
TEST(BinauralCoreTest, TakesOneChannelToTwoAtTheRatesItServes) {
    dsp::BinauralCore core;
    EXPECT_EQ(core.parameterSize(), sizeof(dsp::BinauralParameters));
    EXPECT_TRUE(core.supports(48000, 1, 2));
    EXPECT_TRUE(core.supports(44100, 1, 2));
    EXPECT_TRUE(core.supports(20000, 1, 2));
    EXPECT_FALSE(core.supports(19999, 1, 2));
    EXPECT_FALSE(core.supports(48001, 1, 2));
    EXPECT_FALSE(core.supports(96000, 1, 2));
    EXPECT_FALSE(core.supports(48000, 2, 2));
    EXPECT_FALSE(core.supports(48000, 1, 1));
    EXPECT_FALSE(core.supports(48000, 1, 6));
    EXPECT_FALSE(core.prepare(48000, 1, 6, 480));
    EXPECT_FALSE(core.prepare(48000, 1, 2, 0));
    EXPECT_TRUE(core.prepare(37800, 1, 2, 480));
}

TEST(BinauralCoreTest, UnpreparedItPlaysSilence) {
    dsp::BinauralCore core;
    const std::vector<float> in = noise(64);
    // Filled with ones so that 128 zeros, 64 frames of two channels, prove the buffer was written
    // although process returns false.
    std::vector<float> out(128, 1.0f);
    EXPECT_FALSE(core.process(nullptr, in.data(), false, out.data(), 64));
    EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 128);
}

// The tail plays out, then the voice may go idle; a sound after it starts at
// once where it is, as from a fresh start.
TEST(BinauralCoreTest, ReportsSilenceOnceItsTailHasPlayed) {
    dsp::BinauralCore core;
    ASSERT_TRUE(core.prepare(48000, 1, 2, 480));
    const auto left = towards(90, 0);
    const std::vector<float> in = noise(480);
    std::vector<float> out(960);
    ASSERT_TRUE(core.process(&left, in.data(), false, out.data(), 480));
    // Frames of silent input for which the core still reported sound, counted in whole calls of
    // 480.
    uint32_t sounding = 0;
    for (int q = 0; q < 10; ++q) {
        const bool audible = core.process(&left, nullptr, true, out.data(), 480);
        if (!audible) {
            EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 960);
            break;
        }
        double energy = 0.0;
        for (float v : out) energy += v * v;
        // The first call after the noise must carry energy, or a core that cut its tail off while
        // still reporting sound would pass.
        if (sounding == 0) {
            EXPECT_GT(energy, 0.0) << "the tail";
        }
        sounding += 480;
    }
    EXPECT_GE(sounding, 1u);
    // The extra 480 allows for whole calls: a tail of 500 frames would end inside the second call
    // and count as 960, within 500 + 480.
    EXPECT_LE(sounding, core.tailFrames() + 480);
    // Once at rest it stays at rest while the input is silent.
    EXPECT_FALSE(core.process(&left, nullptr, true, out.data(), 480));

    // The opposite side from the first sound: had the core kept its old direction or history, it
    // would cross over from the left and differ from the fresh core in its first samples.
    const auto right = towards(270, 0);
    const std::vector<float> burst = noise(960, 3);
    dsp::BinauralCore fresh;
    ASSERT_TRUE(fresh.prepare(48000, 1, 2, 480));
    const Ears a = render(core, burst, 480, [&](size_t) { return right; });
    const Ears b = render(fresh, burst, 480, [&](size_t) { return right; });
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

TEST(BinauralCoreTest, ResetIsAFreshStartAndLongCallsMatchShortOnes) {
    // 4000 is eight blocks of 480 and 160 frames over, so a short last block is covered as well.
    const std::vector<float> in = noise(4000);
    const auto p = towards(200, 30);
    dsp::BinauralCore once;
    ASSERT_TRUE(once.prepare(48000, 1, 2, 480));
    std::vector<float> out(2 * in.size());
    const auto q = towards(20, -10);
    // Leaves another direction and its signal history in the core, so that reset has something to
    // clear.
    ASSERT_TRUE(once.process(&q, in.data(), false, out.data(), 480));
    once.reset();
    // One call of 4000 frames with a block of at most 480 inside.
    ASSERT_TRUE(once.process(&p, in.data(), false, out.data(), static_cast<uint32_t>(in.size())));
    dsp::BinauralCore chunked;
    ASSERT_TRUE(chunked.prepare(48000, 1, 2, 480));
    const Ears e = render(chunked, in, 480, [&](size_t) { return p; });
    for (size_t n = 0; n < in.size(); ++n) {
        // The core writes its ears interleaved, while render gives them apart: frame 100 is at
        // out[200] and out[201].
        ASSERT_EQ(out[2 * n], e.left[n]) << n;
        ASSERT_EQ(out[2 * n + 1], e.right[n]) << n;
    }
}

// Whatever the record holds, the output stays finite; what has no direction
// plays centred: the same in both ears.
TEST(BinauralCoreTest, HostileRecordsPlayFiniteAndWithoutADirectionCentred) {
    // With centred set, the two ears must match exactly once the crossing is over; without it, the
    // output need only be finite.
    struct Case {
        const char* what;
        dsp::BinauralParameters p;
        bool centred;
    };
    // Its square overflows a float to infinity, and the squares of the tiny and denormal entries
    // below underflow to zero. A length worked out plainly in floats would therefore lose
    // directions that are real.
    const float big = std::numeric_limits<float>::max();
    const Case cases[] = {
        {"zero", {0, 0, 0, 0}, true},
        {"NaN right", {kNan, 0, 1, 0}, true},
        {"NaN up", {0, kNan, 1, 0}, true},
        {"infinite front", {0, 0, kInf, 0}, true},
        {"all infinite", {-kInf, kInf, kInf, 0}, true},
        {"flagged centred", {1, 0, 0, dsp::kCentred}, true},
        {"tiny", {1e-38f, 0, 1e-38f, 0}, false},
        {"denormal", {1e-44f, 0, 0, 0}, false},
        {"huge", {big, big, -big, 0}, false},
        {"unknown flags", {1, 0, 0, 0xfffffffe}, false},
        {"straight down", {0, -1, 0, 0}, false},
        {"straight up", {0, 1, 0, 0}, false},
    };
    const std::vector<float> in = noise(2400);
    for (const Case& c : cases) {
        dsp::BinauralCore core;
        ASSERT_TRUE(core.prepare(48000, 1, 2, 480));
        const auto moving = towards(90, 0);
        // Reached from a direction, so its crossing is played too.
        const Ears e = render(core, in, 480, [&](size_t q) { return q == 0 ? moving : c.p; });
        EXPECT_TRUE(allFinite(e)) << c.what;
        if (c.centred) {
            // Frames 0 to 479 play the starting direction and 480 to 959 the crossing to the
            // centre, so the ears are compared from frame 960, over the last three of the five
            // quanta.
            EXPECT_EQ(std::vector<float>(e.left.begin() + 960, e.left.end()),
                      std::vector<float>(e.right.begin() + 960, e.right.end()))
                << c.what;
        }
    }
    // Nothing ever set: centred too.
    dsp::BinauralCore core;
    ASSERT_TRUE(core.prepare(48000, 1, 2, 480));
    std::vector<float> out(960);
    // Prepared but given no record, the core plays and returns true, where the unprepared one
    // returns false.
    ASSERT_TRUE(core.process(nullptr, in.data(), false, out.data(), 480));
    for (size_t n = 0; n < 480; ++n) ASSERT_EQ(out[2 * n], out[2 * n + 1]);
}

// Centred is the diffuse field's own level: both ears together as loud as
// the input (the speaker pan's power sum), in every octave.
TEST(BinauralCoreTest, CentredIsAsLoudAsThePansPowerSum) {
    const Ears e = responseAt({0, 0, 0, dsp::kCentred});
    for (double centre : {125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0}) {
        const double sum = bandPower(e.left.data(), e.left.size(), 48000, octaveLow(centre), octaveHigh(centre)) +
                           bandPower(e.right.data(), e.right.size(), 48000, octaveLow(centre), octaveHigh(centre));
        // The ears' powers are added, not their amplitudes: a sum of 1 is 0 dB, and 0.05 dB allows
        // about 1.2 percent of power either way.
        EXPECT_NEAR(10.0 * std::log10(sum), 0.0, 0.05) << "octave at " << centre << " Hz";
    }
}

TEST(BinauralCoreTest, ProcessingNeverAllocates) {
    dsp::BinauralCore core;
    ASSERT_TRUE(core.prepare(44100, 1, 2, 441));
    const std::vector<float> in = noise(441);
    std::vector<float> out(2 * 441);
    const dsp::BinauralParameters records[] = {towards(10, 0), towards(190, 50), {kNan, 0, 0, 0},
                                               {0, 0, 0, dsp::kCentred}, towards(300, -70)};
    // Made after the core and the buffers, whose own allocations are allowed; process and the
    // reset at the end must make none.
    fake::AllocationCounter counter;
    for (int q = 0; q < 200; ++q) {
        // The record changes from call to call, so the core keeps crossing between directions and
        // the centre. Input is silent in calls 40 to 59, 100 to 119 and 160 to 179, with sound
        // again after each stretch.
        const dsp::BinauralParameters& p = records[q % 5];
        // Moving, still, silent and waking again.
        const bool silent = (q / 20) % 3 == 2;
        (void)core.process(q % 7 == 0 ? &records[0] : &p, in.data(), silent, out.data(), 441);
    }
    core.reset();
    EXPECT_EQ(counter.count(), 0u) << "first allocation of " << fake::AllocationCounter::sizeOf(0) << " bytes ("
                                   << fake::allocationCountingMethod() << ")";
}

// X3DAudio's frame is left-handed: with the listener's front (0,0,1) and top
// (0,1,0), +x is the right; the right ear is top x front.
// The wide loops (AVX2 and FMA, where the processor has them) play what the
// SSE loops play: a voice circling, crossing over every quantum.
TEST(BinauralCoreTest, TheWideLoopsPlayWhatTheSseLoopsPlay) {
    if (!dsp::wideKernelsAvailable()) GTEST_SKIP() << "this processor has no AVX2 and FMA";
    const std::vector<float> in = noise(48000 / 5);
    Ears heard[2];
    for (const bool wide : {false, true}) {
        // The choice of loops is set outside any core and stays in force, so it is made before the
        // core is built and put back to wide after the loop.
        ASSERT_EQ(dsp::useWideKernels(wide), wide);
        dsp::BinauralCore core;
        ASSERT_TRUE(core.prepare(48000, 1, 2, 480));
        // The flag is the index: heard[0] is SSE, heard[1] wide. Over 20 quanta the azimuth goes
        // from 0 to 138.7 degrees and the elevation from 20 down to 1.
        heard[wide] = render(core, in, 480, [](size_t q) { return towards(7.3 * double(q), 20.0 - double(q)); });
    }
    dsp::useWideKernels(true);
    ASSERT_EQ(heard[0].left.size(), heard[1].left.size());
    double loudest = 0.0, worst = 0.0;
    for (size_t n = 0; n < heard[0].left.size(); ++n) {
        loudest = std::max({loudest, double(std::fabs(heard[0].left[n])), double(std::fabs(heard[0].right[n]))});
        worst = std::max({worst, double(std::fabs(heard[0].left[n] - heard[1].left[n])),
                          double(std::fabs(heard[0].right[n] - heard[1].right[n]))});
    }
    // Two silent outputs would agree perfectly, so the signal must first be shown to be there.
    EXPECT_GT(loudest, 0.1);
    // Not exact equality: a fused multiply-add rounds once where a separate multiply and add round
    // twice.
    EXPECT_LT(worst, 1e-5) << "of " << loudest;
}

// Expected values are in the head's axes and of unit length, whatever the distance or the lengths
// of front and top.
TEST(ListenerFrameTest, TheEmittersDirectionAsTheHeadMeetsIt) {
    struct Case {
        const char* what;
        dsp::Vector3 front, top, listener, emitter;
        float right, up, ahead;
    };
    // Worked for a front of (1,0,0) and a top of (0,1,0): top x front is (0,0,-1), so an emitter
    // at (0,0,-2) is wholly to the right. Where top is not square to front, front is kept and top
    // straightened: (0,1,1) against (0,0,1) becomes (0,1,0).
    const Case cases[] = {
        {"on the right", {0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {5, 0, 0}, 1, 0, 0},
        {"ahead", {0, 0, 1}, {0, 1, 0}, {1, 2, 3}, {1, 2, 13}, 0, 0, 1},
        {"above", {0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {0, 4, 0}, 0, 1, 0},
        {"turned to +x: -z is the right", {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, -2}, 1, 0, 0},
        {"turned to +x: ahead", {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {3, 0, 0}, 0, 0, 1},
        {"lying on the left side: top is -x, the right ear up", {0, 0, 1}, {-1, 0, 0}, {0, 0, 0}, {0, 1, 0}, 1, 0, 0},
        {"long vectors", {0, 0, 40}, {0, 0.5f, 0}, {0, 0, 0}, {5, 0, 0}, 1, 0, 0},
        {"top not square to front", {0, 0, 1}, {0, 1, 1}, {0, 0, 0}, {0, 1, 0}, 0, 1, 0},
        {"zero front: the default", {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {7, 0, 0}, 1, 0, 0},
        {"NaN front: the default", {kNan, 0, 1}, {0, 1, 0}, {0, 0, 0}, {0, 0, 9}, 0, 0, 1},
        {"zero top: the default", {0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {0, 3, 0}, 0, 1, 0},
        {"infinite top: the default", {0, 0, 1}, {kInf, 0, 0}, {0, 0, 0}, {2, 0, 0}, 1, 0, 0},
        {"top along front: the default", {0, 0, 1}, {0, 0, -3}, {0, 0, 0}, {0, 3, 0}, 0, 1, 0},
        {"facing straight up, top along it", {0, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 5, 0}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        // The direction runs from listener to emitter: in the "ahead" row, (1,2,13) less (1,2,3)
        // is (0,0,10), which becomes (0,0,1).
        const dsp::BinauralParameters p = dsp::binauralDirection(c.front, c.top, c.listener, c.emitter);
        EXPECT_EQ(p.flags, 0u) << c.what;
        EXPECT_NEAR(p.right, c.right, 1e-6) << c.what;
        EXPECT_NEAR(p.up, c.up, 1e-6) << c.what;
        EXPECT_NEAR(p.front, c.ahead, 1e-6) << c.what;
    }
    // Facing straight up with no usable top: some frame, but a unit vector square to the front.
    const auto p = dsp::binauralDirection({0, 1, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0});
    // How the frame is rolled about the front is left open, so right and up are checked only
    // through the length.
    EXPECT_NEAR(p.right * p.right + p.up * p.up + p.front * p.front, 1.0, 1e-6);
    EXPECT_NEAR(p.front, 0.0, 1e-6);
}

TEST(ListenerFrameTest, NoDirectionAtTheListenerOrFromPositionsThatAreNotFinite) {
    const dsp::Vector3 f{0, 0, 1}, t{0, 1, 0};
    const float big = std::numeric_limits<float>::max();
    const struct {
        const char* what;
        dsp::Vector3 listener, emitter;
    } cases[] = {
        {"on the listener", {3, 4, 5}, {3, 4, 5}},
        {"NaN emitter", {0, 0, 0}, {kNan, 0, 0}},
        {"infinite listener", {kInf, 0, 0}, {1, 0, 0}},
        {"both infinite alike", {kInf, kInf, kInf}, {kInf, kInf, kInf}},
    };
    // Equal infinities subtract to NaN, not zero, so that row is not caught by a test for zero
    // distance. The components must be finite even where the flag says there is no direction.
    for (const auto& c : cases) {
        const auto p = dsp::binauralDirection(f, t, c.listener, c.emitter);
        EXPECT_EQ(p.flags, dsp::kCentred) << c.what;
        EXPECT_TRUE(std::isfinite(p.right) && std::isfinite(p.up) && std::isfinite(p.front)) << c.what;
    }
    // Far apart at the ends of the float range: still a direction.
    const auto p = dsp::binauralDirection(f, t, {-big, 0, 0}, {big, 0, 0});
    // The difference is twice the largest float and would overflow to infinity if taken in floats.
    EXPECT_EQ(p.flags, 0u);
    EXPECT_NEAR(p.right, 1.0, 1e-6);
}

// End to end: an emitter on the listener's right reaches the right ear first and louder.
TEST(ListenerFrameTest, AnEmitterOnTheRightIsHeardOnTheRight) {
    const auto p = dsp::binauralDirection({0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {5, 0, 0});
    const Ears e = responseAt(p);
    // Onsets are in samples, so the division gives seconds, positive when the right ear hears
    // first. The bounds below are 26.4 and 45.6 samples.
    const double lead = (dsp::onsetOf(e.left.data(), e.left.size(), 48000) -
                         dsp::onsetOf(e.right.data(), e.right.size(), 48000)) / 48000.0;
    EXPECT_GT(lead, 0.55e-3);
    EXPECT_LT(lead, 0.95e-3);
    // The head shadows short wavelengths most, so the level difference is looked for high up, at 4
    // to 10 kHz.
    EXPECT_GT(bandDb(e.right.data(), e.right.size(), 48000, 4000, 10000),
              bandDb(e.left.data(), e.left.size(), 48000, 4000, 10000) + 10.0);
}

}  // namespace
}  // namespace quendra::dsptest
