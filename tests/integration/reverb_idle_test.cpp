// Reverb idling on the real engine: the same calls give the same output with
// the switch off and on, through a reverb that rests and wakes again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/posix/quendra_offline.h"
#include "provider/entries.h"
#include "reverb/idle.h"
#include "render_support.h"

namespace quendra::test {
namespace {

#if QUENDRA_OLDER_HOST
constexpr SampleVolume kUnity = 127;
#else
constexpr SampleVolume kUnity = 1.0f;
#endif
constexpr int32_t kHangar = 10;

std::vector<int16_t> burst() {
    std::vector<int16_t> pcm = sine(700.0, kRate / 5, 0.6);
    for (size_t i = 0; i < pcm.size(); i += 3) pcm[i] = int16_t(-pcm[i]);
    return pcm;
}

struct SceneRun {
    Render output;
    int restingAfterSilence = -1;
    int restingAfterWaking = -1;
};

ObjectHandle play(const std::vector<int16_t>& pcm) {
    const ObjectHandle sample = M3D_allocate_3D_sample_handle();
    SampleDataInfo info = {1, pcm.data(), uint32_t(pcm.size() * 2), kRate, 16, 1};
    if (!sample || !M3D_set_3D_sample_data(sample, &info)) return 0;
    M3D_set_3D_sample_volume(sample, kUnity);
    M3D_set_3D_sample_effects_level(sample, 1.0f);
    M3D_set_3D_position(sample, 2.0f, 0.0f, 1.0f);
    M3D_start_3D_sample(sample);
    return sample;
}

void renderSeconds(Render& out, double seconds) {
    const uint32_t quanta = uint32_t(seconds * kRate / kQuantum);
    std::vector<float> block(kQuantum * 2);
    for (uint32_t q = 0; q < quanta; ++q) {
        // A steady caller, as a host's tick would be; without idling it does nothing.
        sweepIdleReverbs();
        ASSERT_EQ(quendra_offline_render(block.data(), kQuantum), kQuantum);
        out.samples.insert(out.samples.end(), block.begin(), block.end());
    }
}

// A burst in a hangar, ended, a silence long enough for the tail to die,
// then the same slot bound and played again.
SceneRun scene(bool idling) {
    SceneRun run;
    setReverbIdling(idling);
    EXPECT_EQ(quendra_offline_enable(kRate, 2), 0);
    EXPECT_EQ(M3D_startup(), 0);
    EXPECT_EQ(M3D_activate(1), 0);
    setReverbIdling(false);
    const std::vector<int16_t> pcm = burst();
    const ObjectHandle first = play(pcm);
    EXPECT_NE(first, 0u);
    M3D_set_3D_room_type(kHangar);
    renderSeconds(run.output, 1.0);
    M3D_end_3D_sample(first);
    const double silence = double(reverbTailPasses()) / 100.0 + 1.0;
    renderSeconds(run.output, silence);
    run.restingAfterSilence = restingReverbs();
    M3D_release_3D_sample_handle(first);
    const ObjectHandle again = play(pcm);
    EXPECT_EQ(again, first);
    run.restingAfterWaking = restingReverbs();
    renderSeconds(run.output, 4.0);
    EXPECT_EQ(M3D_activate(0), 0);
    EXPECT_EQ(M3D_shutdown(), 0);
    quendra_offline_disable();
    return run;
}

TEST(ReverbIdling, OutputIsTheSameWithTheReverbRestingAndWakingAgain) {
    const SceneRun exact = scene(false);
    const SceneRun idle = scene(true);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(exact.restingAfterSilence, 0);
    // Every reverb rests after the silence, and the slot's wakes for its new voice.
    EXPECT_EQ(idle.restingAfterSilence, kSlotCount);
    EXPECT_EQ(idle.restingAfterWaking, kSlotCount - 1);
    ASSERT_EQ(exact.output.samples.size(), idle.output.samples.size());

    double peak = 0.0;
    double largest = 0.0;
    size_t differing = 0;
    for (size_t i = 0; i < exact.output.samples.size(); ++i) {
        peak = std::fmax(peak, std::fabs(exact.output.samples[i]));
        const double difference = std::fabs(double(exact.output.samples[i]) - idle.output.samples[i]);
        largest = std::fmax(largest, difference);
        differing += difference != 0.0;
    }
    std::printf("peak %.4f, largest difference %.3g, samples differing %zu of %zu\n", peak, largest, differing,
                exact.output.samples.size());
    // Both plays are heard, the second through the woken reverb.
    const size_t secondStart = size_t((1.0 + double(reverbTailPasses()) / 100.0 + 1.0) * kRate);
    EXPECT_GT(exact.output.rms(0, 0, kRate / 5), 0.01);
    EXPECT_GT(exact.output.rms(0, secondStart + kRate / 2, secondStart + kRate), 1e-4);
    EXPECT_GT(idle.output.rms(0, secondStart + kRate / 2, secondStart + kRate), 1e-4);
    // Below -120 dB of full scale anywhere.
    EXPECT_LE(largest, 1e-6);
}

}  // namespace
}  // namespace quendra::test
