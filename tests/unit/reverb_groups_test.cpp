// The shared reverb groups against the recording fake, through the entries: the
// engine calls that carry out each change of a slot's reverb (a group made,
// given new parameters, a slot's submix moved, a group woken and put to rest),
// in order, and where each slot's submix sends.
#include "reverb/groups.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/entries.h"
#include "fake/provider_fixture.h"
#include "reverb/rooms.h"

namespace quendra {
namespace {

// The calls that shape the reverb graph; voices' own calls and the mix left out.
bool isGraphCall(const fake::Call& call) {
    static const char* const kMethods[] = {"createInstance",   "CreateSubmixVoice", "SetEffectParameters",
                                           "SetOutputVoices",  "EnableEffect",      "DisableEffect",
                                           "DestroyVoice",     "RegisterForCallbacks", "UnregisterForCallbacks"};
    if (call.object.rfind("source", 0) == 0) return false;
    for (const char* method : kMethods)
        if (call.method == method) return true;
    return false;
}

XAUDIO2FX_REVERB_PARAMETERS roomWithLevel(int type, float level) {
    XAUDIO2FX_REVERB_I3DL2_PARAMETERS preset = RoomPresetTable[type];
    preset.Room = effectsLevelToRoom(level);
    return convertReverbParameters(preset);
}

class SharedReverbGroups : public fake::StartedInFolderTest {
protected:
    SharedReverbGroups() : StartedInFolderTest("groups") {}
    void SetUp() override {
        StartedInFolderTest::SetUp();
        fake.environment["QUENDRA_SHARED_REVERB"] = "on";
    }
    // A sample allocated and given a tenth of a second of silence.
    ObjectHandle bound() {
        static const int16_t pcm[4800] = {};
        static const SampleDataInfo info = {1, pcm, sizeof pcm, 48000, 16, 1};
        const ObjectHandle sample = M3D_allocate_3D_sample_handle();
        EXPECT_EQ(M3D_set_3D_sample_data(sample, &info), 1);
        return sample;
    }
    // The graph calls since the last look.
    std::vector<std::string> graphCalls() {
        std::vector<std::string> texts;
        for (const auto& call : fake.calls())
            if (isGraphCall(call)) texts.push_back(call.text());
        fake.clearCalls();
        return texts;
    }
    void passes(int count) {
        for (int k = 0; k < count; ++k)
            for (IXAudio2EngineCallback* callback : fake.engineCallbacks) {
                callback->OnProcessingPassStart();
                callback->OnProcessingPassEnd();
            }
    }
    // The passes from now to the first that makes a graph call, at most
    // `limit` (0 if none does); its calls are kept in `passCalls`.
    int passesUntilAGraphCall(int limit) {
        graphCalls();
        for (int k = 1; k <= limit; ++k) {
            passes(1);
            passCalls = graphCalls();
            if (!passCalls.empty()) return k;
        }
        return 0;
    }
    std::vector<std::string> passCalls;
    // The group the sample's own submix feeds, and that group's parameters.
    std::string groupOf(ObjectHandle sample) {
        const fake::VoiceState* own = fake.voice(slotFromHandle(sample)->submixVoice);
        if (!own || own->sends.size() != 1) return "none";
        return fake.idOf(own->sends[0].voice);
    }
    bool groupHas(ObjectHandle sample, const XAUDIO2FX_REVERB_PARAMETERS& expected) {
        const fake::VoiceState* own = fake.voice(slotFromHandle(sample)->submixVoice);
        if (!own || own->sends.size() != 1) return false;
        const fake::VoiceState* group = fake.voice(own->sends[0].voice);
        return group && group->effectParameters.size() == sizeof expected &&
               std::memcmp(group->effectParameters.data(), &expected, sizeof expected) == 0;
    }
};

// One game's steps through every kind of change the groups carry out: a level
// set apart on one of three ringing slots, a room change that every ringing
// slot takes alike, one that a released slot's tail rings through, the rest
// once the tails are over and the wake of the next start.
TEST_F(SharedReverbGroups, EachChangeMakesItsCallsInOrder) {
    ASSERT_EQ(M3D_activate(1), 0);
    EXPECT_EQ(graphCalls(), (std::vector<std::string>{"createInstance(XAudio2,IXAudio2)",
                                                       "engine#1.RegisterForCallbacks()"}));

    const ObjectHandle a = bound(), b = bound(), c = bound();
    // Equal parameters, one group, made resting.
    EXPECT_EQ(graphCalls(), (std::vector<std::string>{
                                "createInstance(AudioReverb,IUnknown)",
                                "engine#1.CreateSubmixVoice(1,48000,0,1,null,[reverb#1:0:1])",
                                "submix#1.SetEffectParameters(0,52,0)",
                                "engine#1.CreateSubmixVoice(1,48000,0,0,[submix#1:0x0],null)",
                                "engine#1.CreateSubmixVoice(1,48000,0,0,[submix#1:0x0],null)",
                                "engine#1.CreateSubmixVoice(1,48000,0,0,[submix#1:0x0],null)",
                            }));
    for (ObjectHandle sample : {a, b, c}) M3D_start_3D_sample(sample);
    EXPECT_EQ(graphCalls(), std::vector<std::string>{"submix#1.EnableEffect(0,0)"});
    passes(1);
    EXPECT_EQ(reverbGroupCounts().inexact, 0);

    // One of three ringing slots changes: the group follows the two, the one
    // moves to a group of its own, woken since it sounds.
    M3D_set_3D_sample_effects_level(b, 0.5f);
    EXPECT_EQ(graphCalls(), (std::vector<std::string>{
                                "createInstance(AudioReverb,IUnknown)",
                                "engine#1.CreateSubmixVoice(1,48000,0,1,null,[reverb#2:0:1])",
                                "submix#5.SetEffectParameters(0,52,0)",
                                "submix#5.EnableEffect(0,0)",
                                "submix#3.SetOutputVoices(1)",
                            }));
    EXPECT_EQ(groupOf(a), "submix#1");
    EXPECT_EQ(groupOf(b), "submix#5");
    EXPECT_EQ(groupOf(c), "submix#1");
    EXPECT_TRUE(groupHas(b, roomWithLevel(0, 0.5f)));
    EXPECT_EQ(reverbGroupCounts().inexact, 1);

    // Every slot that feeds each group changes alike: the groups change. The
    // sound the moved slot left in the first rings on there with the others'
    // parameters, not its own.
    M3D_set_3D_room_type(2);
    EXPECT_EQ(graphCalls(), (std::vector<std::string>{
                                "submix#1.SetEffectParameters(0,52,0)",
                                "submix#5.SetEffectParameters(0,52,0)",
                            }));
    EXPECT_TRUE(groupHas(a, roomWithLevel(2, 0.0f)));
    EXPECT_TRUE(groupHas(c, roomWithLevel(2, 0.0f)));
    EXPECT_TRUE(groupHas(b, roomWithLevel(2, 0.5f)));
    EXPECT_EQ(reverbGroupCounts().inexact, 2);

    // A released slot rings on, fainter than the one that sounds beside it:
    // the group follows the sounding one into the new room and the released
    // one moves out to a group of its parameters, made resting.
    M3D_end_3D_sample(a);
    M3D_release_3D_sample_handle(a);
    passes(50);
    graphCalls();
    M3D_set_3D_room_type(5);
    EXPECT_EQ(graphCalls(), (std::vector<std::string>{
                                "submix#1.SetEffectParameters(0,52,0)",
                                "submix#5.SetEffectParameters(0,52,0)",
                                "createInstance(AudioReverb,IUnknown)",
                                "engine#1.CreateSubmixVoice(1,48000,0,1,null,[reverb#3:0:1])",
                                "submix#6.SetEffectParameters(0,52,0)",
                                "submix#2.SetOutputVoices(1)",
                            }));
    EXPECT_EQ(groupOf(a), "submix#6");
    EXPECT_TRUE(groupHas(a, roomWithLevel(2, 0.0f)));
    EXPECT_TRUE(groupHas(c, roomWithLevel(5, 0.0f)));
    EXPECT_TRUE(groupHas(b, roomWithLevel(5, 0.5f)));
    EXPECT_EQ(reverbGroupCounts().inexact, 3);
    EXPECT_EQ(reverbGroupCounts().made, 3);
    EXPECT_EQ(reverbGroupCounts().awake, 2);

    // Both woken groups rest together, three decay times of the stone room
    // (2.31 s) after both its delays (29 ms) and two passes more: 698 passes.
    M3D_stop_3D_sample(b);
    M3D_stop_3D_sample(c);
    EXPECT_EQ(passesUntilAGraphCall(2000), 698);
    EXPECT_EQ(passCalls, (std::vector<std::string>{
                             "submix#1.DisableEffect(0,0)",
                             "submix#5.DisableEffect(0,0)",
                         }));
    EXPECT_EQ(reverbGroupCounts().awake, 0);
    // The same room again changes no slot: no call.
    M3D_set_3D_room_type(5);
    EXPECT_EQ(graphCalls(), std::vector<std::string>{});
    M3D_start_3D_sample(b);
    EXPECT_EQ(graphCalls(), std::vector<std::string>{"submix#5.EnableEffect(0,0)"});
    ASSERT_EQ(M3D_activate(0), 0);
    // The slots' submixes first, since they feed the groups.
    EXPECT_EQ(graphCalls(), (std::vector<std::string>{
                                "submix#2.DestroyVoice()",
                                "submix#3.DestroyVoice()",
                                "submix#4.DestroyVoice()",
                                "engine#1.UnregisterForCallbacks()",
                                "submix#1.DestroyVoice()",
                                "submix#5.DestroyVoice()",
                                "submix#6.DestroyVoice()",
                                "mastering#1.DestroyVoice()",
                            }));
    EXPECT_EQ(fake.liveObjects(), 0);
}

// A level change moves a silent slot to a group of its own, made resting;
// another host thread starts the sample while that group is being made,
// after the plan and before the move. The start wakes the group the slot
// still feeds; the move must wake the one it joins, or the voice feeds a
// resting reverb, which the engine passes on dry.
TEST_F(SharedReverbGroups, AStartBetweenThePlanAndTheMoveWakesTheGroupJoined) {
    ASSERT_EQ(M3D_activate(1), 0);
    const ObjectHandle a = bound();
    graphCalls();
    fake.onCall = [&](const fake::Call& call) {
        if (call.method != "createInstance") return false;
        M3D_start_3D_sample(a);
        return true;
    };
    M3D_set_3D_sample_effects_level(a, 0.5f);
    EXPECT_EQ(graphCalls(), (std::vector<std::string>{
                                "createInstance(AudioReverb,IUnknown)",
                                "submix#1.EnableEffect(0,0)",
                                "engine#1.CreateSubmixVoice(1,48000,0,1,null,[reverb#2:0:1])",
                                "submix#3.SetEffectParameters(0,52,0)",
                                "submix#3.EnableEffect(0,0)",
                                "submix#2.SetOutputVoices(1)",
                            }));
    EXPECT_EQ(groupOf(a), "submix#3");
    EXPECT_EQ(M3D_3D_sample_status(a), static_cast<uint32_t>(Playing));
    EXPECT_EQ(reverbGroupCounts().awake, 2);
}

// A group rests only once none of its slots sounds, its tail counted from
// the last to stop.
TEST_F(SharedReverbGroups, AGroupRestsATailAfterItsLastSlotStops) {
    ASSERT_EQ(M3D_activate(1), 0);
    const ObjectHandle a = bound(), b = bound();
    M3D_start_3D_sample(a);
    M3D_start_3D_sample(b);
    passes(3);
    M3D_end_3D_sample(a);
    EXPECT_EQ(passesUntilAGraphCall(1500), 0);
    M3D_stop_3D_sample(b);
    // Three decay times of the generic room (1.49 s) after both its delays
    // (18 ms), and two passes more: 451.
    EXPECT_EQ(passesUntilAGraphCall(1500), 451);
    EXPECT_EQ(passCalls, std::vector<std::string>{"submix#1.DisableEffect(0,0)"});
}

// A group that cannot be made leaves the slot in the group it feeds, and
// nothing behind; the same change asked again, or the next one, makes it.
TEST_F(SharedReverbGroups, AGroupThatCannotBeMadeLeavesTheSlotWhereItWas) {
    for (const char* failing : {"createInstance:AudioReverb", "CreateSubmixVoice"}) {
        SCOPED_TRACE(failing);
        ASSERT_EQ(M3D_activate(1), 0);
        const ObjectHandle a = bound(), b = bound();
        M3D_start_3D_sample(a);
        M3D_start_3D_sample(b);
        const std::string first = groupOf(b);
        const int live = fake.liveObjects();
        fake.failNth(failing, 1);
        M3D_set_3D_sample_effects_level(b, 0.5f);
        EXPECT_EQ(groupOf(b), first);
        EXPECT_EQ(fake.liveObjects(), live);
        EXPECT_EQ(reverbGroupCounts().made, 1);
        // The same level again is a change still to be made, not one made.
        M3D_set_3D_sample_effects_level(b, 0.5f);
        EXPECT_NE(groupOf(b), first);
        EXPECT_TRUE(groupHas(b, roomWithLevel(0, 0.5f)));
        M3D_set_3D_sample_effects_level(b, 0.25f);
        EXPECT_NE(groupOf(b), first);
        EXPECT_TRUE(groupHas(b, roomWithLevel(0, 0.25f)));
        EXPECT_EQ(reverbGroupCounts().made, 2);
        EXPECT_EQ(reverbGroupCounts().awake, 2);
        ASSERT_EQ(M3D_activate(0), 0);
        EXPECT_EQ(fake.liveObjects(), 0);
    }
}

}  // namespace
}  // namespace quendra
