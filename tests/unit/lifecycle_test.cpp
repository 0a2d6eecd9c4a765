/*
 * Checks the start-up and shut-down entries: their results and error texts, the start-up count,
 * and when the engine lock, COM and the audio engine come and go. The tests call an entry, then
 * compare its answer with gEngine and with the calls and live objects the fake has recorded. Where
 * an engine is needed beforehand, fake::buildEngineDirectly puts one in place after M3D_startup.
 * gEngine is global, so the two loops that replay whole scenarios reset the provider at the head
 * of each pass. The last tests cover entries that answer without a start-up: attributes,
 * preferences, the speaker type and the listener.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fake/provider_fixture.h"
#include "core/entries.h"

namespace quendra {
namespace {

using fake::ProviderTest;

enum class Call { Startup, Shutdown };

// One call and the state expected right after it. The state is compared after each step, so a
// count that goes wrong and recovers later still fails.
struct Step {
    Call call;
    int32_t result;
    const char* error;  // what M3D_error reports afterwards; null for none
    int startupCount;
    bool lockExists;
    // Initialisations not yet undone, not calls made: a nested start-up leaves it at 1, and the
    // last shut-down brings it to 0.
    int comInitializations;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

class LifecycleTest : public ProviderTest {};

// A start-up that answers 2 still counts. In "nested" the count goes 1, 2, 1, 0; the third
// shut-down answers 8 and leaves it at 0, not -1, so the start-up after it is a first one again
// and answers 0.
TEST_F(LifecycleTest, ResultCodesAndErrorTextsFollowTheStartupCount) {
    const Sequence sequences[] = {
        {"nested",
         {{Call::Startup, 0, nullptr, 1, true, 1},
          {Call::Startup, 2, "Already started", 2, true, 1},
          {Call::Shutdown, 0, nullptr, 1, true, 1},
          {Call::Shutdown, 0, nullptr, 0, false, 0},
          {Call::Shutdown, 8, "Not initialized", 0, false, 0},
          {Call::Startup, 0, nullptr, 1, true, 1}}},
        {"shutdown first",
         {{Call::Shutdown, 8, "Not initialized", 0, false, 0},
          {Call::Shutdown, 8, "Not initialized", 0, false, 0},
          {Call::Startup, 0, nullptr, 1, true, 1},
          {Call::Shutdown, 0, nullptr, 0, false, 0}}},
        {"every extra startup needs its shutdown",
         {{Call::Startup, 0, nullptr, 1, true, 1},
          {Call::Startup, 2, "Already started", 2, true, 1},
          {Call::Startup, 2, "Already started", 3, true, 1},
          {Call::Shutdown, 0, nullptr, 2, true, 1},
          {Call::Startup, 2, "Already started", 3, true, 1},
          {Call::Shutdown, 0, nullptr, 2, true, 1},
          {Call::Shutdown, 0, nullptr, 1, true, 1},
          {Call::Shutdown, 0, nullptr, 0, false, 0}}},
    };
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        // "nested" ends started, with a count of 1. Without the reset, the opening shut-down of
        // the next sequence would answer 0 instead of 8.
        fake::resetProviderState();
        fake.comInitializations = 0;
        EXPECT_EQ(M3D_error(), nullptr);
        for (size_t i = 0; i < sequence.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = sequence.steps[i];
            EXPECT_EQ(step.call == Call::Startup ? M3D_startup() : M3D_shutdown(), step.result);
            const char* error = M3D_error();
            if (step.error) {
                ASSERT_NE(error, nullptr);
                EXPECT_STREQ(error, step.error);
                EXPECT_STREQ(M3D_error(), step.error);  // reading does not clear it
            } else {
                // A call that succeeds clears the text left by the one before: the third step of
                // "nested" follows "Already started" and must leave none.
                EXPECT_EQ(error, nullptr);
            }
            EXPECT_EQ(gEngine.startupCount, step.startupCount);
            EXPECT_EQ(gEngine.engineLock.exists(), step.lockExists);
            EXPECT_EQ(fake.comInitializations, step.comInitializations);
        }
    }
}

TEST_F(LifecycleTest, LastShutdownDeactivatesThenUninitialisesCom) {
    ASSERT_EQ(M3D_startup(), 0);
    ASSERT_EQ(M3D_startup(), 2);
    fake::buildEngineDirectly(fake);

    // The count goes from 2 to 1, so the engine is still in use: no platform call may be made.
    EXPECT_EQ(M3D_shutdown(), 0);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_NE(gEngine.xaudio2, nullptr);

    EXPECT_EQ(M3D_shutdown(), 0);
    const std::vector<std::string> names = fake.callNames();
    // Guards the indexing below, where size() - 3 would wrap round on a shorter list. Only the
    // last three calls are pinned: the mastering voice goes before the engine it belongs to, and
    // COM after both.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[names.size() - 3], "mastering#1.DestroyVoice");
    EXPECT_EQ(names[names.size() - 2], "engine#1.Release");
    EXPECT_EQ(names.back(), "coUninitialize");
    EXPECT_EQ(fake.count("coUninitialize"), 1);
    EXPECT_EQ(gEngine.xaudio2, nullptr);
    EXPECT_EQ(gEngine.slots, nullptr);
    EXPECT_FALSE(gEngine.engineLock.exists());
    EXPECT_EQ(fake.liveObjects(), 0);
    EXPECT_EQ(fake.comInitializations, 0);
}

// A global, because the notification is a plain function with nowhere to keep captured state. It
// holds -1 until the first call, apart from the 0 of a successful shut-down.
int32_t shutdownInsideNotification = -1;
int notificationsAfterShutdown = 0;
// Runs inside fake.finishBuffer, so the shut-down happens while the end-of-buffer callback is
// still on the stack.
void QAPI shutDownFromNotification(HostValue) { shutdownInsideNotification = M3D_shutdown(); }
void QAPI noteLateNotification(HostValue) { ++notificationsAfterShutdown; }

// The engine cannot be destroyed from its own thread, but the sound ends
// there: every voice stops, no notification reaches the host any more, and
// the pool is gone for every entry. COM and the lock stay until the next
// start-up and shut-down; the teardown is left to the next host-thread call.
TEST_F(LifecycleTest, LastShutdownInsideTheEndOfBufferNotificationEndsTheSound) {
    ASSERT_EQ(M3D_startup(), 0);
    fake::buildEngineDirectly(fake);
    int16_t data[3][16] = {};
    std::vector<SampleSlot*> slots;
    for (auto& pcm : data) {
        SampleSlot& slot = fake::takeSlot();
        fake::bindDirectly(fake, slot, pcm, sizeof pcm);
        slot.eosCallback = noteLateNotification;
        fake::playDirectly(slot);
        slots.push_back(&slot);
    }
    std::vector<IXAudio2SourceVoice*> voices;
    // Copied out now, because the checks after the shut-down go by voice and must not need the
    // slots.
    for (SampleSlot* slot : slots) voices.push_back(slot->sourceVoice);
    // Replaces the counting callback on the first slot only; the other two would still count if a
    // notification got through.
    slots[0]->eosCallback = shutDownFromNotification;
    notificationsAfterShutdown = 0;
    fake.clearCalls();
    fake.finishBuffer(voices[0]);

    EXPECT_EQ(shutdownInsideNotification, 0);
    EXPECT_EQ(gEngine.startupCount, 0);
    for (IXAudio2SourceVoice* voice : voices) EXPECT_FALSE(fake.voice(voice)->running);
    EXPECT_EQ(fake.count("DestroyVoice"), 0);
    EXPECT_TRUE(gEngine.engineLock.exists());
    EXPECT_EQ(fake.count("coUninitialize"), 0);
    // The voices are stopped but not destroyed, so the fake can still end their buffers; the host
    // must hear nothing of it.
    for (size_t i = 1; i < voices.size(); ++i) fake.finishBuffer(voices[i]);
    EXPECT_EQ(notificationsAfterShutdown, 0);

    // The next start-up tears the old engine down first, and an activation
    // then starts with a fresh pool.
    ASSERT_EQ(M3D_startup(), 0);
    EXPECT_EQ(gEngine.xaudio2, nullptr);
    EXPECT_EQ(fake.liveObjects(), 0);
    // The kept initialisation serves the new start: none is made again.
    EXPECT_EQ(fake.count("coInitialize"), 0);
    // This is the initialisation of the first start-up. Had the second added its own, the single
    // shut-down below would leave 1 behind.
    EXPECT_EQ(fake.comInitializations, 1);
    EXPECT_EQ(M3D_shutdown(), 0);
    EXPECT_FALSE(gEngine.engineLock.exists());
    EXPECT_EQ(fake.count("coUninitialize"), 1);
    EXPECT_EQ(fake.comInitializations, 0);
}

// Whichever host-thread entry comes first finishes the teardown.
TEST_F(LifecycleTest, AnyHostThreadEntryFinishesATeardownLeftByTheEnginesThread) {
    int16_t data[16] = {};
    // Activation's settings file lies nowhere: nothing is read or written.
    fake.overrideCurrentDirectory = true;
    fake.currentDirectoryOverride = u"/nonexistent/quendra-lifecycle";
    // The first entry passes a null handle: even a call that names no sample must finish the
    // teardown.
    const std::vector<std::pair<const char*, std::function<void()>>> entries = {
        {"M3D_3D_sample_status", [] { (void)M3D_3D_sample_status(0); }},
        {"M3D_set_3D_position", [] { M3D_set_3D_position(M3D_3D_open_listener(), 1, 2, 3); }},
        {"M3D_3D_room_type", [] { (void)M3D_3D_room_type(); }},
        {"M3D_activate(1)", [] { (void)M3D_activate(1); }},
    };
    for (const auto& [name, call] : entries) {
        SCOPED_TRACE(name);
        fake::resetProviderState();
        ASSERT_EQ(M3D_startup(), 0);
        fake::buildEngineDirectly(fake);
        SampleSlot& slot = fake::takeSlot();
        fake::bindDirectly(fake, slot, data, sizeof data);
        slot.eosCallback = shutDownFromNotification;
        fake::playDirectly(slot);
        fake.finishBuffer(slot.sourceVoice);
        ASSERT_EQ(shutdownInsideNotification, 0);
        // Shows that there is something left to tear down; otherwise the zero after the call would
        // prove nothing.
        ASSERT_GT(fake.liveObjects(), 0);
        call();
        EXPECT_EQ(fake.liveObjects(), 0);
        EXPECT_FALSE(gEngine.teardownPending);
        // Not started: the activation among them is refused, as before any start-up.
        EXPECT_EQ(gEngine.xaudio2, nullptr);
        EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
        EXPECT_EQ(M3D_startup(), 0);
        ASSERT_EQ(M3D_activate(1), 0);
        // The new pool has no slot taken, so its first one is handed out.
        EXPECT_EQ(slotFromHandle(M3D_allocate_3D_sample_handle()), &gEngine.slots[0]);
        EXPECT_EQ(M3D_activate(0), 0);
        EXPECT_EQ(M3D_shutdown(), 0);
    }
}

// A thread already in another apartment refuses; its COM is the host's.
TEST_F(LifecycleTest, ComRefusedAtStartupIsNotUninitialisedAtShutdown) {
    // Only the first initialisation fails. Start-up succeeds all the same, but COM requires an
    // uninitialise only for an initialisation that succeeded, so the first shut-down makes none
    // and the total of 1 below belongs to the second round.
    fake.failNth("coInitialize", 1, static_cast<HRESULT>(0x80010106u));
    EXPECT_EQ(M3D_startup(), 0);
    EXPECT_TRUE(gEngine.engineLock.exists());
    EXPECT_EQ(M3D_shutdown(), 0);
    EXPECT_EQ(fake.count("coUninitialize"), 0);

    EXPECT_EQ(M3D_startup(), 0);
    EXPECT_EQ(M3D_shutdown(), 0);
    EXPECT_EQ(fake.count("coUninitialize"), 1);
    EXPECT_EQ(fake.comInitializations, 0);
}

TEST_F(LifecycleTest, ProviderAttributesAnswerTheSameStartedOrNot) {
    // -99 and -102 lie on either side of the tokens that have an answer, -100 and -101, and must
    // give 0, as must both ends of the int32_t range.
    const std::pair<int32_t, uintptr_t> numbers[] = {{0, 64}, {-101, 258}, {-102, 0}, {-99, 0}, {1, 0},
                                                     {INT32_MIN, 0}, {INT32_MAX, 0}};
    for (bool started : {false, true}) {
        SCOPED_TRACE(started);
        if (started) {
            ASSERT_EQ(M3D_startup(), 0);
        }
        for (const auto& [token, value] : numbers) EXPECT_EQ(PROVIDER_query_attribute(token), value) << token;
        // This answer is a pointer carried in the integer result, so it is compared as text, apart
        // from the numbers.
        const auto* name = reinterpret_cast<const char*>(PROVIDER_query_attribute(-100));
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, "DirectSound3D Hardware Support");
    }
}

TEST_F(LifecycleTest, PreferencesAreRefusedAndSampleAttributesHaveNoValue) {
    SampleSlot stray = {};
    // None of the three is a pool slot: null, the listener, and a sample record outside the pool.
    const ObjectHandle handles[] = {0, handleOf(&gEngine.listener), handleOf(&stray)};
    for (int32_t token : {-1, 0, 1, 2, 3, 4, 5, 6, 7}) {
        EXPECT_EQ(M3D_set_provider_preference(token, 1), -1);
        for (ObjectHandle handle : handles) {
            EXPECT_EQ(M3D_3D_sample_query_attribute(handle, token), 0u);
            EXPECT_EQ(M3D_3D_set_sample_preference(handle, token, 0x12345), -1);
        }
    }
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(LifecycleTest, SpeakerTypeIsKeptAcrossShutdownAndStartup) {
    // The values are kept as given, negative ones included. Each pass brings the count back to 0,
    // so the last shut-down is covered too.
    for (int32_t type : {0, 1, 7, -1, INT32_MIN}) {
        M3D_set_3D_speaker_type(type);
        EXPECT_EQ(M3D_3D_speaker_type(), type);
        ASSERT_EQ(M3D_startup(), 0);
        ASSERT_EQ(M3D_shutdown(), 0);
        EXPECT_EQ(M3D_3D_speaker_type(), type);
    }
}

TEST_F(LifecycleTest, TheListenerIsOpenedAlwaysAndObjectsNever) {
    const ObjectHandle listener = M3D_3D_open_listener();
    EXPECT_EQ(listener, handleOf(&gEngine.listener));
    EXPECT_EQ(M3D_3D_open_listener(), listener);
    EXPECT_EQ(M3D_3D_open_object(), 0u);

    // Values set by hand, so that a close that reset the listener would show in the byte
    // comparison.
    gEngine.listener.position = {1.0f, 2.0f, 3.0f};
    gEngine.listener.autoUpdateTimer = 9;
    const ListenerObject before = gEngine.listener;
    closeObject(listener);
    closeObject(0);
    EXPECT_EQ(std::memcmp(&gEngine.listener, &before, sizeof before), 0);
    EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace quendra
