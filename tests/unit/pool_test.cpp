/*
 * Exercises the pool of sample slots through its M3D entries on a fake audio platform: handing
 * out, ending, releasing, counting, and refusing handles that name no slot. The fixture builds an
 * engine before each test and routes the host's stop and release timer calls into a log. Tests set
 * slot fields directly, call an entry, then compare the fake's recorded voice calls, the timer log
 * and the slot's bytes. The timer log and the end-of-sample counter are globals, so set-up empties
 * them. The last test runs without the fixture, before any engine has been built.
 */
#include "samples/pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "provider/activation.h"
#include "fake/provider_fixture.h"
#include "core/entries.h"
#include "core/host_binding.h"

namespace quendra {
namespace {

using fake::ProviderTest;

// Holds both kinds of timer call in one list, so that a test can check their order as well as
// their arguments.
std::vector<std::pair<std::string, TimerHandle>> timerCalls;
void QAPI recordStopTimer(TimerHandle timer) { timerCalls.emplace_back("stop", timer); }
void QAPI recordReleaseTimer(TimerHandle timer) { timerCalls.emplace_back("release", timer); }

// Stays at 0 in these tests: neither ending nor releasing a sample may report an end of sample to
// the client.
int eosCalls = 0;
void QAPI countEos(HostValue) { ++eosCalls; }

// The bytes that belong to the sample, as a fresh slot holds them.
bool holdsDefaults(const SampleSlot& slot) {
    SampleSlot fresh;
    // Zeroed before the reset so that padding bytes have a known value; memcmp compares those too.
    std::memset(&fresh, 0, sizeof fresh);
    resetSlot(fresh);
    // The comparison stops short of reverbEffect. The members from there on outlast a release and
    // are checked separately.
    return std::memcmp(&slot, &fresh, offsetof(SampleSlot, reverbEffect)) == 0;
}

// Fills a slot with values that no reset would leave, so any byte a release forgets shows up in
// holdsDefaults. The fill ends before sourceVoice, which leaves the members from there on as they
// were.
void scribble(SampleSlot& slot) {
    std::memset(&slot, 0x5A, offsetof(SampleSlot, sourceVoice));
    // Set after the fill, since a status or a callback made of 0x5A bytes would be unusable. With
    // countEos in place, an unwanted callback is counted instead of jumping to a wild address.
    slot.isSample = 1;
    slot.status = Done;
    slot.eosCallback = countEos;
}

class PoolTest : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        fake::buildEngineDirectly(fake);
        timerCalls.clear();
        eosCalls = 0;
        gHost.AIL_stop_timer = recordStopTimer;
        gHost.AIL_release_timer_handle = recordReleaseTimer;
    }
    SampleSlot& slot(int i) { return gEngine.slots[i]; }
    int16_t data[64] = {};
};

TEST_F(PoolTest, HandsOutTheLowestFreeSlotUntilAllAreTaken) {
    for (int i = 0; i < kSlotCount; ++i) {
        EXPECT_EQ(M3D_allocate_3D_sample_handle(), handleOf(&slot(i))) << i;
        // A slot just handed out is Done, not Free. That status is what marks it as taken.
        EXPECT_EQ(slot(i).status, Done);
    }
    EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
    EXPECT_EQ(M3D_active_3D_sample_count(), kSlotCount);

    // Slot 40 is released before slot 9, yet 9 is handed out first: the lowest index decides, not
    // the order of release.
    M3D_release_3D_sample_handle(handleOf(&slot(40)));
    M3D_release_3D_sample_handle(handleOf(&slot(9)));
    EXPECT_EQ(M3D_active_3D_sample_count(), kSlotCount - 2);
    EXPECT_EQ(M3D_allocate_3D_sample_handle(), handleOf(&slot(9)));
    EXPECT_EQ(M3D_allocate_3D_sample_handle(), handleOf(&slot(40)));
    EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
}

TEST_F(PoolTest, AllocationNeedsAnActiveEngine) {
    EXPECT_EQ(deactivateEngine(), 0);
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
    EXPECT_EQ(M3D_active_3D_sample_count(), 0);
}

TEST_F(PoolTest, ReleaseEndsThePlayingSampleAndRestoresTheDefaults) {
    const ObjectHandle handle = M3D_allocate_3D_sample_handle();
    SampleSlot& s = slot(0);
    // Remembered here because the release must leave these two objects attached to the slot for
    // its next owner.
    IUnknown* const reverb = s.reverbEffect;
    IXAudio2SubmixVoice* const submix = s.submixVoice;
    scribble(s);
    // Comes after scribble, and gives the release a known timer handle to stop and hand back.
    s.autoUpdateTimer = 41;
    fake::bindDirectly(fake, s, data, sizeof data);
    s.sourceVoice->Start(0, 0);
    s.status = Playing;
    // The name is taken while the slot still points at its voice. The calls are then cleared so
    // that the Start above does not appear in the comparison.
    const std::string source = fake.idOf(s.sourceVoice);
    fake.clearCalls();

    M3D_release_3D_sample_handle(handle);

    // The voice is stopped before it is destroyed. The vector compares the whole list, so an extra
    // call fails as well.
    EXPECT_EQ(fake.callNames(), (std::vector<std::string>{source + ".Stop", source + ".DestroyVoice"}));
    EXPECT_EQ(fake.calls()[0].args, "0,0");
    EXPECT_TRUE(holdsDefaults(s));
    EXPECT_EQ(s.reverbEffect, reverb);
    EXPECT_EQ(s.submixVoice, submix);
    // The timer is stopped first and released second, once each.
    EXPECT_EQ(timerCalls, (std::vector<std::pair<std::string, TimerHandle>>{{"stop", 41}, {"release", 41}}));
    EXPECT_EQ(eosCalls, 0);

    // The next owner starts from the defaults, not from what the last one set.
    EXPECT_EQ(M3D_allocate_3D_sample_handle(), handle);
    EXPECT_EQ(s.volume, 0);
    EXPECT_EQ(s.playbackRate, 0);
    EXPECT_EQ(s.loopCount, 0u);
    EXPECT_EQ(s.maxDistance, 0.0f);
    EXPECT_EQ(s.eosCallback, nullptr);
    EXPECT_EQ(s.status, Done);
}

TEST_F(PoolTest, EndingKeepsThePropertiesAndOnlyMarksDoneTheSecondTime) {
    const ObjectHandle handle = M3D_allocate_3D_sample_handle();
    SampleSlot& s = slot(0);
    // These values all differ from the defaults, so a reset done by mistake when the sample ends
    // would be noticed.
    s.volume = static_cast<SampleVolume>(100);
    s.playbackRate = 11025;
    s.loopCount = 3;
    s.minDistance = 2.5f;
    s.coneOuterAngle = 90.0f;
    s.position = {1.0f, 2.0f, 3.0f};
    s.eosClient = 77;
    s.eosCallback = countEos;
    s.autoUpdateTimer = 5;
    fake::bindDirectly(fake, s, data, sizeof data);
    s.status = Playing;
    const std::string source = fake.idOf(s.sourceVoice);
    // The pointer is kept because ending the sample clears the slot's own copy, and the fake is
    // asked about this voice afterwards.
    IXAudio2SourceVoice* const voice = s.sourceVoice;

    M3D_end_3D_sample(handle);
    EXPECT_EQ(fake.callNames(), (std::vector<std::string>{source + ".Stop", source + ".DestroyVoice"}));
    EXPECT_TRUE(fake.voice(voice)->destroyed);
    EXPECT_EQ(s.sourceVoice, nullptr);
    // The slot also lets go of the caller's data, and its format and buffer go back to zeros; only
    // what belongs to the playback is dropped.
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.dataLength, 0u);
    const WAVEFORMATEX noFormat = {};
    const XAUDIO2_BUFFER noBuffer = {};
    EXPECT_EQ(std::memcmp(&s.format, &noFormat, sizeof noFormat), 0);
    EXPECT_EQ(std::memcmp(&s.buffer, &noBuffer, sizeof noBuffer), 0);
    EXPECT_EQ(M3D_3D_sample_status(handle), static_cast<uint32_t>(Done));
    EXPECT_EQ(s.volume, static_cast<SampleVolume>(100));
    EXPECT_EQ(s.playbackRate, 11025);
    EXPECT_EQ(s.loopCount, 3u);
    EXPECT_EQ(s.minDistance, 2.5f);
    EXPECT_EQ(s.coneOuterAngle, 90.0f);
    EXPECT_EQ(s.position.z, 3.0f);
    EXPECT_EQ(s.eosClient, 77u);
    EXPECT_EQ(s.eosCallback, countEos);
    // Unlike a release, an end leaves the auto-update timer running, so the host sees no timer
    // call.
    EXPECT_EQ(s.autoUpdateTimer, 5u);
    EXPECT_TRUE(timerCalls.empty());
    EXPECT_EQ(eosCalls, 0);

    fake.clearCalls();
    // The voice is already gone, so the second end has nothing to stop. Stopped is set by hand to
    // show that the status still becomes Done.
    s.status = Stopped;
    M3D_end_3D_sample(handle);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(s.status, Done);
}

TEST_F(PoolTest, CountAndStatusSeeEveryHandedOutState) {
    const SampleStatus states[] = {Done, Playing, Stopped, Done, Playing};
    std::vector<ObjectHandle> handles;
    for (SampleStatus state : states) {
        handles.push_back(M3D_allocate_3D_sample_handle());
        // On a fresh pool the n-th allocation takes slot n - 1, which lets the test set the state
        // directly.
        slot(static_cast<int>(handles.size()) - 1).status = state;
    }
    // Done, Playing and Stopped all count as handed out, so all five slots are counted.
    EXPECT_EQ(M3D_active_3D_sample_count(), 5);
    for (size_t i = 0; i < handles.size(); ++i) EXPECT_EQ(M3D_3D_sample_status(handles[i]), states[i]) << i;
    EXPECT_EQ(M3D_3D_sample_status(handleOf(&slot(63))), static_cast<uint32_t>(Free));
}

// Handles the pool never handed out, or no longer holds: no entry reads or
// writes through them.
TEST_F(PoolTest, HandlesOutsideTheCurrentPoolAreNoSamples) {
    SampleSlot foreign;
    std::memset(&foreign, 0, sizeof foreign);
    resetSlot(foreign);
    // Looks like a live, playing sample. Only its address outside the pool can tell an entry to
    // leave it alone.
    foreign.status = Playing;
    foreign.volume = static_cast<SampleVolume>(9);
    const SampleSlot foreignBefore = foreign;
    const ListenerObject listenerBefore = gEngine.listener;
    M3D_allocate_3D_sample_handle();
    // Four bytes into slot 0: within the pool's memory, but not at the start of a slot. The next
    // handle lies exactly one slot past the last.
    const ObjectHandle inside = handleOf(&slot(0)) + sizeof(uint32_t);
    const ObjectHandle pastEnd = handleOf(&slot(kSlotCount - 1)) + sizeof(SampleSlot);
    const ObjectHandle handles[] = {0, handleOf(&foreign), handleOf(&gEngine.listener), inside, pastEnd};

    for (ObjectHandle handle : handles) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(M3D_3D_sample_status(handle), 0u);
        M3D_end_3D_sample(handle);
        M3D_release_3D_sample_handle(handle);
    }
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(std::memcmp(&foreign, &foreignBefore, sizeof foreign), 0);
    EXPECT_EQ(std::memcmp(&gEngine.listener, &listenerBefore, sizeof listenerBefore), 0);
    EXPECT_EQ(slot(0).status, Done);
    EXPECT_EQ(M3D_active_3D_sample_count(), 1);
}

TEST_F(PoolTest, HandlesOfADeactivatedEngineAreIgnored) {
    std::vector<ObjectHandle> handles;
    for (int i = 0; i < 3; ++i) handles.push_back(M3D_allocate_3D_sample_handle());
    // One of the three slots owns a voice, so deactivation has something to destroy. Its calls are
    // cleared before the stale handles are tried.
    fake::bindDirectly(fake, slot(1), data, sizeof data);
    ASSERT_EQ(deactivateEngine(), 0);
    fake.clearCalls();
    timerCalls.clear();

    for (ObjectHandle handle : handles) {
        EXPECT_EQ(M3D_3D_sample_status(handle), 0u);
        M3D_end_3D_sample(handle);
        M3D_release_3D_sample_handle(handle);
    }
    EXPECT_EQ(M3D_active_3D_sample_count(), 0);
    EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_TRUE(timerCalls.empty());
    // Nothing made on the platform is left after deactivation, and the stale handles did not bring
    // anything back.
    EXPECT_EQ(fake.liveObjects(), 0);
}

TEST(PoolBeforeStartup, EveryEntryAnswersAsForNoSample) {
    fake::FakePlatform fake;
    fake::resetProviderState();
    SampleSlot stray;
    std::memset(&stray, 0, sizeof stray);
    resetSlot(stray);
    const ObjectHandle handles[] = {0, handleOf(&stray), handleOf(&gEngine.listener)};

    EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
    EXPECT_EQ(M3D_active_3D_sample_count(), 0);
    for (ObjectHandle handle : handles) {
        EXPECT_EQ(M3D_3D_sample_status(handle), 0u);
        M3D_end_3D_sample(handle);
        M3D_release_3D_sample_handle(handle);
    }
    EXPECT_EQ(stray.status, Free);
    // None of the entries may create the engine lock as a side effect of being called early.
    EXPECT_FALSE(gEngine.engineLock.exists());
    EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace quendra
