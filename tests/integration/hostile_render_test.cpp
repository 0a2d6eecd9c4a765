// Every float and integer entry given what a buggy or hostile game may pass
// (finite, huge, tiny, negative, not a number, infinite), and the reverb
// volume of the settings file likewise, on the real engine rendered offline.
// FAudio takes what XAudio2 would refuse: a filter above its maximum frequency
// grows without bound and ends in NaN, and a NaN once in a voice or a reverb
// stays in the mix until the graph is rebuilt. So the render proves that no
// such value reached the engine: every sample finite throughout, the sound
// dying away once the game lets its samples go, and a clear sample played
// afterwards as loud as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/volumes.h"
#include "platform/posix/quendra_offline.h"
#include "core/entries.h"
#include "render_support.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

using volumes::kUnity;

constexpr int kTrials = 4;
constexpr int kCallsPerTrial = 150;
constexpr int kHostileSamples = 3;
constexpr uint32_t kPaddedCell = 1;  // the shortest reverb: tails die fast
constexpr uint32_t kQuietQuanta = 5;
constexpr uint32_t kMostQuantaToDieAway = 400;
// The lowest rate the engine runs at: 64 reverbs cost half as much there.
constexpr uint32_t kEngineRate = 24000;

const char* const kReverbVolumes[] = {"inf", "nan", "-1e39", "1e-45", "16777217", "-0.5", "1.0", "-inf"};

class Hostile {
public:
    explicit Hostile(uint32_t seed) : rng_(seed) {}

    uint32_t below(uint32_t n) { return n ? uint32_t(rng_() % n) : 0; }

    float anyFloat() {
        static const float kOdd[] = {NAN,      -NAN,     INFINITY, -INFINITY, FLT_MAX, -FLT_MAX, 1e30f,
                                     -1e30f,   3e38f,    1e-30f,   -1e-30f,   1e-40f,  -1e-45f,  0.0f,
                                     -0.0f,    -0.7f,    -1.0f,    -0.001f,   1.0f,    1.5f,     2.0f,
                                     16777216.0f, 1e7f,  -1e7f};
        switch (below(3)) {
            case 0: return kOdd[below(sizeof kOdd / sizeof kOdd[0])];
            case 1: return std::uniform_real_distribution<float>(-10.0f, 10.0f)(rng_);
            default: return std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng_);
        }
    }

    int32_t anyInt() {
        static const int32_t kOdd[] = {0, 1, -1, 2, INT_MIN, INT_MAX, INT_MIN + 1, 127, 128, -127,
                                       999, 1000, 22050, 48000, 96000, 200000, 200001, 1 << 30};
        if (below(2)) return kOdd[below(sizeof kOdd / sizeof kOdd[0])];
        return int32_t(rng_());
    }

    SampleVolume anyVolume() {
#if QUENDRA_OLDER_HOST
        return anyInt();
#else
        return anyFloat();
#endif
    }

private:
    std::mt19937 rng_;
};

class HostileRender : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings file is Vellacorde.ini in a current folder named System.
        char pattern[] = "/tmp/quendra-hostile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directory(root_ / "System");
        previous_ = fs::current_path();
        fs::current_path(root_ / "System");
        ASSERT_EQ(quendra_offline_enable(kEngineRate, 2), 0);
        ASSERT_EQ(M3D_startup(), 0);
    }
    void TearDown() override {
        M3D_activate(0);
        M3D_shutdown();
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Renders `quanta` quanta; false at the first sample that is not finite.
    bool render(uint32_t quanta, Render* out = nullptr, float* peak = nullptr) {
        const uint32_t frames = quendra_offline_quantum_frames();
        std::vector<float> block(size_t(frames) * 2);
        for (uint32_t q = 0; q < quanta; ++q) {
            if (frames == 0 || quendra_offline_render(block.data(), frames) != frames) return false;
            for (float v : block) {
                if (!std::isfinite(v)) return false;
                if (peak && std::fabs(v) > *peak) *peak = std::fabs(v);
            }
            if (out) out->samples.insert(out->samples.end(), block.begin(), block.end());
            ++rendered_;
        }
        return true;
    }

    // Renders until the sound has died away: a NaN never does, and neither
    // does a filter growing without bound.
    bool dieAway() {
        uint32_t quiet = 0;
        for (uint32_t q = 0; q < kMostQuantaToDieAway && quiet < kQuietQuanta; ++q) {
            float peak = 0.0f;
            if (!render(1, nullptr, &peak)) return false;
            quiet = peak < 1e-6f ? quiet + 1 : 0;
        }
        return quiet == kQuietQuanta;
    }

    // A 1 kHz tone two metres ahead, dry, played once; its level over its
    // steady part.
    double clearLevel() {
        const ObjectHandle h = M3D_allocate_3D_sample_handle();
        if (!h) return -1.0;
        const SampleDataInfo info = {1, clear_.data(), uint32_t(clear_.size() * 2), kRate, 16, 1};
        if (!M3D_set_3D_sample_data(h, &info)) return -1.0;
        M3D_set_3D_sample_volume(h, kUnity);
        M3D_set_3D_sample_effects_level(h, 0.0f);
        M3D_set_3D_sample_loop_count(h, 1);
        M3D_set_3D_position(h, 0.0f, 0.0f, 2.0f);
        M3D_start_3D_sample(h);
        Render r;
        const bool finite = render(25, &r);
        M3D_release_3D_sample_handle(h);
        const uint32_t frames = quendra_offline_quantum_frames();
        return finite ? r.rms(0, 5 * frames, 20 * frames) : -1.0;
    }

    void resetListener() {
        const ObjectHandle listener = M3D_3D_open_listener();
        M3D_set_3D_position(listener, 0.0f, 0.0f, 0.0f);
        M3D_set_3D_velocity_vector(listener, 0.0f, 0.0f, 0.0f);
        M3D_set_3D_orientation(listener, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    }

    fs::path root_, previous_;
    uint64_t rendered_ = 0;
    const std::vector<int16_t> clear_ = sine(1000, kRate / 4, 0.5);
};

// One random call of an entry, on a hostile sample or the listener.
void hostileCall(Hostile& h, ObjectHandle sample, const std::vector<std::vector<int16_t>>& sounds) {
    const ObjectHandle listener = M3D_3D_open_listener();
    const ObjectHandle object = h.below(4) == 0 ? listener : sample;
    switch (h.below(22)) {
        case 0: M3D_set_3D_sample_volume(sample, h.anyVolume()); break;
        case 1: M3D_set_3D_sample_playback_rate(sample, h.anyInt()); break;
        case 2: M3D_set_3D_sample_offset(sample, uint32_t(h.below(2) ? h.anyInt() : int32_t(h.below(9000)))); break;
        case 3: M3D_set_3D_sample_loop_count(sample, uint32_t(h.anyInt())); break;
        case 4: M3D_set_3D_sample_loop_block(sample, h.anyInt(), h.anyInt()); break;
        case 5: M3D_set_3D_sample_distances(sample, h.anyFloat(), h.anyFloat()); break;
        case 6: M3D_set_3D_sample_cone(sample, h.anyFloat(), h.anyFloat(), h.anyInt()); break;
        case 7: M3D_set_3D_sample_obstruction(sample, h.anyFloat()); break;
        case 8: M3D_set_3D_sample_occlusion(sample, h.anyFloat()); break;
        case 9: M3D_set_3D_sample_effects_level(sample, h.anyFloat()); break;
        case 10: M3D_set_3D_position(object, h.anyFloat(), h.anyFloat(), h.anyFloat()); break;
        case 11: M3D_set_3D_velocity(object, h.anyFloat(), h.anyFloat(), h.anyFloat(), h.anyFloat()); break;
        case 12: M3D_set_3D_velocity_vector(object, h.anyFloat(), h.anyFloat(), h.anyFloat()); break;
        case 13:
            M3D_set_3D_orientation(object, h.anyFloat(), h.anyFloat(), h.anyFloat(), h.anyFloat(), h.anyFloat(),
                                   h.anyFloat());
            break;
        case 14: M3D_3D_update_position(object, h.anyFloat()); break;
        case 15: M3D_set_3D_room_type(h.anyInt()); break;
        case 16: M3D_set_3D_speaker_type(h.anyInt()); break;
        case 17: {
            const std::vector<int16_t>& pcm = sounds[h.below(uint32_t(sounds.size()))];
            const uint32_t bytes = uint32_t(pcm.size() * 2);
            const uint32_t rate = h.below(3) ? uint32_t(h.anyInt()) : kRate;
            SampleDataInfo info = {1, pcm.data(), h.below(4) ? bytes : h.below(bytes + 1), rate, 16, 1};
            if (h.below(8) == 0) info.format = h.anyInt();
            if (h.below(8) == 0) info.channels = h.anyInt();
            M3D_set_3D_sample_data(sample, &info);
            break;
        }
        case 18: M3D_start_3D_sample(sample); break;
        case 19: M3D_resume_3D_sample(sample); break;
        case 20: M3D_stop_3D_sample(sample); break;
        default: M3D_3D_auto_update_position(object, h.anyInt()); break;
    }
}

// A sample that plays, endlessly, from the start of a sound: the hostile
// values act on something the engine is mixing.
void playAgain(ObjectHandle s, const std::vector<int16_t>& pcm) {
    const SampleDataInfo info = {1, pcm.data(), uint32_t(pcm.size() * 2), kRate, 16, 1};
    M3D_set_3D_sample_data(s, &info);
    M3D_set_3D_sample_loop_count(s, 0);
    M3D_start_3D_sample(s);
}

TEST_F(HostileRender, NoValueOfAnyEntryPoisonsTheMix) {
    // Low tones: a hostile sample plays at any rate and level.
    const std::vector<std::vector<int16_t>> sounds = {sine(220, 2400, 0.5), sine(330, 480, 0.5),
                                                      sine(110, 1, 0.5)};
    for (int trial = 0; trial < kTrials; ++trial) {
        Hostile h(uint32_t(1000 + trial));
        const char* reverbVolume = kReverbVolumes[trial % (sizeof kReverbVolumes / sizeof *kReverbVolumes)];
        SCOPED_TRACE("trial " + std::to_string(trial) + ", ReverbVolume=" + reverbVolume);
        std::ofstream("Vellacorde.ini") << "[PARAMETERS]\nReverbVolume=" << reverbVolume << "\n";
        ASSERT_EQ(M3D_activate(1), 0);
        M3D_set_3D_room_type(kPaddedCell);
        resetListener();
        const double before = clearLevel();
        ASSERT_GT(before, 0.05);
        ASSERT_TRUE(dieAway());

        std::vector<ObjectHandle> samples;
        for (int i = 0; i < kHostileSamples; ++i) {
            const ObjectHandle s = M3D_allocate_3D_sample_handle();
            ASSERT_NE(s, 0u);
            M3D_set_3D_sample_volume(s, kUnity);
            M3D_set_3D_position(s, 0.0f, 0.0f, 2.0f);
            playAgain(s, sounds[0]);
            samples.push_back(s);
        }
        for (int call = 0; call < kCallsPerTrial; ++call) {
            const ObjectHandle s = samples[h.below(kHostileSamples)];
            hostileCall(h, s, sounds);
            // Now and then the game plays it again, with whatever it has set.
            if (h.below(6) == 0) playAgain(s, sounds[h.below(2)]);
            // A bad value left in the engine shows in the next pass, or soon after.
            ASSERT_TRUE(render(1)) << "not finite after call " << call;
        }

        // The game moves on: a small room, its samples let go, the listener
        // back in place.
        M3D_set_3D_room_type(kPaddedCell);
        for (ObjectHandle s : samples) M3D_release_3D_sample_handle(s);
        resetListener();
        ASSERT_TRUE(dieAway()) << "the mix did not die away";
        const double after = clearLevel();
        EXPECT_NEAR(after, before, 0.01 * before);
        ASSERT_EQ(M3D_activate(0), 0);
    }
    std::printf("hostile render: %d trials, %d calls, %llu quanta rendered\n", kTrials, kTrials * kCallsPerTrial,
                static_cast<unsigned long long>(rendered_));
}

}  // namespace
}  // namespace quendra::test
