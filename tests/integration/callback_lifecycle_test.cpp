// A game that shuts the provider down, or deactivates it, from inside an
// end-of-sample callback, on the real engine rendered offline: the callback
// runs inside the engine's pass, as it does on the engine's own thread, where
// no voice can be destroyed. The sound must end there all the same, nothing
// more may be reported, and the next start must find a fresh pool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/volumes.h"
#include "core/state.h"
#include "platform/posix/quendra_offline.h"
#include "core/entries.h"
#include "render_support.h"

namespace quendra::test {
namespace {

namespace fs = std::filesystem;

using volumes::kUnity;

enum class Call { Shutdown, Deactivate };

int32_t gResultInCallback = -1;
std::vector<HostValue> gEnds;
Call gCall = Call::Shutdown;

void QAPI endTheProvider(HostValue client) {
    gEnds.push_back(client);
    gResultInCallback = gCall == Call::Shutdown ? M3D_shutdown() : M3D_activate(0);
}
void QAPI noteEnd(HostValue client) { gEnds.push_back(client); }

class CallbackLifecycle : public ::testing::TestWithParam<Call> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quendra-callback-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(root_);
        gEnds.clear();
        gResultInCallback = -1;
        gCall = GetParam();
        ASSERT_EQ(quendra_offline_enable(kRate, 2), 0);
        ASSERT_EQ(M3D_startup(), 0);
        ASSERT_EQ(M3D_activate(1), 0);
    }
    void TearDown() override {
        M3D_activate(0);
        while (M3D_shutdown() == 0) {
        }
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    ObjectHandle play(const std::vector<int16_t>& pcm, float x, uint32_t loops, EosCallback eos, HostValue client) {
        const ObjectHandle s = M3D_allocate_3D_sample_handle();
        if (!s) return 0;
        const SampleDataInfo info = {1, pcm.data(), uint32_t(pcm.size() * 2), kRate, 16, 1};
        if (!M3D_set_3D_sample_data(s, &info)) return 0;
        M3D_set_3D_sample_volume(s, kUnity);
        M3D_set_3D_sample_effects_level(s, 0.0f);
        M3D_set_3D_sample_loop_count(s, loops);
        M3D_set_3D_position(s, x, 0.0f, 2.0f);
        M3D_set_3D_EOS(client, s, eos);
        M3D_start_3D_sample(s);
        return s;
    }

    Render render(uint32_t quanta) {
        Render r;
        std::vector<float> block(size_t(kQuantum) * 2);
        for (uint32_t q = 0; q < quanta; ++q) {
            if (quendra_offline_render(block.data(), kQuantum) != kQuantum) break;
            r.samples.insert(r.samples.end(), block.begin(), block.end());
        }
        return r;
    }

    fs::path root_, previous_;
};

TEST_P(CallbackLifecycle, TheSoundEndsNothingMoreIsReportedAndTheNextStartIsFresh) {
    const auto endless = sine(440, kRate / 10, 0.3);
    const auto shortOne = sine(660, kRate / 10, 0.3);   // ends after 10 quanta
    const auto longOne = sine(880, kRate / 2, 0.3);     // would end after 50
    ASSERT_NE(play(endless, -1.0f, 0, noteEnd, 1), 0u);
    ASSERT_NE(play(endless, 1.0f, 0, noteEnd, 2), 0u);
    ASSERT_NE(play(shortOne, 0.0f, 1, endTheProvider, 3), 0u);
    ASSERT_NE(play(longOne, 0.5f, 1, noteEnd, 4), 0u);
    const Render before = render(9);
    ASSERT_GT(before.rms(0, 0, before.frames()), 0.05);
    ASSERT_TRUE(gEnds.empty());

    const Render after = render(80);
    EXPECT_EQ(gResultInCallback, 0);
    EXPECT_EQ(gEnds, std::vector<HostValue>{3});
    // Within a quantum or two of the end, and then silent: every voice stopped.
    const size_t from = 4 * kQuantum;
    EXPECT_LT(after.rms(0, from, after.frames()), 1e-4);
    EXPECT_LT(after.rms(1, from, after.frames()), 1e-4);
    // The engine itself waits for this thread to tear it down.
    EXPECT_NE(gEngine.xaudio2, nullptr);

    // The next call on this thread finishes the teardown.
    if (GetParam() == Call::Shutdown)
        EXPECT_EQ(M3D_startup(), 0);
    else
        EXPECT_EQ(M3D_active_3D_sample_count(), 0);
    EXPECT_EQ(gEngine.xaudio2, nullptr);
    ASSERT_EQ(M3D_activate(1), 0);
    EXPECT_EQ(M3D_active_3D_sample_count(), 0);
    const ObjectHandle fresh = play(shortOne, 0.0f, 1, noteEnd, 5);
    ASSERT_NE(fresh, 0u);
    EXPECT_EQ(fresh, handleOf(&gEngine.slots[0]));
    const Render again = render(20);
    EXPECT_GT(again.rms(0, 0, 9 * kQuantum), 0.05);
    EXPECT_EQ(gEnds, (std::vector<HostValue>{3, 5}));
    EXPECT_EQ(M3D_activate(0), 0);
    EXPECT_EQ(M3D_shutdown(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, CallbackLifecycle, ::testing::Values(Call::Shutdown, Call::Deactivate),
                         [](const ::testing::TestParamInfo<Call>& i) {
                             return i.param == Call::Shutdown ? "Shutdown" : "Deactivation";
                         });

}  // namespace
}  // namespace quendra::test
