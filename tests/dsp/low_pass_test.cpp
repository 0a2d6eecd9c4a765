// The binaural core's low-pass, which takes the place of a voice's send
// filter: held against the engine's filter run sample by sample, over long
// runs and every frequency, on the SSE and the wide loops; its parameters
// bounded; and in the core, on the signal in.
#include "measure.h"

#include "dsp/kernels.h"
#include "dsp/low_pass.h"
#include "fake/alloc_counter.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <random>

namespace quendra::dsptest {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The engine's filter, one sample at a time: XAudio2's state-variable
// low-pass as FAudio runs it, in floats; in doubles, the filter itself as
// near as the tests need.
template <typename Real>
struct SampleBySample {
    Real low = 0, band = 0;
    Real run(Real x, Real f, Real q) {
        low = low + f * band;
        const Real high = x - low - q * band;
        band = f * high + band;
        return low;
    }
};
using EnginesFilter = SampleBySample<float>;

// Noise with a tone and a few loud steps in it: every band, and the state
// driven hard.
std::vector<float> signal(size_t frames, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> s(frames);
    for (size_t n = 0; n < frames; ++n)
        s[n] = d(random) + 0.4f * static_cast<float>(std::sin(0.0131 * static_cast<double>(n))) +
               ((n / 24000) % 5 == 3 ? 0.6f : 0.0f);
    return s;
}

// The loops this processor runs: SSE, and the wide ones where it has them.
std::vector<bool> widths() {
    std::vector<bool> w = {false};
    if (dsp::wideKernelsAvailable()) w.push_back(true);
    return w;
}

struct Schedule {
    const char* what;
    std::function<float(size_t pass)> frequency;
    float oneOverQ;
    uint32_t pass;  // frames a call
};

TEST(LowPassTest, AgreesWithTheSampleBySampleFilterOverLongRuns) {
    std::mt19937 random(11);
    std::vector<float> randomFrequencies(4000);
    for (float& f : randomFrequencies) f = std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
    const Schedule schedules[] = {
        {"swept from 0 to 1 and back every 2 s", [](size_t p) { return float(std::fabs(std::fmod(p / 100.0, 2.0) - 1.0)); },
         1.0f, 480},
        {"a new frequency every pass", [&](size_t p) { return randomFrequencies[p % randomFrequencies.size()]; }, 1.0f,
         480},
        {"passes of 441 frames, every block and the rest", [&](size_t p) { return randomFrequencies[p % 977]; }, 1.0f,
         441},
        {"closed", [](size_t) { return 0.0f; }, 1.0f, 480},
        {"nearly closed", [](size_t) { return 1e-4f; }, 1.0f, 480},
        {"all but closed", [](size_t) { return 1e-6f; }, 1.0f, 480},
        {"occluded beyond the minimum distance", [](size_t) { return 0.3825f; }, 1.0f, 480},
        {"beyond the minimum distance", [](size_t) { return 0.7654f; }, 1.0f, 480},
        {"open", [](size_t) { return 1.0f; }, 1.0f, 480},
        {"sharper, swept", [](size_t p) { return float(p % 300) / 300.0f; }, 0.2f, 480},
        {"the widest 1/Q, swept", [](size_t p) { return float(p % 300) / 300.0f; }, 1.5f, 480},
    };
    const size_t frames = 30 * 48000;
    const std::vector<float> in = signal(frames, 3);
    for (const bool wide : widths()) {
        ASSERT_EQ(dsp::useWideKernels(wide), wide);
        for (const Schedule& s : schedules) {
            SCOPED_TRACE(std::string(s.what) + (wide ? ", wide loops" : ", SSE loops"));
            dsp::LowPass filter;
            EnginesFilter engine;
            SampleBySample<double> exact;
            std::vector<float> out(frames);
            double apart = 0.0, ours = 0.0, engines = 0.0, loudest = 0.0;
            for (size_t at = 0, p = 0; at < frames; at += s.pass, ++p) {
                const uint32_t n = static_cast<uint32_t>(std::min<size_t>(s.pass, frames - at));
                const float f = s.frequency(p);
                filter.set(f, s.oneOverQ);
                filter.run(in.data() + at, out.data() + at, n);
                for (size_t i = at; i < at + n; ++i) {
                    const float expected = engine.run(in[i], f, s.oneOverQ);
                    const double truth = exact.run(in[i], f, s.oneOverQ);
                    loudest = std::max(loudest, std::fabs(truth));
                    apart = std::max(apart, double(std::fabs(out[i] - expected)));
                    ours = std::max(ours, std::fabs(out[i] - truth));
                    engines = std::max(engines, std::fabs(expected - truth));
                }
            }
            ASSERT_TRUE(std::isfinite(apart));
            const double scale = std::max(loudest, 1.0);
            // Rounding only: the engine's own loop drifts from the filter by
            // up to 1e-3 of its output where the filter is nearly closed, and
            // ours stays as near the filter as that loop, or within 1e-6.
            EXPECT_LE(apart, 1.5e-3 * scale);
            EXPECT_LE(ours, std::max(2.0 * engines, 1e-6 * scale))
                << "the engine's loop is " << engines << " from the filter; loudest " << loudest;
        }
    }
    dsp::useWideKernels(true);
}

// In place, as the core runs it, and in calls of any length.
TEST(LowPassTest, RunsInPlaceAndInCallsOfAnyLength) {
    const std::vector<float> in = signal(10000, 5);
    dsp::LowPass whole;
    whole.set(0.42f, 1.0f);
    std::vector<float> once(in.size());
    whole.run(in.data(), once.data(), once.size());
    dsp::LowPass pieces;
    pieces.set(0.42f, 1.0f);
    std::vector<float> inPlace = in;
    for (size_t at = 0, n = 1; at < inPlace.size(); at += n, n = n % 37 + 1)
        pieces.run(inPlace.data() + at, inPlace.data() + at, std::min(n, inPlace.size() - at));
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(inPlace[i], once[i], 1e-6f) << i;
}

// What reaches it is brought into the ranges XAudio2 documents, or, where
// the engine would refuse it, leaves the filter as it was; at the ends of
// those ranges it stays finite over a long run.
TEST(LowPassTest, ItsParametersAreBoundedAndItStaysFinite) {
    const struct {
        float frequency, oneOverQ;
        float heldFrequency, heldOneOverQ;  // what it runs with, set after (0.5, 1)
    } cases[] = {
        {0.0f, 1.0f, 0.0f, 1.0f},       {1.0f, 1.5f, 1.0f, 1.5f},     {-1.0f, 1.0f, 0.0f, 1.0f},
        {2.0f, 1.0f, 1.0f, 1.0f},       {1e30f, 1.0f, 1.0f, 1.0f},    {kNan, 1.0f, 0.5f, 1.0f},
        {kInf, 1.0f, 0.5f, 1.0f},       {-kInf, 1.0f, 0.5f, 1.0f},    {0.7f, kNan, 0.5f, 1.0f},
        {0.7f, 0.0f, 0.5f, 1.0f},       {0.7f, -1.0f, 0.5f, 1.0f},    {0.7f, 100.0f, 0.7f, 1.5f},
        {0.7f, 1e-30f, 0.7f, 1e-30f},   {1.0f, 1e-30f, 1.0f, 1e-30f},
    };
    const std::vector<float> in = signal(20 * 48000, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "frequency " << c.frequency << ", 1/Q " << c.oneOverQ);
        dsp::LowPass filter;
        EXPECT_EQ(filter.frequency(), dsp::kLowPassDefaultFrequency);
        EXPECT_EQ(filter.oneOverQ(), dsp::kLowPassDefaultOneOverQ);
        filter.set(0.5f, 1.0f);
        filter.set(c.frequency, c.oneOverQ);
        EXPECT_EQ(filter.frequency(), c.heldFrequency);
        EXPECT_EQ(filter.oneOverQ(), c.heldOneOverQ);
        std::vector<float> out(in.size());
        filter.run(in.data(), out.data(), out.size());
        float loudest = 0.0f;
        for (float v : out) loudest = std::max(loudest, std::fabs(v));
        EXPECT_TRUE(std::isfinite(loudest));
        // Stable wherever the mix can reach it (1/Q 1); at the far corners the
        // engine's own filter rings as long, and stays as finite.
        if (c.heldOneOverQ == 1.0f) EXPECT_LT(loudest, 10.0f);
    }
}

// ---- In the binaural core --------------------------------------------------

dsp::BinauralParameters lowPassed(dsp::BinauralParameters p, float frequency, float oneOverQ = 1.0f) {
    p.flags |= dsp::kLowPass;
    p.frequency = frequency;
    p.oneOverQ = oneOverQ;
    return p;
}

// The core with its low-pass plays what it plays without one from the
// signal the engine's filter would have sent it: the filter is on the
// signal in, and a new frequency holds from the first frame of the pass that
// brings it. The direction moves meanwhile, and the filter's record alone
// does not make it cross over.
TEST(BinauralCoreLowPassTest, ItIsTheSendFilterOnTheSignalIn) {
    const uint32_t quantum = 480;
    const std::vector<float> in = signal(48000 * 4, 12);
    auto frequencyAt = [](size_t q) { return q < 100 ? 0.7654f : float((q * 37) % 101) / 100.0f; };
    auto directionAt = [](size_t q) { return towards(q < 200 ? 40.0 : 40.0 + 3.0 * double(q - 200), 10.0); };
    std::vector<float> sent(in.size());
    EnginesFilter engine;
    for (size_t n = 0; n < in.size(); ++n) sent[n] = engine.run(in[n], frequencyAt(n / quantum), 1.0f);
    for (const bool wide : widths()) {
        SCOPED_TRACE(wide ? "wide loops" : "SSE loops");
        ASSERT_EQ(dsp::useWideKernels(wide), wide);
        dsp::BinauralCore filtering, plain;
        ASSERT_TRUE(filtering.prepare(48000, 1, 2, quantum));
        ASSERT_TRUE(plain.prepare(48000, 1, 2, quantum));
        const Ears heard = render(filtering, in, quantum, [&](size_t q) { return lowPassed(directionAt(q), frequencyAt(q)); });
        const Ears expected = render(plain, sent, quantum, directionAt);
        ASSERT_EQ(heard.left.size(), expected.left.size());
        double worst = 0.0, loudest = 0.0;
        for (size_t n = 0; n < heard.left.size(); ++n) {
            loudest = std::max({loudest, double(std::fabs(expected.left[n])), double(std::fabs(expected.right[n]))});
            worst = std::max({worst, double(std::fabs(heard.left[n] - expected.left[n])),
                              double(std::fabs(heard.right[n] - expected.right[n]))});
        }
        EXPECT_GT(loudest, 0.1);
        EXPECT_LT(worst, 1e-5) << "of " << loudest;
    }
    dsp::useWideKernels(true);
}

// Silent input after a sound: the low-pass rings out as the send filter of
// a voice playing silence would, then the voice may rest, however nearly
// closed the filter; closed, it would hold its last value for good, and
// rests at once. The next sound starts from rest.
TEST(BinauralCoreLowPassTest, ItRingsOutThenLetsTheVoiceRest) {
    const std::vector<float> burst = signal(4800, 14);
    for (const float frequency : {0.7654f, 0.01f, 1e-4f, 0.0f}) {
        SCOPED_TRACE(::testing::Message() << "frequency " << frequency);
        dsp::BinauralCore core;
        ASSERT_TRUE(core.prepare(48000, 1, 2, 480));
        const auto p = lowPassed(towards(60, 0), frequency);
        // A closed filter passes nothing new: open it for the burst first.
        const auto open = lowPassed(towards(60, 0), 0.5f);
        std::vector<float> out(960);
        for (size_t at = 0; at < burst.size(); at += 480)
            ASSERT_TRUE(core.process(at + 480 < burst.size() ? &open : &p, burst.data() + at, false, out.data(), 480));
        uint32_t rung = 0;
        bool rested = false;
        double first = 0.0;
        for (int q = 0; q < 200 && !rested; ++q) {
            rested = !core.process(&p, nullptr, true, out.data(), 480);
            if (q == 0)
                for (float v : out) first += double(v) * v;
            if (!rested) rung += 480;
        }
        EXPECT_TRUE(rested);
        EXPECT_GT(first, 0.0) << "the tail";
        // Closed, nothing of the filter's is left to ring: the tail alone.
        EXPECT_LE(rung, (frequency == 0.0f ? 0u : core.lowPassRingFrames()) + core.tailFrames() + 480);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 960);
        // From rest, as a fresh core with the same record.
        dsp::BinauralCore fresh;
        ASSERT_TRUE(fresh.prepare(48000, 1, 2, 480));
        const auto again = lowPassed(towards(60, 0), 0.3f);
        const Ears a = render(core, burst, 480, [&](size_t) { return again; });
        const Ears b = render(fresh, burst, 480, [&](size_t) { return again; });
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

// Whatever the record's low-pass fields hold, the output stays finite, and
// what the filter would refuse leaves it as it was.
TEST(BinauralCoreLowPassTest, HostileFieldsPlayFiniteOrAsBefore) {
    const std::vector<float> in = signal(48000, 15);
    const auto at = towards(300, 20);
    const dsp::BinauralParameters before = lowPassed(at, 0.4f);
    const struct {
        const char* what;
        dsp::BinauralParameters p;
        bool asBefore;
    } cases[] = {
        {"NaN frequency", lowPassed(at, kNan), true},
        {"infinite frequency", lowPassed(at, kInf), true},
        {"NaN 1/Q", lowPassed(at, 0.8f, kNan), true},
        {"1/Q of 0", lowPassed(at, 0.8f, 0.0f), true},
        {"negative 1/Q", lowPassed(at, 0.8f, -2.0f), true},
        {"kept, whatever the fields", [&] {
             auto p = lowPassed(at, kNan, kInf);
             p.flags |= dsp::kKeepLowPass;
             return p;
         }(), true},
        {"negative frequency", lowPassed(at, -5.0f), false},
        {"frequency far above its range", lowPassed(at, 3e38f), false},
        {"1/Q far above its range", lowPassed(at, 1.0f, 3e38f), false},
        {"every flag", [&] {
             auto p = lowPassed(at, 0.9f);
             p.flags = 0xffffffffu;
             return p;
         }(), false},
    };
    dsp::BinauralCore reference;
    ASSERT_TRUE(reference.prepare(48000, 1, 2, 480));
    const Ears asBefore = render(reference, in, 480, [&](size_t) { return before; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dsp::BinauralCore core;
        ASSERT_TRUE(core.prepare(48000, 1, 2, 480));
        const Ears e = render(core, in, 480, [&](size_t q) { return q < 10 ? before : c.p; });
        bool finite = true;
        for (size_t n = 0; n < e.left.size(); ++n) finite = finite && std::isfinite(e.left[n]) && std::isfinite(e.right[n]);
        EXPECT_TRUE(finite);
        if (c.asBefore) {
            EXPECT_EQ(e.left, asBefore.left);
            EXPECT_EQ(e.right, asBefore.right);
        }
    }
}

TEST(BinauralCoreLowPassTest, ItAllocatesNothingWhileItProcesses) {
    dsp::BinauralCore core;
    ASSERT_TRUE(core.prepare(48000, 1, 2, 480));
    const std::vector<float> in = signal(480, 16);
    std::vector<float> out(960);
    fake::AllocationCounter counter;
    for (int q = 0; q < 300; ++q) {
        const auto p = lowPassed(towards(3.0 * q, 0), float(q % 50) / 49.0f, q % 7 == 0 ? 1.5f : 1.0f);
        // Sounding, ringing out and resting by turns.
        (void)core.process(&p, in.data(), (q / 30) % 2 == 1, out.data(), 480);
    }
    EXPECT_EQ(counter.count(), 0u) << "first allocation of " << fake::AllocationCounter::sizeOf(0) << " bytes ("
                                   << fake::allocationCountingMethod() << ")";
}

}  // namespace
}  // namespace quendra::dsptest
