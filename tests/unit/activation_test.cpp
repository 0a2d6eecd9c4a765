/*
 * Drives M3D_activate against a fake platform that logs each engine, voice, effect and file call,
 * then compares that log, the return value and the global gEngine with what is expected. Results
 * seen here are 0 for success, 8 for a failure or a refusal and 2 for an engine already active.
 * The fixture starts the provider in a temporary folder, and free functions stand in as host
 * callbacks and timer hooks, reporting through file-level variables because they receive no test
 * object. The order of calls matters as much as their number: slots, their voices and effects, the
 * mastering voice and the engine depend on one another, so tests trace creation, undo and teardown
 * step by step.
 */
#include "provider/activation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake/alloc_counter.h"
#include "fake/provider_fixture.h"
#include "core/entries.h"
#include "core/host_binding.h"
#include "reverb/rooms.h"
#include "core/voices.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;
using fake::ProviderTest;
using fake::VoiceKind;

// Stops and releases share one list so that their relative order can be checked as well. It
// outlives a test, which is why SetUp empties it.
std::vector<std::pair<std::string, TimerHandle>> timerCalls;
void QAPI recordStopTimer(TimerHandle timer) { timerCalls.emplace_back("stop", timer); }
void QAPI recordReleaseTimer(TimerHandle timer) { timerCalls.emplace_back("release", timer); }

// A call with no object counts as a file call unless its name starts with one of three prefixes;
// rfind(prefix, 0) is a starts-with test. An objectless platform function with a new prefix would
// be taken for a file call and vanish from platformCalls().
bool isFileCall(const fake::Call& call) {
    return call.object.empty() && call.method.rfind("createInstance", 0) != 0 &&
           call.method.rfind("X3DAudio", 0) != 0 && call.method.rfind("co", 0) != 0;
}

// Activation reads and writes the settings file below the current directory:
// every test runs in a folder of its own.
class ActivationTest : public ProviderTest {
protected:
    // M3D_startup runs here because activation is refused before it. The log is cleared
    // afterwards, so that each test's call list begins with its own calls.
    void SetUp() override {
        ProviderTest::SetUp();
        previous_ = fs::current_path();
        std::random_device random;
        // The build flag and two random numbers keep the folders of test processes running side by
        // side apart.
        folder_ = fs::temp_directory_path() /
                  ("quendra-activation-" + std::to_string(QUENDRA_OLDER_HOST) + "-" + std::to_string(random()) +
                   std::to_string(random()));
        // An ofstream creates no directories, so the tests that write System/Vellacorde.ini need
        // this folder to exist.
        fs::create_directories(folder_ / "System");
        fs::current_path(folder_);
        timerCalls.clear();
        gHost.AIL_stop_timer = recordStopTimer;
        gHost.AIL_release_timer_handle = recordReleaseTimer;
        ASSERT_EQ(M3D_startup(), 0);
        fake.clearCalls();
    }
    // The old directory is restored first, since some systems refuse to delete a process's current
    // directory. The error_code overload keeps a failed deletion from throwing, so the base class
    // is still torn down.
    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        ProviderTest::TearDown();
    }
    // The allocation comes last on purpose: a host call can finish a teardown that is still
    // pending, so making it first would hide an engine that had been left up. Its result of 0
    // shows that the sample pool is closed.
    void expectInactive() {
        EXPECT_EQ(gEngine.xaudio2, nullptr);
        EXPECT_EQ(gEngine.masteringVoice, nullptr);
        EXPECT_EQ(gEngine.slots, nullptr);
        EXPECT_EQ(fake.liveObjects(), 0);
        EXPECT_EQ(M3D_allocate_3D_sample_handle(), 0u);
    }
    // Engine, voice, effect and X3DAudio calls in order; file calls left out.
    std::vector<std::string> platformCalls() const {
        std::vector<std::string> texts;
        for (const auto& call : fake.calls())
            if (!isFileCall(call)) texts.push_back(call.text());
        return texts;
    }
    fs::path previous_;
    fs::path folder_;
};

// Builds 6 + 3 * kSlotCount entries. The same rate must reach the mastering voice and each submix
// voice, and the fake numbers its objects from 1, so slot i owns reverb#(i+1) and submix#(i+1).
std::vector<std::string> expectedActivationCalls(uint32_t rate) {
    const std::string r = std::to_string(rate);
    std::vector<std::string> calls = {
        "createInstance(XAudio2,IXAudio2)",
        "engine#1.Initialize(0,0xFFFFFFFF)",
        "engine#1.GetDeviceCount()",
        "engine#1.GetDeviceDetails(0)",
        "engine#1.CreateMasteringVoice(0," + r + ",0,0,null)",
        "X3DAudioInitialize(0x3,343.5)",
    };
    for (int i = 1; i <= kSlotCount; ++i) {
        const std::string n = std::to_string(i);
        // The reverb has to exist before its submix voice, because it is passed in that voice's
        // effect chain; the parameters can be set only once the voice exists.
        calls.push_back("createInstance(AudioReverb,IUnknown)");
        calls.push_back("engine#1.CreateSubmixVoice(1," + r + ",0,0,null,[reverb#" + n + ":1:1])");
        calls.push_back("submix#" + n + ".SetEffectParameters(0,52,0)");
    }
    return calls;
}

TEST_F(ActivationTest, BuildsTheEngineInOrder) {
    EXPECT_EQ(M3D_activate(1), 0);
    EXPECT_EQ(platformCalls(), expectedActivationCalls(48000));

    // The settings are read before anything is created.
    const auto& calls = fake.calls();
    // Index of the first object creation. From there on the log may hold no file call, which
    // proves that reading the settings, and any rewriting of them, is over by then.
    size_t firstCreation = 0;
    while (firstCreation < calls.size() && calls[firstCreation].method != "createInstance") ++firstCreation;
    for (size_t i = firstCreation; i < calls.size(); ++i) EXPECT_FALSE(isFileCall(calls[i])) << calls[i].text();

    ASSERT_NE(gEngine.slots, nullptr);
    EXPECT_NE(gEngine.masteringVoice, nullptr);
    SampleSlot fresh;
    // Clearing the raw bytes first gives the padding a known value too, as memcmp below compares
    // padding along with the fields.
    std::memset(&fresh, 0, sizeof fresh);
    resetSlot(fresh);
    for (int i = 0; i < kSlotCount; ++i) {
        const SampleSlot& slot = gEngine.slots[i];
        // The comparison stops at reverbEffect, because the object pointers differ from slot to
        // slot. A per-slot pointer placed before that member would make this check fail.
        EXPECT_EQ(std::memcmp(&slot, &fresh, offsetof(SampleSlot, reverbEffect)), 0) << i;
        ASSERT_NE(slot.submixVoice, nullptr);
        const fake::VoiceState* submix = fake.voice(slot.submixVoice);
        ASSERT_NE(submix, nullptr);
        ASSERT_EQ(submix->effects.size(), 1u);
        EXPECT_EQ(submix->effects[0].effect, slot.reverbEffect);
        // With no send list XAudio2 routes a voice to the mastering voice, which is why the
        // mastering voice must outlive the submix voices.
        EXPECT_FALSE(submix->hadSendList);
    }
    EXPECT_EQ(M3D_activate(0), 0);
}

TEST_F(ActivationTest, EverySlotCarriesThePresetOfTheRoomTypeSetBefore) {
    // The first, an inner and the last index of the preset table. The room is set while the engine
    // is inactive, so activation itself has to pick it up.
    for (int32_t room : {0, 5, kRoomPresetCount - 1}) {
        SCOPED_TRACE(room);
        gEngine.roomType = room;
        ASSERT_EQ(M3D_activate(1), 0);
        const XAUDIO2FX_REVERB_PARAMETERS preset = convertReverbParameters(RoomPresetTable[room]);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&preset);
        // The fake keeps effect parameters as raw bytes, so the converted preset is turned into
        // bytes for the comparison.
        const std::vector<uint8_t> expected(bytes, bytes + sizeof preset);
        for (int i = 0; i < kSlotCount; ++i) {
            const fake::VoiceState* submix = fake.voice(gEngine.slots[i].submixVoice);
            EXPECT_EQ(submix->effectParameters, expected) << i;
            // Exactly one call: the right preset is set straight away, not a default that is
            // corrected afterwards.
            EXPECT_EQ(submix->effectParameterCalls, 1);
        }
        ASSERT_EQ(M3D_activate(0), 0);
    }
}

TEST_F(ActivationTest, ClampsTheDeviceRateForTheEngine) {
    // XAudio2's reverb accepts rates from 20000 to 48000 Hz, so the device's rate is clamped to
    // that range: 8000 becomes 20000, 20001 passes unchanged and 96000 becomes 48000. 0x80000000
    // catches a signed comparison, which would see a negative number and choose 20000 instead of
    // 48000.
    const std::pair<uint32_t, uint32_t> rates[] = {
        {0, 20000},         {8000, 20000},  {20000, 20000}, {20001, 20001}, {44100, 44100},
        {48000, 48000},     {48001, 48000}, {96000, 48000}, {0x80000000u, 48000},
        {0xFFFFFFFFu, 48000},
    };
    for (const auto& [device, engine] : rates) {
        SCOPED_TRACE(device);
        fake.deviceDetails.OutputFormat.Format.nSamplesPerSec = device;
        ASSERT_EQ(M3D_activate(1), 0);
        EXPECT_EQ(fake.voice(gEngine.masteringVoice)->sampleRate, engine);
        for (int i = 0; i < kSlotCount; ++i) EXPECT_EQ(fake.voice(gEngine.slots[i].submixVoice)->sampleRate, engine);
        ASSERT_EQ(M3D_activate(0), 0);
    }
}

// Wine's engine crashes in GetDeviceDetails when there is no device.
TEST_F(ActivationTest, NoDeviceBuildsNothing) {
    fake.deviceCount = 0;
    EXPECT_EQ(M3D_activate(1), 8);
    // Asking for the count has to settle the matter; neither the details nor a mastering voice may
    // be requested afterwards.
    EXPECT_EQ(fake.count("GetDeviceDetails"), 0);
    EXPECT_EQ(fake.count("CreateMasteringVoice"), 0);
    expectInactive();
}

TEST_F(ActivationTest, AFailureAtAnyPlatformCallUndoesEverything) {
    // How often a whole activation makes each call that can fail.
    ASSERT_EQ(M3D_activate(1), 0);
    // One clean round trip fills the log that timesCalled() counts. The counting is done before
    // the failure loop, whose activations add to the same log.
    ASSERT_EQ(M3D_activate(0), 0);
    const auto timesCalled = [this](const std::string& kind) {
        int n = 0;
        for (const auto& call : fake.calls()) {
            // Creations are told apart by class: arguments of "XAudio2,IXAudio2" are cut at the
            // comma and give the key "createInstance:XAudio2". Other calls use the bare method
            // name.
            const std::string key =
                call.method == "createInstance" ? "createInstance:" + call.args.substr(0, call.args.find(',')) : call.method;
            n += key == kind;
        }
        return n;
    };
    const std::pair<std::string, int> kinds[] = {
        {"createInstance:XAudio2", 1}, {"Initialize", 1},           {"GetDeviceCount", 1},
        {"GetDeviceDetails", 1},       {"CreateMasteringVoice", 1}, {"createInstance:AudioReverb", kSlotCount},
        {"CreateSubmixVoice", kSlotCount},
    };
    // Guards the table itself. If activation made one of these calls more often than listed, the
    // loop below would leave some failure points untried, so a wrong count stops the test here.
    for (const auto& [kind, count] : kinds) ASSERT_EQ(timesCalled(kind), count) << kind;

    for (const auto& [kind, count] : kinds) {
        for (int nth = 1; nth <= count; ++nth) {
            SCOPED_TRACE(kind + " #" + std::to_string(nth));
            fake.failNth(kind, nth);
            EXPECT_EQ(M3D_activate(1), 8);
            expectInactive();
            fake.clearFailures();
            // A successful activation straight after the failed one shows that the undo left
            // nothing behind that blocks or leaks into the next engine.
            EXPECT_EQ(M3D_activate(1), 0);
            EXPECT_EQ(M3D_activate(0), 0);
            EXPECT_EQ(fake.liveObjects(), 0);
        }
    }
}

// A submix voice holds its reverb and the mastering voice receives every
// submix voice, so the undo must free each object before what it uses.
TEST_F(ActivationTest, AFailureLateInActivationUndoesInDependencyOrder) {
    // When the tenth submix voice fails, nine slots are complete and the tenth has a reverb but no
    // voice. The undo therefore holds 2 * 9 + 3 = 21 entries: nine voice and reverb pairs, the
    // lone reverb, the mastering voice and the engine.
    constexpr int failing = 10;
    fake.failNth("CreateSubmixVoice", failing);
    ASSERT_EQ(M3D_activate(1), 8);
    expectInactive();

    const auto& calls = fake.calls();
    size_t failedAt = calls.size();
    // Stops at the tenth CreateSubmixVoice in the log; if there is none, failedAt stays at
    // calls.size() and the assertion below reports it.
    for (size_t i = 0, seen = 0; i < calls.size(); ++i)
        if (calls[i].method == "CreateSubmixVoice" && ++seen == failing) {
            failedAt = i;
            break;
        }
    ASSERT_LT(failedAt, calls.size());
    // The failing call names the reverb effect it was handed.
    const std::string& args = calls[failedAt].args;
    const size_t open = args.find('[');
    ASSERT_NE(open, std::string::npos) << args;
    // Takes the text between the bracket and the first colon, so "[reverb#10:1:1]" gives
    // "reverb#10".
    const std::string failedReverb = args.substr(open + 1, args.find(':', open) - open - 1);
    ASSERT_EQ(failedReverb.rfind("reverb#", 0), 0u) << args;

    std::vector<std::string> undo;
    // Destructions and releases after the failing call are, in log order, the undo.
    for (size_t i = failedAt + 1; i < calls.size(); ++i)
        if (calls[i].method == "DestroyVoice" || calls[i].method == "Release") undo.push_back(calls[i].name());
    // Gives the position of a call in the undo, or -1 when it never happened, which the checks for
    // >= 0 then catch.
    const auto at = [&undo](const std::string& name) {
        for (size_t i = 0; i < undo.size(); ++i)
            if (undo[i] == name) return static_cast<long>(i);
        return -1L;
    };

    const std::vector<fake::VoiceState*> submixes = fake.voices(VoiceKind::Submix);
    ASSERT_EQ(submixes.size(), static_cast<size_t>(failing - 1));
    // Ends up as the latest position at which anything belonging to a slot was freed. Comparing
    // this one number with the mastering voice's position covers the slots' voices and reverbs
    // together.
    long lastSlotObject = -1;
    for (const fake::VoiceState* submix : submixes) {
        SCOPED_TRACE(submix->id);
        ASSERT_EQ(submix->effects.size(), 1u);
        const long destroyed = at(submix->id + ".DestroyVoice");
        ASSERT_GE(destroyed, 0);
        // Keeps the index destroyed + 1 below inside the list.
        ASSERT_LT(destroyed + 1, static_cast<long>(undo.size()));
        // The entry right after a voice's destruction must be the release of that same voice's
        // reverb, not just of some reverb.
        EXPECT_EQ(undo[destroyed + 1], fake.idOf(submix->effects[0].effect) + ".Release");
        lastSlotObject = std::max(lastSlotObject, destroyed + 1);
    }
    const long failedReverbReleased = at(failedReverb + ".Release");
    EXPECT_GE(failedReverbReleased, 0) << failedReverb;
    lastSlotObject = std::max(lastSlotObject, failedReverbReleased);

    const std::vector<fake::VoiceState*> masterings = fake.voices(VoiceKind::Mastering);
    ASSERT_EQ(masterings.size(), 1u);
    const long mastering = at(masterings[0]->id + ".DestroyVoice");
    const long engine = at("engine#1.Release");
    EXPECT_GE(mastering, 0);
    EXPECT_LT(lastSlotObject, mastering);
    EXPECT_LT(mastering, engine);
    EXPECT_EQ(engine, static_cast<long>(undo.size()) - 1);
    // Nothing is freed twice.
    EXPECT_EQ(undo.size(), static_cast<size_t>(2 * (failing - 1) + 3));
}

TEST_F(ActivationTest, AShortageOfMemoryEndsActivationThroughTheFailurePath) {
    // The failing allocation is picked by its size in bytes, here that of the slot array. If the
    // slots were allocated in another way, this size would have to follow.
    const size_t blocks[] = {kSlotCount * sizeof(SampleSlot)};
    for (size_t size : blocks) {
        SCOPED_TRACE(size);
        {
            // The shortage lasts for this inner scope, so the activation further down gets its
            // memory again.
            fake::ArrayAllocationFailure shortage(size);
            EXPECT_EQ(M3D_activate(1), 8);
        }
        expectInactive();
        EXPECT_EQ(M3D_activate(1), 0);
        EXPECT_EQ(M3D_activate(0), 0);
    }
}

TEST_F(ActivationTest, IgnoredResultsDoNotFailActivation) {
    // The reverb's parameters fail for each slot, yet activation still succeeds: it ignores this
    // result, unlike those of the calls listed in the failure test above.
    fake.failAlways("SetEffectParameters");
    EXPECT_EQ(M3D_activate(1), 0);
    EXPECT_NE(gEngine.slots, nullptr);
}

TEST_F(ActivationTest, ActivatingTwiceLeavesTheFirstEngineAlone) {
    ASSERT_EQ(M3D_activate(1), 0);
    IXAudio2* const engine = gEngine.xaudio2;
    SampleSlot* const slots = gEngine.slots;
    SampleSlot* const allocated = slotFromHandle(M3D_allocate_3D_sample_handle());
    ASSERT_NE(allocated, nullptr);
    SampleSlot& slot = *allocated;
    // A bound, playing sample gives a second activation something to destroy or reset, so the
    // checks on voice and status below mean more than comparing two pointers.
    int16_t data[32] = {};
    fake::bindDirectly(fake, slot, data, sizeof data);
    slot.status = Playing;
    IXAudio2SourceVoice* const voice = slot.sourceVoice;

    EXPECT_EQ(M3D_activate(1), 2);
    EXPECT_TRUE(fake.calls().empty());  // the settings file is not read either
    EXPECT_EQ(gEngine.xaudio2, engine);
    EXPECT_EQ(gEngine.slots, slots);
    EXPECT_EQ(slot.sourceVoice, voice);
    EXPECT_EQ(slot.status, Playing);
}

TEST_F(ActivationTest, DeactivatingAnInactiveEngineFails) {
    EXPECT_EQ(M3D_activate(0), 8);
    ASSERT_EQ(M3D_activate(1), 0);
    EXPECT_EQ(M3D_activate(0), 0);
    fake.clearCalls();
    // The refusal must come before any platform call, as the engine's objects are already freed by
    // this point.
    EXPECT_EQ(M3D_activate(0), 8);
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(ActivationTest, DeactivationEndsSamplesBeforeTheirVoicesAndTheEngineLast) {
    ASSERT_EQ(M3D_activate(1), 0);
    int16_t data[32] = {};
    // The first slot, an inner one and a high one play; the rest have no source voice, so teardown
    // has to cope with both kinds.
    const int bound[] = {0, 5, 63};
    // An empty name marks a slot without a source voice.
    std::vector<std::string> sourceIds(kSlotCount);
    for (int i : bound) {
        SampleSlot& slot = gEngine.slots[i];
        slot.status = Done;
        fake::bindDirectly(fake, slot, data, sizeof data);
        slot.sourceVoice->Start(0, 0);
        slot.status = Playing;
        sourceIds[i] = fake.idOf(slot.sourceVoice);
    }
    // Slot 0 plays without a timer. Only handles 12 and 13 may turn up in timerCalls, so a slot
    // with a zero timer must not reach the host's hooks.
    gEngine.slots[5].autoUpdateTimer = 12;
    gEngine.slots[63].autoUpdateTimer = 13;
    std::vector<std::string> expected;
    // The names are collected now because deactivation frees the objects. A playing slot
    // contributes four entries (stop and destroy the source, destroy the submix, release the
    // reverb), any other slot the last two.
    for (int i = 0; i < kSlotCount; ++i) {
        if (!sourceIds[i].empty()) {
            expected.push_back(sourceIds[i] + ".Stop");
            expected.push_back(sourceIds[i] + ".DestroyVoice");
        }
        expected.push_back(fake.idOf(gEngine.slots[i].submixVoice) + ".DestroyVoice");
        expected.push_back(fake.idOf(gEngine.slots[i].reverbEffect) + ".Release");
    }
    expected.push_back("mastering#1.DestroyVoice");
    expected.push_back("engine#1.Release");
    fake.clearCalls();

    EXPECT_EQ(M3D_activate(0), 0);
    EXPECT_EQ(fake.callNames(), expected);
    EXPECT_EQ(timerCalls, (std::vector<std::pair<std::string, TimerHandle>>{
                              {"stop", 12}, {"release", 12}, {"stop", 13}, {"release", 13}}));
    expectInactive();
}

// Starts at -1, a value none of the tests expects from M3D_activate, so a callback that never ran
// cannot pass for a result of 0.
int32_t resultInsideNotification = -1;
ObjectHandle endedInsideNotification = 0;
void QAPI deactivateFromNotification(HostValue) { resultInsideNotification = M3D_activate(0); }
void QAPI endFromNotification(HostValue) { M3D_end_3D_sample(endedInsideNotification); }

// Plays the slot's buffer to its end, as the engine's thread would.
void finishPlaying(fake::FakePlatform& fake, SampleSlot& slot, EosCallback callback) {
    int16_t* data = new int16_t[16]();
    fake::bindDirectly(fake, slot, data, 16 * sizeof(int16_t));
    slot.eosCallback = callback;
    fake::playDirectly(slot);
    fake.finishBuffer(slot.sourceVoice);
    // The slot must let go of the buffer before it is freed below, or later code could read
    // through a dangling pointer.
    slot.data = nullptr;
    delete[] data;
}

int endsReported = 0;
void QAPI countEnd(HostValue) { ++endsReported; }

// Destroying voices on the engine's own thread deadlocks the engine: there a
// deactivation only ends it. Its pool closes, every voice stops, no further
// notification reaches the host; the next host-thread call tears it down,
// and the next activation starts afresh.
TEST_F(ActivationTest, DeactivationInsideTheEndOfBufferNotificationEndsTheEngine) {
    ASSERT_EQ(M3D_activate(1), 0);
    // Four buffers, one for each sample, and static so that they outlive the function while voices
    // may still refer to them.
    static int16_t data[4][16] = {};
    std::vector<ObjectHandle> samples;
    std::vector<IXAudio2SourceVoice*> voices;
    for (auto& pcm : data) {
        const ObjectHandle h = M3D_allocate_3D_sample_handle();
        const SampleDataInfo info = {1, pcm, sizeof pcm, 22050, 16, 1};
        ASSERT_EQ(M3D_set_3D_sample_data(h, &info), 1);
        M3D_set_3D_EOS(0, h, countEnd);
        M3D_start_3D_sample(h);
        samples.push_back(h);
        voices.push_back(slotFromHandle(h)->sourceVoice);
    }
    // Replaces the first sample's counting callback, so endsReported counts ends of the other
    // three alone.
    M3D_set_3D_EOS(0, samples[0], deactivateFromNotification);
    resultInsideNotification = -1;
    endsReported = 0;
    fake.clearCalls();

    fake.finishBuffer(voices[0]);
    EXPECT_EQ(resultInsideNotification, 0);
    EXPECT_EQ(fake.count("DestroyVoice"), 0);
    for (IXAudio2SourceVoice* v : voices) EXPECT_FALSE(fake.voice(v)->running);
    // Buffers that end after the deactivation stand for notifications already on their way; none
    // may reach countEnd.
    for (size_t i = 1; i < voices.size(); ++i) fake.finishBuffer(voices[i]);
    EXPECT_EQ(endsReported, 0);
    EXPECT_NE(gEngine.xaudio2, nullptr);  // left for a host thread

    // Any host-thread call finishes it, sources before the voices they send to.
    EXPECT_EQ(M3D_3D_sample_status(samples[1]), 0u);
    const std::vector<std::string> destroyed = fake.callNames({"DestroyVoice"});
    // Four sources, one submix voice per slot and the mastering voice. Unlike an ordinary
    // deactivation, which goes slot by slot, this late teardown destroys the four sources first.
    ASSERT_EQ(destroyed.size(), voices.size() + kSlotCount + 1);
    for (size_t i = 0; i < voices.size(); ++i) EXPECT_EQ(destroyed[i].rfind("source#", 0), 0u) << destroyed[i];
    EXPECT_EQ(destroyed.back(), "mastering#1.DestroyVoice");
    expectInactive();
    // The status call already finished the teardown, so there is nothing left to deactivate.
    EXPECT_EQ(M3D_activate(0), 8);
    ASSERT_EQ(M3D_activate(1), 0);
    const ObjectHandle fresh = M3D_allocate_3D_sample_handle();
    // The new pool hands out its first slot again; nothing of the old allocations remains.
    EXPECT_EQ(slotFromHandle(fresh), &gEngine.slots[0]);
    EXPECT_EQ(M3D_active_3D_sample_count(), 1);
    EXPECT_EQ(M3D_activate(0), 0);
    expectInactive();
}

TEST_F(ActivationTest, VoicesEndedInsideANotificationGoBeforeEverySubmixVoice) {
    ASSERT_EQ(M3D_activate(1), 0);
    endedInsideNotification = M3D_allocate_3D_sample_handle();
    SampleSlot* slot = slotFromHandle(endedInsideNotification);
    ASSERT_NE(slot, nullptr);
    finishPlaying(fake, *slot, endFromNotification);
    // Ending the sample inside the callback detaches the voice from its slot but does not destroy
    // it, so deactivation cannot find it by walking the slots and has to take it from elsewhere.
    ASSERT_EQ(slot->sourceVoice, nullptr);
    ASSERT_EQ(fake.count("DestroyVoice"), 0);
    fake.clearCalls();

    EXPECT_EQ(M3D_activate(0), 0);
    const std::vector<std::string> destroyed = fake.callNames({"DestroyVoice"});
    ASSERT_FALSE(destroyed.empty());
    // The detached voice still sends to a submix voice, so it has to be destroyed before the first
    // of them.
    EXPECT_EQ(destroyed.front().rfind("source#", 0), 0u) << destroyed.front();
    EXPECT_EQ(fake.liveObjects(), 0);
}

// Hands out the notification of a slot's buffer from the host's timer-stop
// hook, which deactivation calls for each slot just before ending it.
fake::FakePlatform* notifyingFake = nullptr;
// Handle of the one timer whose stop delivers the notification; stops of other timers are merely
// recorded.
TimerHandle notifyOnStopOf = 0;
IXAudio2SourceVoice* notifiedVoice = nullptr;
bool calledBack = false;
void QAPI stopTimerAndNotify(TimerHandle timer) {
    recordStopTimer(timer);
    if (timer != notifyOnStopOf || !notifyingFake) return;
    notifyingFake->finishBuffer(notifiedVoice);
}
void QAPI endAndNote(HostValue) {
    // Set before anything else, so the test learns that the callback ran even if the call after it
    // does nothing.
    calledBack = true;
    M3D_end_3D_sample(endedInsideNotification);
}
void QAPI releaseFromNotification(HostValue) {
    calledBack = true;
    M3D_release_3D_sample_handle(endedInsideNotification);
}

// Once deactivation has begun no notification reaches the host, and every
// voice goes before what it sends to.
TEST_F(ActivationTest, ANotificationDuringDeactivationReachesNobodyAndLeavesNoVoiceBehind) {
    struct Case {
        const char* name;
        int timerSlot;     // whose timer-stop hook delivers the notification
        int notifiedSlot;  // whose buffer ends; its host callback ends or releases it
        EosCallback callback;
    };
    // The cases place the notification before the notified slot's turn, at its own turn, and at
    // the last slot's turn. The last is the tightest: no later slot is processed, so a voice put
    // aside there could easily be left behind.
    const Case cases[] = {
        {"a later slot would end itself", 0, 1, endAndNote},
        {"the slot about to end would release itself", 2, 2, releaseFromNotification},
        {"the last slot would end itself", kSlotCount - 1, kSlotCount - 1, endAndNote},
    };
    // Data of its own for each slot: binding refuses a fifth player of the same data.
    static int16_t data[kSlotCount][16] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(M3D_activate(1), 0);
        IXAudio2* const engine = gEngine.xaudio2;
        // Every slot plays, so that every submix voice has a source voice to outlive.
        for (int i = 0; i < kSlotCount; ++i) {
            const ObjectHandle sample = M3D_allocate_3D_sample_handle();
            const SampleDataInfo info = {1, data[i], sizeof data[i], 22050, 16, 1};
            ASSERT_EQ(M3D_set_3D_sample_data(sample, &info), 1);
            M3D_start_3D_sample(sample);
        }
        SampleSlot& notified = gEngine.slots[c.notifiedSlot];
        endedInsideNotification = handleOf(&notified);
        M3D_set_3D_EOS(0, endedInsideNotification, c.callback);
        notifyingFake = &fake;
        // The offset of 40 keeps the handle from being zero for slot 0; a zero handle means no
        // timer, and the hook would never be called.
        notifyOnStopOf = 40 + c.timerSlot;
        notifiedVoice = notified.sourceVoice;
        gEngine.slots[c.timerSlot].autoUpdateTimer = notifyOnStopOf;
        gHost.AIL_stop_timer = stopTimerAndNotify;
        calledBack = false;
        fake.clearCalls();

        EXPECT_EQ(M3D_activate(0), 0);
        // The recording hook comes back and the pointer is cleared, so that no later timer stop
        // can deliver another notification into this fake.
        gHost.AIL_stop_timer = recordStopTimer;
        notifyingFake = nullptr;
        EXPECT_FALSE(calledBack);
        EXPECT_TRUE(fake.voice(notifiedVoice)->destroyed);

        // Each source voice goes before every voice it sends to, every
        // submix voice before the mastering voice.
        std::set<std::string> gone;
        int sourcesDestroyed = 0;
        for (const fake::Call& call : fake.calls()) {
            if (call.method != "DestroyVoice") continue;
            for (fake::VoiceState* source : fake.voices(VoiceKind::Source)) {
                if (source->id != call.object) continue;
                ++sourcesDestroyed;
                // A source whose sends were not recorded would pass the order check without
                // testing anything, so both are required here.
                ASSERT_EQ(source->sends.size(), 2u);
                for (const fake::SendRecord& send : source->sends)
                    EXPECT_EQ(gone.count(fake.idOf(send.voice)), 0u) << call.object << " after " << fake.idOf(send.voice);
            }
            if (call.object.rfind("submix#", 0) == 0) {
                for (fake::VoiceState* mastering : fake.voices(VoiceKind::Mastering))
                    EXPECT_EQ(gone.count(mastering->id), 0u) << call.object;
            }
            // Added after the checks, so while a call is examined the set holds just the voices
            // destroyed before it.
            gone.insert(call.object);
        }
        EXPECT_EQ(sourcesDestroyed, kSlotCount);
        EXPECT_EQ(fake.liveObjects(), 0);

        // A later engine at the same address finds nothing of this one to destroy.
        fake.clearCalls();
        // Puts the old address back to pose as a new engine that happens to get it. A voice still
        // remembered for the old engine would be destroyed a second time here. The pointer is then
        // cleared, or the next case's activation would return 2.
        gEngine.xaudio2 = engine;
        destroyRetiredVoices();
        gEngine.xaudio2 = nullptr;
        EXPECT_TRUE(fake.calls().empty());
    }
}

TEST_F(ActivationTest, ResetsTheListenerAndStopsItsTimer) {
    gEngine.listener.position = {4.0f, 5.0f, 6.0f};
    gEngine.listener.velocity = {1.0f, 1.0f, 1.0f};
    gEngine.listener.face = {1.0f, 0.0f, 0.0f};
    gEngine.listener.up = {0.0f, 0.0f, -1.0f};
    // The timer is set while the engine is inactive, so it is activation, not deactivation, that
    // must stop and then release it.
    gEngine.listener.autoUpdateTimer = 31;
    ASSERT_EQ(M3D_activate(1), 0);

    ListenerObject expected = {};
    expected.face = {0.0f, 0.0f, 1.0f};
    expected.up = {0.0f, 1.0f, 0.0f};
    // Compares position, velocity and the other fields up to x3dListener as raw bytes: zero apart
    // from a face along +z and an up vector along +y.
    EXPECT_EQ(std::memcmp(&gEngine.listener, &expected, offsetof(ListenerObject, x3dListener)), 0);
    EXPECT_EQ(timerCalls, (std::vector<std::pair<std::string, TimerHandle>>{{"stop", 31}, {"release", 31}}));
}

TEST_F(ActivationTest, ReverbVolumeComesFromTheSettingsFile) {
    struct Case {
        const char* file;  // null: no settings file
        float volume;
    };
    // Text without a leading number gives 0, and a trailing unit is ignored, so "2.25dB" is 2.25.
    // 1e39 is beyond the range of float and -3e38 within it, yet both end at the limit of 16777216
    // with their sign kept. 1e-50 is smaller than the smallest float and becomes 0.
    const Case cases[] = {
        {nullptr, 1.0f},
        {"[PARAMETERS]\nReverbVolume=0.5\n", 0.5f},
        {"[PARAMETERS]\nReverbVolume=loud\n", 0.0f},
        {"[PARAMETERS]\nReverbVolume=2.25dB\n", 2.25f},
        // Kept finite and within the engine's largest level (2^24); no
        // number, as the Windows builds' C runtime reads "nan" and "inf", is 0.
        {"[PARAMETERS]\nReverbVolume=nan\n", 0.0f},
        {"[PARAMETERS]\nReverbVolume=-nan\n", 0.0f},
        {"[PARAMETERS]\nReverbVolume=inf\n", 0.0f},
        {"[PARAMETERS]\nReverbVolume=-Infinity\n", 0.0f},
        {"[PARAMETERS]\nReverbVolume=1e39\n", 16777216.0f},
        {"[PARAMETERS]\nReverbVolume=-3e38\n", -16777216.0f},
        {"[PARAMETERS]\nReverbVolume=16777217\n", 16777216.0f},
        {"[PARAMETERS]\nReverbVolume=-2\n", -2.0f},
        {"[PARAMETERS]\nReverbVolume=1e-50\n", 0.0f},
    };
    const fs::path file = fs::path("System") / "Vellacorde.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        fs::remove(file);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // activation reads it.
        if (c.file) std::ofstream(file) << c.file;
        // No case expects -7, so a volume that activation failed to set would show.
        gEngine.reverbVolume = -7.0f;
        ASSERT_EQ(M3D_activate(1), 0);
        EXPECT_EQ(gEngine.reverbVolume, c.volume);
        ASSERT_EQ(M3D_activate(0), 0);
        EXPECT_EQ(gEngine.reverbVolume, c.volume);  // kept after deactivation
    }
    // The first case wrote the default.
    fs::remove(file);
    ASSERT_EQ(M3D_activate(1), 0);
    std::ifstream written(file);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("ReverbVolume=1.0"), std::string::npos) << text;
}

// One reading of the settings file for everything activation takes from it
// (the reverb volume, the log's level and file, every switch), and one more
// opening only to rewrite it when the volume is missing.
TEST_F(ActivationTest, TheSettingsFileIsOpenedOnceToReadAndOnceToRewrite) {
    const std::string keys = "LogLevel=info\nLogFile=quendra-test.log\nCorrectFilteredSends=on\nSharedReverb=off\n";
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::map<std::string, std::string> environment;
        int opens;
    } cases[] = {
        {"no file: read, then written anew", std::nullopt, {}, 1},
        {"the volume there", "[PARAMETERS]\nReverbVolume=0.5\n", {}, 1},
        {"the volume missing: read, then rewritten", "[PARAMETERS]\nOther=1\n", {}, 2},
        {"every key there", "[PARAMETERS]\nReverbVolume=0.5\n" + keys, {}, 1},
        {"every key but the volume", "[PARAMETERS]\n" + keys, {}, 2},
        {"every variable set too", "[PARAMETERS]\nReverbVolume=0.5\n" + keys,
         {{"QUENDRA_LOG_LEVEL", "trace"}, {"QUENDRA_CORRECT_FILTERED_SENDS", "off"}}, 1},
    };
    const fs::path file = fs::path("System") / "Vellacorde.ini";
    // Spelled with the platform's separator, because it is compared with the text of the logged
    // call, not resolved as a path.
    const std::string path = std::string("System") + platform::kPathSeparator + "Vellacorde.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        if (c.file) std::ofstream(file) << *c.file;
        // Replaced for each case, so variables from one case cannot reach the next.
        fake.environment = c.environment;
        fake.clearCalls();
        ASSERT_EQ(M3D_activate(1), 0);
        int opens = 0;
        // The path must be followed by a comma, the end of the first argument, so opening the log
        // file named in the keys is not counted.
        for (const auto& call : fake.calls()) opens += call.method == "openTextFile" && call.args.rfind(path + ",", 0) == 0;
        EXPECT_EQ(opens, c.opens);
        ASSERT_EQ(M3D_activate(0), 0);
    }
}

TEST_F(ActivationTest, ReverbVolumeIsReadEvenWhenTheEngineCannotBeCreated) {
    std::ofstream(fs::path("System") / "Vellacorde.ini") << "[PARAMETERS]\nReverbVolume=0.5\n";
    // The failure hits the very first creation. The volume of 0.5 still arrives because the
    // settings are read before it, and the undo leaves that value in place.
    fake.failNth("createInstance:XAudio2", 1);
    EXPECT_EQ(M3D_activate(1), 8);
    EXPECT_EQ(gEngine.reverbVolume, 0.5f);
    expectInactive();
}

// Uses no fixture, since ActivationTest would already have called M3D_startup. The provider's
// state is global, so it is reset by hand to remove what earlier tests left. An empty log means
// that not even the settings file was opened.
TEST(ActivationBeforeStartup, IsRefusedWithoutTouchingAnything) {
    fake::FakePlatform fake;
    fake::resetProviderState();
    EXPECT_EQ(M3D_activate(1), 8);
    EXPECT_EQ(M3D_activate(0), 8);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(gEngine.xaudio2, nullptr);
    EXPECT_EQ(gEngine.slots, nullptr);
}

}  // namespace
}  // namespace quendra
