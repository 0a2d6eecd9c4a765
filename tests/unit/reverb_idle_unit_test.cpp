// Reverb idling against the locks: a wake comes on the engine's thread with
// the engine lock held (a host callback binding data), while a host thread
// sweeps. The sweep must never wait for that lock while it holds what the
// wake needs.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "fake/provider_fixture.h"
#include "provider/entries.h"
#include "reverb/idle.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

class ReverbIdleLocks : public fake::ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        previous_ = fs::current_path();
        std::random_device random;
        folder_ = fs::temp_directory_path() /
                  ("quendra-idle-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(folder_);
        fs::current_path(folder_);
        ASSERT_EQ(M3D_startup(), 0);
        setReverbIdling(true);
        ASSERT_EQ(M3D_activate(1), 0);
        setReverbIdling(false);
    }
    void TearDown() override {
        M3D_shutdown();
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        ProviderTest::TearDown();
    }
    fs::path previous_;
    fs::path folder_;
};

TEST_F(ReverbIdleLocks, AWakeUnderTheEngineLockNeverWaitsForASweepWaitingForThatLock) {
    ASSERT_EQ(restingReverbs(), kSlotCount);
    const ObjectHandle sample = M3D_allocate_3D_sample_handle();
    ASSERT_NE(sample, 0u);
    SampleSlot& slot = *slotFromHandle(sample);
    static const int16_t pcm[64] = {};
    const SampleDataInfo info = {1, pcm, sizeof pcm, 22050, 16, 1};

    constexpr int kSweeps = 20000;
    constexpr int kBindings = 400;
    std::atomic<bool> sweeping{true};
    std::thread sweeper([&] {
        for (int i = 0; i < kSweeps && sweeping.load(); ++i) sweepIdleReverbs();
    });
    int bound = 0;
    for (int i = 0; i < kBindings; ++i) {
        // As a host callback binding data from inside a notification would.
        platform::LockGuard hold(gEngine.engineLock);
        bound += M3D_set_3D_sample_data(sample, &info);
    }
    sweeping = false;
    sweeper.join();

    EXPECT_EQ(bound, kBindings);
    // The slot's reverb was woken for its voice and stays awake; no other woke.
    EXPECT_EQ(restingReverbs(), kSlotCount - 1);
    fake::VoiceState* submix = fake.voice(slot.submixVoice);
    ASSERT_NE(submix, nullptr);
    std::string lastEffectCall;
    for (const auto& call : fake.calls())
        if (call.object == fake.idOf(slot.submixVoice) &&
            (call.method == "EnableEffect" || call.method == "DisableEffect"))
            lastEffectCall = call.method;
    EXPECT_EQ(lastEffectCall, "EnableEffect");
}

}  // namespace
}  // namespace quendra
