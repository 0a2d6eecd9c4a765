// The per-call paths that the other allocation tests leave out: the listener
// through the entries, the reverb's setters, status and callback entries,
// ending a sample from a host thread and from inside its end notification.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "fake/alloc_counter.h"
#include "fake/provider_fixture.h"
#include "core/entries.h"
#include "core/log.h"
#include "core/voices.h"
#include "platform/null/null_engine.h"
#include "spatial/positioning.h"

namespace quendra {
namespace {

using platform::asSubmix;
using platform::NullServices;
using platform::NullVoice;

const int16_t kData[64] = {};


int eosCalls = 0;
void QAPI countEos(HostValue) { ++eosCalls; }

// With the log on at trace level, every run refuses two calls too, and the
// end-of-sample callback refuses one.
bool traced = false;
void refuseSome() {
    if (!traced) return;
    M3D_set_3D_sample_volume(0, SampleVolume{});
    (void)M3D_3D_sample_status(0xdead0);
}

// Playing slots on null voices, each with a null submix voice; the fake's
// own voices are put back before the fake goes. The parameter: the log on
// at trace level.
class NoAllocation : public fake::ProviderTest, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr int kPlaying = 8;
    void SetUp() override {
        ProviderTest::SetUp();
        traced = GetParam();
        if (traced) {
            std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            for (char& c : name)
                if (c == '/') c = '_';
            logFile_ = ::testing::TempDir() + "quendra-no-allocation-" + std::to_string(QUENDRA_OLDER_HOST) + "-" +
                       name + ".log";
            ASSERT_TRUE(startLog(LogLevel::Trace, logFile_.c_str()));
        }
        fake::buildEngineDirectly(fake);
        eosCalls = 0;
        for (int i = 0; i < kPlaying; ++i) {
            SampleSlot& slot = fake::takeSlot();
            fake::bindDirectly(fake, slot, kData, sizeof kData);
            fakeSources[i] = slot.sourceVoice;
            fakeSubmixes[i] = slot.submixVoice;
            slot.sourceVoice = &sources[i];
            slot.submixVoice = asSubmix(submixes[i]);
            // As a start leaves it: one submission queued.
            slot.queuedBuffers = 1;
            slot.status = Playing;
            slots[i] = &slot;
        }
        fake.recording = false;
        previous = platform::setServices(&quiet);
    }
    void TearDown() override {
        platform::setServices(previous);
        fake.recording = true;
        destroyRetiredVoices();
        for (int i = 0; i < kPlaying; ++i) {
            slots[i]->sourceVoice = fakeSources[i];
            slots[i]->submixVoice = fakeSubmixes[i];
        }
        ProviderTest::TearDown();
        if (traced) {
            // The refused calls were written, by host threads.
            std::ifstream in(logFile_);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_NE(text.find("was given a null handle"), std::string::npos) << text;
            std::remove(logFile_.c_str());
        }
        traced = false;
    }
    // Runs `calls` once for whatever is made on first use, then counts a second run.
    template <typename Calls>
    size_t allocationsOf(Calls calls) {
        calls();
        refuseSome();
        fake::AllocationCounter counter;
        calls();
        refuseSome();
        return counter.count();
    }

    NullVoice sources[kPlaying];
    NullVoice submixes[kPlaying];
    IXAudio2SourceVoice* fakeSources[kPlaying] = {};
    IXAudio2SubmixVoice* fakeSubmixes[kPlaying] = {};
    SampleSlot* slots[kPlaying] = {};
    NullServices quiet;
    platform::Services* previous = nullptr;
    std::string logFile_;
};

TEST_P(NoAllocation, ListenerThroughTheEntries) {
    const ObjectHandle listener = M3D_3D_open_listener();
    gEngine.listener.autoUpdateTimer = 5;
    gEngine.listener.velocity = {0.001f, 0.0f, 0.0f};
    const size_t allocations = allocationsOf([&] {
        M3D_set_3D_position(listener, 1.0f, 2.0f, 3.0f);
        M3D_set_3D_velocity(listener, 1.0f, 0.0f, 0.0f, 0.001f);
        M3D_set_3D_velocity_vector(listener, 0.0f, 0.0f, 0.001f);
        M3D_set_3D_orientation(listener, 0, 1, 0, 0, 0, 1);
        float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
        M3D_3D_position(listener, &a, &b, &c);
        M3D_3D_velocity(listener, &a, &b, &c);
        M3D_3D_orientation(listener, &a, &b, &c, &d, &e, &f);
        M3D_3D_update_position(listener, 10.0f);
        autoUpdateTick(listener);
    });
    gEngine.listener.autoUpdateTimer = 0;
    EXPECT_EQ(allocations, 0u);
    // Four listener changes, twice, each mixing every slot that holds a voice.
    EXPECT_EQ(quiet.calculations, 2 * 4 * kPlaying);
    for (const NullVoice& voice : sources) EXPECT_EQ(voice.calls, 2 * 4 * 6);
}

TEST_P(NoAllocation, ReverbSetters) {
    const ObjectHandle sample = handleOf(slots[2]);
    float level = 0.0f;
    int32_t room = -1;
    const size_t allocations = allocationsOf([&] {
        M3D_set_3D_sample_effects_level(sample, 0.5f);
        level = M3D_3D_sample_effects_level(sample);
        M3D_set_3D_room_type(8);
        room = M3D_3D_room_type();
    });
    EXPECT_EQ(allocations, 0u);
    EXPECT_FLOAT_EQ(level, 0.5f);
    EXPECT_EQ(room, 8);
    // Each run: the effects level once, the room once for every slot in use.
    EXPECT_EQ(submixes[2].effectParameters, 2 * 2);
    EXPECT_EQ(submixes[5].effectParameters, 2 * 1);
}

TEST_P(NoAllocation, StatusCallbackAndSpeakerEntries) {
    const ObjectHandle sample = handleOf(slots[1]);
    uint32_t status = 0;
    int32_t active = 0;
    int32_t speakers = 0;
    EosCallback previousCallback = nullptr;
    const size_t allocations = allocationsOf([&] {
        status = M3D_3D_sample_status(sample);
        active = M3D_active_3D_sample_count();
        previousCallback = M3D_set_3D_EOS(7, sample, countEos);
        M3D_set_3D_speaker_type(2);
        speakers = M3D_3D_speaker_type();
    });
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(status, uint32_t(Playing));
    EXPECT_EQ(active, kPlaying);
    EXPECT_EQ(previousCallback, countEos);
    EXPECT_EQ(speakers, 2);
}

TEST_P(NoAllocation, EndingOnAHostThreadAndInsideTheEndNotification) {
    SampleSlot& hostEnded = *slots[3];
    SampleSlot& selfEnded = *slots[4];
    // The host ends the sample from its end-of-sample callback: the voice is put aside.
    static SampleSlot* ending = nullptr;
    ending = &selfEnded;
    selfEnded.eosCallback = [](HostValue) {
        ++eosCalls;
        refuseSome();
        M3D_end_3D_sample(handleOf(ending));
    };
    size_t allocations = 0;
    {
        fake::AllocationCounter counter;
        M3D_end_3D_sample(handleOf(&hostEnded));
        gEngine.voiceCallback.OnBufferEnd(selfEnded.buffer.pContext);
        // The voice put aside is destroyed by the next host-thread call.
        M3D_stop_3D_sample(handleOf(slots[0]));
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(eosCalls, 1);
    EXPECT_EQ(hostEnded.sourceVoice, nullptr);
    EXPECT_EQ(selfEnded.sourceVoice, nullptr);
    EXPECT_EQ(sources[3].stops, 1);
    EXPECT_EQ(sources[4].stops, 1);
    // Stop and DestroyVoice each, the second destroyed after the notification.
    EXPECT_EQ(sources[3].calls, 2);
    EXPECT_EQ(sources[4].calls, 2);
    // Their fake voices are no longer the slots' to give back.
    fakeSources[3] = nullptr;
    fakeSources[4] = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Log, NoAllocation, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Trace" : "Off"; });

}  // namespace
}  // namespace quendra
