// The provider through its entries on the real engine, rendered offline and
// measured: what a host hears.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/volumes.h"
#include "platform/posix/quendra_offline.h"
#include "core/entries.h"
#include "render_support.h"

namespace quendra::test {
namespace {

// Activation reads and writes its settings file in the current directory.
class TemporaryDirectory : public ::testing::Environment {
public:
    // mkdtemp fills in the X's inside the buffer it is given, so the pattern is a writable array,
    // not a pointer to a literal. path_ is set only once the directory exists.
    void SetUp() override {
        char pattern[] = "/tmp/quendra-integration-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        path_ = pattern;
        ASSERT_EQ(chdir(path_.c_str()), 0);
    }
    // rmdir removes only an empty directory, so the settings file goes first, and the process
    // steps out before its own directory disappears.
    void TearDown() override {
        std::remove((path_ + "/Vellacorde.ini").c_str());
        chdir("/");
        rmdir(path_.c_str());
    }

private:
    std::string path_;
};
// The initialiser registers the environment during static initialisation, before the tests run.
// googletest then owns the object and deletes it, so nothing here may.
const auto* const kDirectory = ::testing::AddGlobalTestEnvironment(new TemporaryDirectory);

using volumes::kUnity;

// End-of-sample reports, with the quantum each came in.
struct EosLog {
    // clients and quanta grow together: entry i of one belongs to entry i of the other.
    std::vector<HostValue> clients;
    std::vector<uint32_t> quanta;
    // Counts the quanta fully rendered since SetUp. A report that arrives while the first quantum
    // renders is logged as 0, because render adds one only after the engine returns.
    uint32_t currentQuantum = 0;
} gEos;

// A plain function can carry no fixture pointer, so it writes to the global log. The client value
// is what was passed to M3D_set_3D_EOS, here the sample's own handle.
void QAPI onEndOfSample(HostValue client) {
    gEos.clients.push_back(client);
    gEos.quanta.push_back(gEos.currentQuantum);
}

// Each test starts with an activated provider on an offline stereo device. Tests that compare two
// renderings deactivate and activate again in between, and TearDown closes the last activation.
class ProviderRender : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is global and outlives the fixture, so reports and the quantum count of an
        // earlier test are dropped here.
        gEos = {};
        // Natively the engine is FAudio, so the layer is on unless forced off.
        if (forcedSends_) {
            // Derived fixtures choose the value in their constructors, which googletest runs
            // before SetUp. That puts the variable in the environment before the provider starts
            // up.
            ASSERT_EQ(setenv("QUENDRA_CORRECT_FILTERED_SENDS", forcedSends_, 1), 0);
        }
        ASSERT_EQ(quendra_offline_enable(kRate, 2), 0);
        ASSERT_EQ(M3D_startup(), 0);
        ASSERT_EQ(M3D_activate(1), 0);
        // The buffers in render and the frame limits in the tests are built on kQuantum and two
        // channels, so a mismatch with the engine stops the test here.
        ASSERT_EQ(quendra_offline_quantum_frames(), kQuantum);
        ASSERT_EQ(quendra_offline_channels(), 2u);
    }
    // EXPECT, unlike ASSERT, carries on after a failure, so shutdown and the unsetenv still run. A
    // variable left set would force the layer off in later tests of the same process.
    void TearDown() override {
        EXPECT_EQ(M3D_activate(0), 0);
        EXPECT_EQ(M3D_shutdown(), 0);
        unsetenv("QUENDRA_CORRECT_FILTERED_SENDS");
    }

    // With the layer forced off the clear sound is what FAudio alone makes of it.
    void forceSends(const char* value) { forcedSends_ = value; }
    // Holds the caller's pointer, not a copy, so the string must last until SetUp has read it; the
    // callers pass literals. Null leaves the environment alone.
    const char* forcedSends_ = nullptr;

    // A sample at (x, y, z) playing `pcm` at `rate`, `loops` times (0: endless).
    ObjectHandle start(const std::vector<int16_t>& pcm, float x, float y, float z,
                       uint32_t rate = kRate, uint32_t loops = 1, float occlusion = 0.0f) {
        const ObjectHandle sample = M3D_allocate_3D_sample_handle();
        // 0 stands for no sample, both here and when the data is refused below, so callers check
        // the result against 0.
        if (!sample) return 0;
        // The length is in bytes: 16-bit mono takes two per frame, so 24000 frames give 48000. The
        // struct points into pcm, which the tests hold in a local until their last render.
        SampleDataInfo info = {1, pcm.data(), uint32_t(pcm.size() * 2), rate, 16, 1};
        if (!M3D_set_3D_sample_data(sample, &info)) return 0;
        M3D_set_3D_sample_volume(sample, kUnity);
        // Dry: what is measured here is the direct path.
        M3D_set_3D_sample_effects_level(sample, 0.0f);
        M3D_set_3D_sample_loop_count(sample, loops);
        M3D_set_3D_sample_occlusion(sample, occlusion);
        M3D_set_3D_position(sample, x, y, z);
        // The handle doubles as the client value, so an entry in gEos.clients tells which sample
        // ended.
        M3D_set_3D_EOS(sample, sample, onEndOfSample);
        M3D_start_3D_sample(sample);
        return sample;
    }

    // Returns interleaved stereo. If the engine delivers less than a whole quantum the loop stops,
    // and the result is shorter than asked for. Successive calls continue where the last one
    // ended.
    Render render(uint32_t quanta) {
        Render r;
        r.channels = 2;
        r.samples.resize(size_t(kQuantum) * 2);
        std::vector<float> all;
        for (uint32_t q = 0; q < quanta; ++q) {
            if (quendra_offline_render(r.samples.data(), kQuantum) != kQuantum) break;
            all.insert(all.end(), r.samples.begin(), r.samples.end());
            ++gEos.currentQuantum;
        }
        // Until here r.samples was only the buffer for one quantum; the swap puts the whole
        // recording in its place.
        r.samples.swap(all);
        return r;
    }
};

struct SideCase {
    const char* name;
    float x, z;
    // Also the index into the interleaved channels: 0 is left, 1 is right.
    uint32_t louder;  // channel expected louder, 2 for neither
};

// googletest finds PrintTo by argument-dependent lookup and uses it to show the parameter in
// messages, instead of dumping its bytes.
void PrintTo(const SideCase& c, std::ostream* os) { *os << c.name; }

class ProviderSide : public ProviderRender, public ::testing::WithParamInterface<SideCase> {};

TEST_P(ProviderSide, ASoundIsLouderOnItsSide) {
    const SideCase c = GetParam();
    const auto pcm = sine(1000, kRate / 2);
    ASSERT_NE(start(pcm, c.x, 0.0f, c.z), 0u);
    const Render r = render(30);
    // At 48 kHz this window runs from 50 to 250 ms, past the onset and well before the 500 ms tone
    // ends.
    const double left = r.rms(0, 2400, 12000), right = r.rms(1, 2400, 12000);
    // Rules out silence first: with both channels at zero, the ratio in the last branch would not
    // be a number.
    ASSERT_GT(left + right, 0.05);
    if (c.louder == 0) {
        // A factor of 3 in amplitude is about 9.5 dB.
        EXPECT_GT(left, 3.0 * right);
    } else if (c.louder == 1) {
        EXPECT_GT(right, 3.0 * left);
    } else {
        EXPECT_NEAR(left / right, 1.0, 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(Sides, ProviderSide,
                         ::testing::Values(SideCase{"right", 2.0f, 0.0f, 1},
                                           SideCase{"left", -2.0f, 0.0f, 0},
                                           SideCase{"front", 0.0f, 2.0f, 2}));

TEST_F(ProviderRender, FullOcclusionSilencesTheDirectPath) {
    const auto pcm = sine(1000, kRate / 2);
    ASSERT_NE(start(pcm, 2.0f, 0.0f, 1.0f, kRate, 1, 0.0f), 0u);
    const Render open = render(30);
    // Restarting the engine keeps the open sound out of the second rendering, so the two differ
    // only in occlusion.
    M3D_activate(0);
    ASSERT_EQ(M3D_activate(1), 0);
    ASSERT_NE(start(pcm, 2.0f, 0.0f, 1.0f, kRate, 1, 1.0f), 0u);
    const Render occluded = render(30);
    const double clear = open.rms(1, 2400, 12000);
    ASSERT_GT(clear, 0.05);
    // 0.01 is -40 dB. Both channels are held against the open level of the right one, the side the
    // sound is on.
    EXPECT_LT(occluded.rms(1, 2400, 12000), 0.01 * clear);
    EXPECT_LT(occluded.rms(0, 2400, 12000), 0.01 * clear);
}

struct FilteredSendCase {
    bool occludedFirst;
    bool corrected;  // false: the layer forced off
};

void PrintTo(const FilteredSendCase& c, std::ostream* os) {
    *os << (c.occludedFirst ? "occluded first" : "occluded second") << (c.corrected ? "" : ", forced off");
}

class ProviderFilteredSend : public ProviderRender, public ::testing::WithParamInterface<FilteredSendCase> {
protected:
    // The choice has to fall in the constructor, since the inherited SetUp reads it. googletest
    // makes GetParam available this early.
    ProviderFilteredSend() {
        if (!GetParam().corrected) forceSends("off");
    }
};

// A clear sound keeps its highs next to a fully occluded one, whichever of
// the two is bound to its voice first. Forced off, FAudio silences the clear
// sound when the occluded one was bound first.
TEST_P(ProviderFilteredSend, ClearSoundKeepsItsHighsNextToAnOccludedOne) {
    const FilteredSendCase c = GetParam();
    // Different pitches let tone() tell the two sounds apart in one mix, although they share a
    // position and an amplitude.
    const auto high = sine(12000, kRate / 2, 0.5);
    const auto mid = sine(9000, kRate / 2, 0.5);
    if (c.occludedFirst) {
        ASSERT_NE(start(mid, 0.0f, 0.0f, 2.0f, kRate, 1, 1.0f), 0u);
        ASSERT_NE(start(high, 0.0f, 0.0f, 2.0f), 0u);
    } else {
        ASSERT_NE(start(high, 0.0f, 0.0f, 2.0f), 0u);
        ASSERT_NE(start(mid, 0.0f, 0.0f, 2.0f, kRate, 1, 1.0f), 0u);
    }
    const Render both = render(30);
    // The reference is rendered under the same setting of the layer, as the variable stays set
    // until TearDown. Only the occluded neighbour is missing from it.
    M3D_activate(0);
    ASSERT_EQ(M3D_activate(1), 0);
    ASSERT_NE(start(high, 0.0f, 0.0f, 2.0f), 0u);
    const Render alone = render(30);
    for (uint32_t ch = 0; ch < 2; ++ch) {
        const double expected = alone.tone(ch, 12000, 2400, 12000);
        ASSERT_GT(expected, 0.05);
        // Of the four combinations only forced off with the occluded sound first loses the clear
        // tone, to below 5 percent. The other three must keep it within 5 percent of the level
        // alone.
        if (c.corrected || !c.occludedFirst) {
            EXPECT_NEAR(both.tone(ch, 12000, 2400, 12000), expected, 0.05 * expected);
        } else {
            EXPECT_LT(both.tone(ch, 12000, 2400, 12000), 0.05 * expected);
        }
        // In all four cases the occluded tone itself has to stay under 1 percent of the clear one.
        EXPECT_LT(both.tone(ch, 9000, 2400, 12000), 0.01 * expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, ProviderFilteredSend,
                         ::testing::Values(FilteredSendCase{true, true}, FilteredSendCase{false, true},
                                           FilteredSendCase{true, false}, FilteredSendCase{false, false}),
                         [](const ::testing::TestParamInfo<FilteredSendCase>& i) {
                             // googletest accepts only letters, digits and underscores in these
                             // names, so the text from PrintTo, with its spaces and comma, would
                             // not do. Each name must also be unique within the suite.
                             return std::string(i.param.occludedFirst ? "OccludedFirst" : "OccludedSecond") +
                                    (i.param.corrected ? "" : "ForcedOff");
                         });

struct NeighbourRun {
    audio::NeighbourCase neighbour;
    bool corrected;
};

void PrintTo(const NeighbourRun& c, std::ostream* os) {
    *os << c.neighbour.name << (c.corrected ? "" : ", forced off");
}

class ProviderNeighbour : public ProviderRender, public ::testing::WithParamInterface<NeighbourRun> {
protected:
    ProviderNeighbour() {
        if (!GetParam().corrected) forceSends("off");
    }
};

// A half-occluded or obstructed sound bound before a clear one leaves the
// clear one's highs alone. Forced off, FAudio runs the other sound's filter
// over the clear one too: a half-occluded one takes about 19 dB above 8 kHz,
// and even an open filter (frequency 1.0, an obstructed sound's) about 4 dB.
TEST_P(ProviderNeighbour, MuffledSoundLeavesTheClearOnesHighsAlone) {
    const NeighbourRun c = GetParam();
    const auto low = sine(audio::kNeighbourHz, kRate / 2, 0.5);
    const auto bright = audio::noise(kRate / 2, 0.3);
    const ObjectHandle neighbour = start(low, 0.0f, 0.0f, 2.0f, kRate, 1, c.neighbour.occlusion);
    ASSERT_NE(neighbour, 0u);
    // Obstruction is set after the start but before the first render call, so it holds from the
    // first rendered frame.
    M3D_set_3D_sample_obstruction(neighbour, c.neighbour.obstruction);
    ASSERT_NE(start(bright, 0.0f, 0.0f, 2.0f), 0u);
    const Render both = render(30);
    M3D_activate(0);
    ASSERT_EQ(M3D_activate(1), 0);
    ASSERT_NE(start(bright, 0.0f, 0.0f, 2.0f), 0u);
    const Render alone = render(30);
    for (uint32_t ch = 0; ch < 2; ++ch) {
        // The band reaches up to half the sample rate, the highest frequency the output can carry.
        const double expected = alone.bandEnergy(ch, audio::kHighBandHz, kRate / 2, 4800, 8192);
        ASSERT_GT(expected, 0.0);
        // Alone is divided by both, so a positive value means the neighbour took highs away. The
        // printed figure flips the sign and shows a loss as negative.
        const double lost = audio::decibels(expected / both.bandEnergy(ch, audio::kHighBandHz, kRate / 2, 4800, 8192));
        if (c.corrected) {
            // The absolute value also catches highs that came out too strong; the forced off
            // branch asks only for a loss beyond the tolerance.
            EXPECT_LT(std::fabs(lost), audio::kHighBandToleranceDb) << "channel " << ch;
        } else {
            EXPECT_GT(lost, audio::kHighBandToleranceDb) << "channel " << ch;
        }
        std::printf("%s%s, channel %u: above 8 kHz %+.2f dB against alone\n", c.neighbour.name,
                    c.corrected ? "" : " (forced off)", ch, -lost);
    }
}

INSTANTIATE_TEST_SUITE_P(Neighbours, ProviderNeighbour,
                         ::testing::Values(NeighbourRun{audio::kNeighbourCases[0], true},
                                           NeighbourRun{audio::kNeighbourCases[1], true},
                                           NeighbourRun{audio::kNeighbourCases[2], true},
                                           NeighbourRun{audio::kNeighbourCases[0], false},
                                           NeighbourRun{audio::kNeighbourCases[1], false}),
                         [](const ::testing::TestParamInfo<NeighbourRun>& i) {
                             std::string name;
                             // Drops whatever googletest would refuse in a test name. The cast
                             // matters because isalnum is undefined for negative char values.
                             for (const char* ch = i.param.neighbour.name; *ch; ++ch)
                                 if (std::isalnum(static_cast<unsigned char>(*ch))) name += *ch;
                             return name + (i.param.corrected ? "" : "ForcedOff");
                         });

// expectedFrames is frames * loops * 48000 / rate, where rate is playbackRate, or dataRate if that
// is 0. For 11025 frames played twice at 44100 Hz: 11025 * 2 * 48000 / 44100 = 24000.
struct LengthCase {
    uint32_t frames, dataRate, loops;
    int32_t playbackRate;  // 0 keeps the data's rate
    double expectedFrames;  // of output at 48 kHz
};

void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.frames << " frames at " << c.dataRate << " Hz, " << c.loops << " plays, rate "
        << c.playbackRate;
}

class ProviderLength : public ProviderRender, public ::testing::WithParamInterface<LengthCase> {};

// The sound lasts its data times the loop count, scaled by the playback rate,
// and its end is reported within one quantum of the data's end.
TEST_P(ProviderLength, DurationAndEndOfSample) {
    const LengthCase c = GetParam();
    const auto pcm = sine(500, c.frames, 0.5, c.dataRate);
    const ObjectHandle sample = M3D_allocate_3D_sample_handle();
    ASSERT_NE(sample, 0u);
    SampleDataInfo info = {1, pcm.data(), uint32_t(pcm.size() * 2), c.dataRate, 16, 1};
    ASSERT_NE(M3D_set_3D_sample_data(sample, &info), 0);
    M3D_set_3D_sample_volume(sample, kUnity);
    M3D_set_3D_sample_effects_level(sample, 0.0f);
    M3D_set_3D_sample_loop_count(sample, c.loops);
    if (c.playbackRate) M3D_set_3D_sample_playback_rate(sample, c.playbackRate);
    M3D_set_3D_position(sample, 0.0f, 0.0f, 2.0f);
    M3D_set_3D_EOS(sample, sample, onEndOfSample);
    M3D_start_3D_sample(sample);
    // The 20 extra quanta leave room after the expected end, so a sound that runs on or a late
    // report still falls inside the recording.
    const uint32_t quanta = uint32_t(c.expectedFrames / kQuantum) + 20;
    const Render r = render(quanta);
    EXPECT_NEAR(double(r.soundEnd(1e-3f)), c.expectedFrames, kQuantum / 4.0);
    // A looped sound also reports once, at the end of its last play, not after each one.
    ASSERT_EQ(gEos.clients.size(), 1u);
    EXPECT_EQ(gEos.clients[0], sample);
    // Quantum numbers start at 0, so quantum q ends at frame (q + 1) * kQuantum. A report in
    // quantum 24 counts as frame 25 * kQuantum.
    const double reportedEnd = (gEos.quanta[0] + 1.0) * kQuantum;
    EXPECT_NEAR(reportedEnd, c.expectedFrames, double(kQuantum));
    EXPECT_EQ(M3D_3D_sample_status(sample), 2u);  // Done
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderLength,
    ::testing::Values(LengthCase{12000, 48000, 1, 0, 12000.0},
                      LengthCase{4800, 48000, 3, 0, 14400.0},
                      LengthCase{7000, 48000, 2, 0, 14000.0},
                      LengthCase{11025, 22050, 1, 0, 24000.0},
                      LengthCase{11025, 22050, 1, 44100, 12000.0},
                      LengthCase{11025, 22050, 2, 44100, 24000.0}));

// The same entries give the same samples, run after run.
TEST_F(ProviderRender, SameCallsRenderTheSameSamples) {
    const auto pcm = sine(440, kRate / 3, 0.5);
    std::vector<float> runs[2];
    for (auto& run : runs) {
        // SetUp has already activated the engine. Restarting it in the first pass too gives both
        // runs the same starting point.
        M3D_activate(0);
        ASSERT_EQ(M3D_activate(1), 0);
        const ObjectHandle sample = start(pcm, 1.5f, 0.0f, 0.5f, kRate, 2);
        ASSERT_NE(sample, 0u);
        const Render first = render(25);
        // Moving and occluding the sample halfway brings parameter changes on a playing voice into
        // the comparison.
        M3D_set_3D_position(sample, -3.0f, 0.0f, 1.0f);
        M3D_set_3D_sample_occlusion(sample, 0.5f);
        const Render second = render(25);
        run = first.samples;
        run.insert(run.end(), second.samples.begin(), second.samples.end());
    }
    ASSERT_EQ(runs[0].size(), 50u * kQuantum * 2);
    // Compares bits, not values: even 0.0 against -0.0 would count as a difference.
    EXPECT_EQ(std::memcmp(runs[0].data(), runs[1].data(), runs[0].size() * sizeof(float)), 0);
}

// Without a device activation fails, and nothing can be allocated.
TEST(ProviderNoDevice, ActivationFailsAndNothingIsHandedOut) {
    // This test has no fixture, so it undoes the offline device that earlier tests enabled and
    // then names a driver SDL does not have.
    quendra_offline_disable();
    ASSERT_EQ(setenv("SDL_AUDIODRIVER", "no-such-driver", 1), 0);
    ASSERT_EQ(M3D_startup(), 0);
    EXPECT_EQ(M3D_activate(1), 8);
    EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
    // Deactivating after the failed activation gives the same code 8, while shutdown still
    // succeeds.
    EXPECT_EQ(M3D_activate(0), 8);
    EXPECT_EQ(M3D_shutdown(), 0);
    // The environment belongs to the process, so the bad driver name must not stay for later
    // tests.
    setenv("SDL_AUDIODRIVER", "disk", 1);
}

}  // namespace
}  // namespace quendra::test
