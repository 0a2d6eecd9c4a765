// Where a sound is and what stands in its way, through the provider's entries
// on the real engine, rendered offline and measured: cone, distance,
// obstruction, and the reverb send with its room, effects level and the
// settings file's reverb volume.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/volumes.h"
#include "platform/posix/quendra_offline.h"
#include "core/entries.h"
#include "render_support.h"

namespace quendra::test {
namespace {

#if QUENDRA_OLDER_HOST
// The scale of the cone's outer volume depends on the host: full is 127 for the older one and 1
// otherwise.
constexpr int32_t kConeFull = 127;
#else
constexpr int32_t kConeFull = 1;
#endif
using volumes::kUnity;

constexpr int32_t kGeneric = 0;
constexpr int32_t kConcertHall = 7;
constexpr int32_t kCave = 8;
constexpr uint32_t kEndless = 0;

// Both channels together.
double level(const Render& r, size_t begin, size_t end) {
    // Adds the power of the channels: 0.3 and 0.4 give 0.5. A sound off to one side is thus
    // measured as a whole.
    return std::hypot(r.rms(0, begin, end), r.rms(1, begin, end));
}

// For amplitude ratios, hence the factor 20: 0.5 gives about -6 dB. A ratio of 0 gives minus
// infinity.
double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// Puts the measured value into googletest's XML or JSON report. It has no influence on whether the
// test passes.
void record(const std::string& key, double value) {
    ::testing::Test::RecordProperty(key, std::to_string(value));
}

class ProviderSpace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(quendra_offline_enable(kRate, 2), 0);
        ASSERT_EQ(M3D_startup(), 0);
        ASSERT_EQ(M3D_activate(1), 0);
    }
    void TearDown() override {
        M3D_set_3D_room_type(kGeneric);  // the room type outlives the engine
        EXPECT_EQ(M3D_activate(0), 0);
        EXPECT_EQ(M3D_shutdown(), 0);
    }

    // Returns 0 if no handle is given out or the data is refused. By default the sound plays once
    // and dry; tests that change a playing sample pass kEndless so that it cannot run out between
    // measurements.
    ObjectHandle start(const std::vector<int16_t>& pcm, float x, float y, float z,
                       uint32_t loops = 1, float effectsLevel = 0.0f) {
        const ObjectHandle sample = M3D_allocate_3D_sample_handle();
        if (!sample) return 0;
        SampleDataInfo info = {1, pcm.data(), uint32_t(pcm.size() * 2), kRate, 16, 1};
        if (!M3D_set_3D_sample_data(sample, &info)) return 0;
        M3D_set_3D_sample_volume(sample, kUnity);
        M3D_set_3D_sample_effects_level(sample, effectsLevel);
        M3D_set_3D_sample_loop_count(sample, loops);
        M3D_set_3D_position(sample, x, y, z);
        M3D_start_3D_sample(sample);
        return sample;
    }

    // Each call carries on from where the previous one stopped. It ends early, with a shorter
    // result, if the engine delivers less than a whole quantum.
    static Render render(uint32_t quanta) {
        Render r;
        r.channels = 2;
        std::vector<float> quantum(size_t(kQuantum) * 2);
        for (uint32_t q = 0; q < quanta; ++q) {
            if (quendra_offline_render(quantum.data(), kQuantum) != kQuantum) break;
            r.samples.insert(r.samples.end(), quantum.begin(), quantum.end());
        }
        return r;
    }

    // Level of what plays after a change, past the quantum in which it lands.
    static double settledLevel(uint32_t quanta = 8) {
        // With the default of 8 quanta the first two are skipped and six are measured. quanta must
        // be above 2, or nothing is left to measure.
        const Render r = render(quanta);
        return level(r, 2 * kQuantum, r.frames());
    }
};

// ---- Cone ----------------------------------------------------------------

struct ConeCase {
    const char* name;
    float degreesOffListener;  // between the sample's face and the way to the listener
    // In the host's own scale, so full is kConeFull and not a fixed number.
    int32_t outerVolume;
    double expectedRatio;  // to the level facing the listener
};

void PrintTo(const ConeCase& c, std::ostream* os) { *os << c.name; }

class ProviderCone : public ProviderSpace, public ::testing::WithParamInterface<ConeCase> {};

// Inner 60 and outer 120 degrees are whole angles: within 30 degrees of its
// face a sample is at full level, beyond 60 at the outer volume.
TEST_P(ProviderCone, LevelFollowsWhereTheSampleFaces) {
    const ConeCase c = GetParam();
    const auto pcm = sine(1000, kRate / 2);
    const ObjectHandle sample = start(pcm, 0.0f, 0.0f, 2.0f, kEndless);
    ASSERT_NE(sample, 0u);
    M3D_set_3D_sample_cone(sample, 60.0f, 120.0f, c.outerVolume);
    // The sample sits at z = 2 and the listener at the origin, so a front of (0, 0, -1) looks
    // straight at the listener. The last three values are the up vector.
    M3D_set_3D_orientation(sample, 0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f);
    const double facing = settledLevel();
    ASSERT_GT(facing, 0.05);

    const double angle = c.degreesOffListener * M_PI / 180.0;
    // Turns the face in the horizontal plane, away from (0, 0, -1): 90 degrees gives (1, 0, 0) and
    // 180 gives (0, 0, 1), straight away from the listener.
    M3D_set_3D_orientation(sample, float(std::sin(angle)), 0.0f, float(-std::cos(angle)), 0.0f,
                           1.0f, 0.0f);
    const double ratio = settledLevel() / facing;
    record("ratio", ratio);
    // The relative tolerance below would shrink to nothing for an expected 0, so silence gets a
    // fixed limit of -40 dB.
    if (c.expectedRatio == 0.0)
        EXPECT_LT(ratio, 0.01);
    else
        EXPECT_NEAR(ratio, c.expectedRatio, 0.05 * c.expectedRatio);
}

// 20 degrees lies inside the 30 degree half angle, 90 and 180 lie beyond 60. The last case faces
// away too, but a full outer volume must make the cone inaudible.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderCone,
    ::testing::Values(ConeCase{"InsideTheInnerCone", 20.0f, 0, 1.0},
                      ConeCase{"AtRightAngles", 90.0f, 0, 0.0},
                      ConeCase{"FacingAway", 180.0f, 0, 0.0},
                      ConeCase{"FacingAwayWithFullOuterVolume", 180.0f, kConeFull, 1.0}),
    [](const ::testing::TestParamInfo<ConeCase>& i) { return std::string(i.param.name); });

// ---- Distance ------------------------------------------------------------

struct DistanceCase {
    const char* name;
    float timesMinDistance;
    // The tolerance is absolute, not a share of the ratio: 0.25 with 0.03 accepts 0.22 to 0.28.
    double expectedRatio, tolerance;  // to the level at the minimum distance
};

void PrintTo(const DistanceCase& c, std::ostream* os) { *os << c.name; }

class ProviderDistance : public ProviderSpace, public ::testing::WithParamInterface<DistanceCase> {};

// X3DAudio's default curve: full level up to the minimum distance, then the
// amplitude falls as minimum / distance (intensity as its square).
TEST_P(ProviderDistance, LevelFallsBeyondTheMinimumDistance) {
    const DistanceCase c = GetParam();
    constexpr float kMinimum = 2.0f;
    // Low, so the distance low-pass hardly touches it.
    const auto pcm = sine(400, kRate / 2);
    // Starts exactly at the minimum distance, where the level is still full, which makes it the
    // reference for the ratio.
    const ObjectHandle sample = start(pcm, 0.0f, 0.0f, kMinimum, kEndless);
    ASSERT_NE(sample, 0u);
    // The minimum distance is the second argument. The first, 100, is far beyond the farthest
    // position used here, 2 * 4 = 8.
    M3D_set_3D_sample_distances(sample, 100.0f, kMinimum);
    const double atMinimum = settledLevel();
    ASSERT_GT(atMinimum, 0.1);

    M3D_set_3D_position(sample, 0.0f, 0.0f, kMinimum * c.timesMinDistance);
    const double ratio = settledLevel() / atMinimum;
    record("ratio_db", decibels(ratio));
    EXPECT_NEAR(ratio, c.expectedRatio, c.tolerance);
}

// Beyond the minimum of 2 the ratio is 2 / distance: 2 / 4 = 0.5 and 2 / 8 = 0.25. At distance 1
// that would give 2, but the curve stays at full level.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderDistance,
    ::testing::Values(DistanceCase{"HalfTheMinimum", 0.5f, 1.0, 0.02},
                      DistanceCase{"TwiceTheMinimum", 2.0f, 0.5, 0.05},
                      DistanceCase{"FourTimesTheMinimum", 4.0f, 0.25, 0.03}),
    [](const ::testing::TestParamInfo<DistanceCase>& i) { return std::string(i.param.name); });

// ---- Obstruction ---------------------------------------------------------

struct ObstructionCase {
    const char* name;
    float obstruction;
    double expectedRatio;  // to the level without obstruction
};

void PrintTo(const ObstructionCase& c, std::ostream* os) { *os << c.name; }

class ProviderObstruction : public ProviderSpace,
                            public ::testing::WithParamInterface<ObstructionCase> {};

// Within 0 to 1 the expected level is 1 - obstruction, so 0.25 leaves 0.75. The sound is endless
// and is compared with itself before the change.
TEST_P(ProviderObstruction, ObstructionScalesTheLevel) {
    const ObstructionCase c = GetParam();
    const auto pcm = sine(1000, kRate / 2);
    const ObjectHandle sample = start(pcm, 1.0f, 0.0f, 2.0f, kEndless);
    ASSERT_NE(sample, 0u);
    const double open = settledLevel();
    ASSERT_GT(open, 0.05);

    M3D_set_3D_sample_obstruction(sample, c.obstruction);
    const double ratio = settledLevel() / open;
    record("ratio", ratio);
    if (c.expectedRatio == 0.0)
        EXPECT_LT(ratio, 1e-3);
    else
        EXPECT_NEAR(ratio, c.expectedRatio, 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderObstruction,
    ::testing::Values(ObstructionCase{"Quarter", 0.25f, 0.75},
                      ObstructionCase{"Half", 0.5f, 0.5},
                      ObstructionCase{"Full", 1.0f, 0.0},
                      ObstructionCase{"AboveOne", 1.5f, 1.0}),
    [](const ::testing::TestParamInfo<ObstructionCase>& i) { return std::string(i.param.name); });

// ---- Reverb tail ---------------------------------------------------------

constexpr uint32_t kBurstFrames = kRate / 5;
// 100 to 400 ms after the dry sound stops.
constexpr size_t kTailBegin = kBurstFrames + kRate / 10;
// At 48 kHz the burst fills frames 0 to 9600, and the tail is measured from 14400 to 28800.
constexpr size_t kTailEnd = kBurstFrames + 2 * kRate / 5;
// The division rounds down; the extra quantum makes sure that the recording reaches kTailEnd.
constexpr uint32_t kTailQuanta = uint32_t(kTailEnd / kQuantum) + 1;

struct Burst {
    double dry;   // while it sounds
    double tail;  // after it stopped
};

Burst measureBurst(const Render& r) {
    // The dry window skips the first quantum, where the sound sets in, and stops with the burst.
    // With the reverb send open it contains reverb as well.
    return {level(r, kQuantum, kBurstFrames), level(r, kTailBegin, kTailEnd)};
}

struct RoomCase {
    const char* name;
    int32_t room;
    float effectsLevel;
    bool ringing;
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class ProviderRoom : public ProviderSpace, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(ProviderRoom, ReverbRingsOnOnlyWithEffects) {
    const RoomCase c = GetParam();
    // Set before the sound starts, so the whole burst is played into the chosen room.
    M3D_set_3D_room_type(c.room);
    const auto pcm = sine(1000, kBurstFrames);
    // Played once, so the dry sound ends at kBurstFrames and only reverb can fill the tail window.
    ASSERT_NE(start(pcm, 1.0f, 0.0f, 2.0f, 1, c.effectsLevel), 0u);
    const Burst b = measureBurst(render(kTailQuanta));
    ASSERT_GT(b.dry, 0.05);
    const double tail = b.tail / b.dry;
    record("tail_db", decibels(tail));
    // The two limits lie 30 dB apart; a tail between them fails whichever outcome was expected.
    if (c.ringing)
        EXPECT_GT(tail, 0.03);  // -30 dB
    else
        EXPECT_LT(tail, 1e-3);  // -60 dB
}

// Each room appears wet and dry, which shows that a room alone does not ring without an effects
// level.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderRoom,
    ::testing::Values(RoomCase{"CaveWet", kCave, 1.0f, true},
                      RoomCase{"CaveDry", kCave, 0.0f, false},
                      RoomCase{"ConcertHallWet", kConcertHall, 1.0f, true},
                      RoomCase{"ConcertHallDry", kConcertHall, 0.0f, false}),
    [](const ::testing::TestParamInfo<RoomCase>& i) { return std::string(i.param.name); });

// ---- Reverb volume from the settings file ---------------------------------

// A directory with a System folder, current while the test runs: activation
// reads System/Vellacorde.ini below it.
class SettingsDirectory {
public:
    // ASSERT macros cannot be used in a constructor, so failures end up in ok_, which the test has
    // to check.
    SettingsDirectory() {
        char here[4096];
        // If the current directory cannot be read, previous_ stays empty and the destructor does
        // not try to go back.
        if (getcwd(here, sizeof here)) previous_ = here;
        char pattern[] = "/tmp/quendra-space-XXXXXX";
        if (!mkdtemp(pattern)) return;
        path_ = pattern;
        ok_ = mkdir((path_ + "/System").c_str(), 0700) == 0 && chdir(path_.c_str()) == 0;
    }
    // Works from the inside out, since rmdir takes only empty directories: the file, then System,
    // then the directory itself once the process has left it.
    ~SettingsDirectory() {
        std::remove((path_ + "/System/Vellacorde.ini").c_str());
        rmdir((path_ + "/System").c_str());
        if (!previous_.empty()) chdir(previous_.c_str());
        rmdir(path_.c_str());
    }
    [[nodiscard]] bool ok() const { return ok_; }
    bool writeReverbVolume(const char* value) const {
        // Mode "w" empties an existing file, so each call replaces the value written before.
        FILE* file = std::fopen((path_ + "/System/Vellacorde.ini").c_str(), "w");
        if (!file) return false;
        std::fprintf(file, "[PARAMETERS]\nReverbVolume=%s\n", value);
        // Output is buffered, so a failed write may show only when the file is closed.
        return std::fclose(file) == 0;
    }

private:
    std::string previous_, path_;
    bool ok_ = false;
};

// The settings file's reverb volume scales every reverb send and leaves the
// direct path alone.
TEST_F(ProviderSpace, ReverbVolumeScalesTheTailAndKeepsTheDrySound) {
    SettingsDirectory directory;
    ASSERT_TRUE(directory.ok());
    const auto pcm = sine(1000, kBurstFrames);
    // Renders one burst on a freshly activated engine. The lambda returns a value, which rules out
    // ASSERT macros inside it; EXPECT marks the failure and goes on.
    auto burst = [&](const char* reverbVolume, float effectsLevel) {
        EXPECT_TRUE(directory.writeReverbVolume(reverbVolume));
        // Activation reads the settings file, so a new volume takes effect only after the engine
        // is restarted, with the file already written.
        M3D_activate(0);
        EXPECT_EQ(M3D_activate(1), 0);
        M3D_set_3D_room_type(kCave);
        EXPECT_NE(start(pcm, 1.0f, 0.0f, 2.0f, 1, effectsLevel), 0u);
        return measureBurst(render(kTailQuanta));
    };
    // The four bursts differ only in reverb volume and effects level. This one has no effects
    // level and gives the dry reference for the others.
    const Burst direct = burst("1.0", 0.0f);
    const Burst full = burst("1.0", 1.0f);
    const Burst half = burst("0.5", 1.0f);
    const Burst none = burst("0", 1.0f);
    ASSERT_GT(direct.dry, 0.05);
    // Makes sure there is a clear tail before the next ratio divides by it.
    ASSERT_GT(full.tail, 0.03 * direct.dry);
    // Recorded ahead of the expectations, so the report holds the figures even when one of them
    // fails.
    record("tail_full_db", decibels(full.tail / direct.dry));
    record("tail_half_to_full_db", decibels(half.tail / full.tail));
    record("tail_none_db", decibels(none.tail / direct.dry));
    record("dry_none_to_direct_db", decibels(none.dry / direct.dry));

    // Half the volume has to give half the tail amplitude, about -6 dB.
    EXPECT_NEAR(half.tail / full.tail, 0.5, 0.05);
    EXPECT_LT(none.tail, 1e-3 * direct.dry);
    // Compares the burst with reverb volume 0, not the full one, whose dry window would also
    // contain reverb.
    EXPECT_NEAR(none.dry / direct.dry, 1.0, 0.01);
}

}  // namespace
}  // namespace quendra::test
