// Headphones through the provider's entries on the recording fake: the
// switch and its bad values, the calls with it off (today's) and on (the
// binaural graph), what the mix hands the binaural submix, the failures that
// leave the speaker pan, and hostile input.
#include "spatial/binaural_graph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/entries.h"
#include "common/volumes.h"
#include "core/log.h"
#include "dsp/listener_frame.h"
#include "fake/provider_fixture.h"
#include "policy/engine_choices.h"
#include "settings/snapshot.h"

namespace quendra {
namespace {

using volumes::kUnity;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const int16_t kPcm[4800] = {};
const SampleDataInfo kInfo = {1, kPcm, sizeof kPcm, 48000, 16, 1};

bool isFileCall(const fake::Call& call) {
    return call.object.empty() && call.method.rfind("createInstance", 0) != 0 &&
           call.method.rfind("X3DAudio", 0) != 0 && call.method != "createEffect" &&
           call.method != "effectRunning" && call.method.rfind("co", 0) != 0;
}

dsp::BinauralParameters recordOf(const std::vector<uint8_t>& bytes) {
    dsp::BinauralParameters p{};
    EXPECT_EQ(bytes.size(), sizeof p);
    if (bytes.size() == sizeof p) std::memcpy(&p, bytes.data(), sizeof p);
    return p;
}

// Each object numbered by its first appearance among `calls`, so that two
// sessions compare whatever the fake made before them.
std::vector<std::string> numberedAfresh(const std::vector<std::string>& calls) {
    static const std::regex kId("([a-z]+)#([0-9]+)");
    std::map<std::string, std::string> renamed;
    std::map<std::string, int> counts;
    std::vector<std::string> texts;
    for (const std::string& text : calls) {
        std::string out;
        auto at = text.cbegin();
        for (std::sregex_iterator m(text.begin(), text.end(), kId), end; m != end; ++m) {
            out.append(at, text.cbegin() + m->position());
            const std::string id = m->str();
            if (!renamed.count(id)) renamed[id] = (*m)[1].str() + "#" + std::to_string(++counts[(*m)[1].str()]);
            out += renamed[id];
            at = text.cbegin() + m->position() + m->length();
        }
        out.append(at, text.cend());
        texts.push_back(out);
    }
    return texts;
}

bool finite(const dsp::BinauralParameters& p) {
    return std::isfinite(p.right) && std::isfinite(p.up) && std::isfinite(p.front);
}

class HeadphonesTest : public fake::StartedInFolderTest {
protected:
    HeadphonesTest() : StartedInFolderTest("headphones") {}

    void switchTo(const char* value) {
        if (value) fake.environment[kHeadphonesVariable] = value;
        else fake.environment.erase(kHeadphonesVariable);
    }
    void writeSettings(const std::string& text) {
        std::ofstream(folder_ / "System" / "Vellacorde.ini") << text;
    }
    // Engine, voice, effect and X3DAudio calls in order since the last look.
    std::vector<std::string> platformCalls() {
        std::vector<std::string> texts;
        for (const auto& call : fake.calls())
            if (!isFileCall(call)) texts.push_back(call.text());
        fake.clearCalls();
        return numberedAfresh(texts);
    }
    // A sample bound and started at (x, y, z).
    ObjectHandle playing(float x, float y, float z) {
        const ObjectHandle sample = M3D_allocate_3D_sample_handle();
        EXPECT_NE(sample, 0u);
        EXPECT_EQ(M3D_set_3D_sample_data(sample, &kInfo), 1);
        M3D_set_3D_sample_volume(sample, kUnity);
        M3D_set_3D_position(sample, x, y, z);
        M3D_start_3D_sample(sample);
        return sample;
    }
    // What a game does in a short session, its calls in order.
    std::vector<std::string> session() {
        fake.clearCalls();
        EXPECT_EQ(M3D_activate(1), 0);
        const ObjectHandle sample = playing(3.0f, 0.0f, 1.0f);
        M3D_set_3D_position(M3D_3D_open_listener(), 0.5f, 0.0f, 0.0f);
        M3D_set_3D_orientation(M3D_3D_open_listener(), 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
        M3D_set_3D_sample_occlusion(sample, 0.5f);
        M3D_release_3D_sample_handle(sample);
        EXPECT_EQ(M3D_activate(0), 0);
        EXPECT_EQ(fake.liveObjects(), 0);
        return platformCalls();
    }
    fake::VoiceState* sourceOf(ObjectHandle sample) {
        return fake.voice(reinterpret_cast<SampleSlot*>(sample)->sourceVoice);
    }
    // The binaural submix a sample's voice sends its direct path to, or null.
    fake::VoiceState* earsOf(ObjectHandle sample) {
        fake::VoiceState* source = sourceOf(sample);
        if (!source || source->sends.empty()) return nullptr;
        fake::VoiceState* first = fake.voice(source->sends[0].voice);
        return first && first->kind == fake::VoiceKind::Submix && !first->effects.empty() &&
                       first->effects[0].outputChannels == 2
                   ? first
                   : nullptr;
    }
};

// ---- The switch ------------------------------------------------------------

TEST_F(HeadphonesTest, OnlyOnSwitchesThemOnAndTheVariableWins) {
    struct Case {
        const char* variable;  // null: not set
        const char* key;       // null: no key in the settings file
        bool on;
        bool unrecognised;
    } cases[] = {
        {nullptr, nullptr, false, false}, {"on", nullptr, true, false},     {" YES ", nullptr, true, false},
        {"1", nullptr, true, false},      {"true", nullptr, true, false},   {"off", nullptr, false, false},
        {"auto", nullptr, false, false},  {"loud", nullptr, false, true},   {nullptr, "on", true, false},
        {nullptr, "No", false, false},    {nullptr, "maybe", false, true},  {"off", "on", false, false},
        {"on", "off", true, false},       {"", "on", true, false},          {"bogus", "on", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable ? c.variable : "(no variable)") + " / " + (c.key ? c.key : "(no key)"));
        switchTo(c.variable);
        writeSettings(std::string("[PARAMETERS]\nReverbVolume=1.0\n") + (c.key ? std::string("Headphones=") + c.key + "\n" : ""));
        const SettingsSnapshot settings = readSettingsSnapshot("Quendra");
        EXPECT_EQ(policy::decideEngine(switchesOf(settings), {}).headphones.on, c.on);
        EXPECT_EQ(settings.headphones.unrecognised, c.unrecognised);
        ASSERT_EQ(M3D_activate(1), 0);
        EXPECT_EQ(binauralGraphOn(), c.on);
        EXPECT_EQ(gEngine.choices.headphones.on, c.on);
        ASSERT_EQ(M3D_activate(0), 0);
    }
}

TEST_F(HeadphonesTest, TheKeyIsNeverWritten) {
    writeSettings("[PARAMETERS]\n");
    switchTo("on");
    ASSERT_EQ(M3D_activate(1), 0);
    ASSERT_EQ(M3D_activate(0), 0);
    std::ifstream in(folder_ / "System" / "Vellacorde.ini");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("Headphones"), std::string::npos) << text;
    EXPECT_NE(text.find("ReverbVolume"), std::string::npos) << "the settings were written";
}

// Off is today's provider, whatever turned it off; the speaker type changes nothing.
TEST_F(HeadphonesTest, OffMakesTheSameCallsWhateverTurnedItOff) {
    switchTo(nullptr);
    const std::vector<std::string> absent = session();
    ASSERT_FALSE(absent.empty());
    for (const std::string& call : absent) EXPECT_EQ(call.find("createEffect"), std::string::npos) << call;
    for (const char* value : {"off", "auto", "no", "headphones"}) {
        SCOPED_TRACE(value);
        switchTo(value);
        EXPECT_EQ(session(), absent);
    }
    switchTo(nullptr);
    M3D_set_3D_speaker_type(3);
    EXPECT_EQ(session(), absent);
    switchTo("on");
    const std::vector<std::string> on = session();
    M3D_set_3D_speaker_type(0);
    EXPECT_EQ(session(), on);
}


// ---- On: the graph ---------------------------------------------------------

// Activation makes one binaural submix and drops it again before anything
// else is made; otherwise it makes the calls it makes with headphones off.
TEST_F(HeadphonesTest, ActivationFirstSeesTheEngineRunTheEffect) {
    fake.clearCalls();
    ASSERT_EQ(M3D_activate(1), 0);
    const std::vector<std::string> off = platformCalls();
    ASSERT_EQ(M3D_activate(0), 0);
    switchTo("on");
    fake.clearCalls();
    ASSERT_EQ(M3D_activate(1), 0);
    std::vector<std::string> on = platformCalls();
    const std::vector<std::string> probe = {
        "createEffect(24)",
        "engine#1.CreateSubmixVoice(1,48000,0,0,[mastering#1:0x0],[effect#1:1:2])",
        "effectRunning(effect#1)",
        "submix#1.SetEffectParameters(0,24,0)",
        "effect#1.Release()",
        "submix#1.DestroyVoice()",
    };
    ASSERT_GE(on.size(), 5 + probe.size());
    EXPECT_EQ(std::vector<std::string>(on.begin() + 5, on.begin() + 5 + probe.size()), probe);
    on.erase(on.begin() + 5, on.begin() + 5 + probe.size());
    EXPECT_EQ(numberedAfresh(on), off);
    EXPECT_TRUE(binauralGraphOn());
    EXPECT_EQ(fake.liveObjects(), 1 + 1 + 2 * kSlotCount) << "the probe is gone";
}

// A slot's first binding makes its binaural submix, which its voices send
// their direct path to beside the reverb send, the effect running that
// path's filter in the send's place; later bindings of the slot use it again.
TEST_F(HeadphonesTest, ABindingSendsTheDirectPathThroughTheSlotsBinauralSubmix) {
    switchTo("on");
    ASSERT_EQ(M3D_activate(1), 0);
    fake.clearCalls();
    const ObjectHandle sample = M3D_allocate_3D_sample_handle();
    ASSERT_EQ(M3D_set_3D_sample_data(sample, &kInfo), 1);
    const SampleSlot& slot = *reinterpret_cast<SampleSlot*>(sample);
    const std::string reverb = fake.idOf(slot.submixVoice);
    const std::vector<std::string> calls = platformCalls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], "createEffect(24)");
    EXPECT_EQ(calls[1], "engine#1.CreateSubmixVoice(1,48000,0,0,[mastering#1:0x0],[effect#1:1:2])");
    EXPECT_EQ(calls[2], "effectRunning(effect#1)");
    EXPECT_EQ(calls[3], "submix#1.SetEffectParameters(0,24,0)");
    EXPECT_EQ(calls[4], "effect#1.Release()");
    EXPECT_EQ(calls[5], "engine#1.CreateSourceVoice(1,1,48000,96000,2,16,0,0,2,callback,[submix#1:0x0 submix#2:0x80],null)");
    fake::VoiceState* ears = earsOf(sample);
    ASSERT_NE(ears, nullptr);
    EXPECT_EQ(ears->processingStage, 0u);
    EXPECT_EQ(ears->inputChannels, 1u);
    ASSERT_EQ(ears->sends.size(), 1u);
    EXPECT_EQ(ears->sends[0].voice, gEngine.masteringVoice);
    EXPECT_EQ(ears->sends[0].flags, 0u);
    EXPECT_EQ(fake.idOf(sourceOf(sample)->sends[1].voice), reverb);
    // Centred until the first mix, filtered as a send is before its first setting.
    const dsp::BinauralParameters centred = recordOf(ears->effectParameters);
    EXPECT_EQ(centred.flags, dsp::kCentred | dsp::kLowPass);
    EXPECT_EQ(centred.frequency, XAUDIO2_MAX_FILTER_FREQUENCY);
    EXPECT_EQ(centred.oneOverQ, 1.0f);

    const IXAudio2Voice* first = sourceOf(sample)->sends[0].voice;
    ASSERT_EQ(M3D_set_3D_sample_data(sample, &kInfo), 1);
    EXPECT_EQ(fake.count("createEffect"), 0);
    EXPECT_EQ(sourceOf(sample)->sends[0].voice, first);
    const ObjectHandle other = M3D_allocate_3D_sample_handle();
    ASSERT_EQ(M3D_set_3D_sample_data(other, &kInfo), 1);
    EXPECT_EQ(fake.count("createEffect"), 1);
    EXPECT_NE(sourceOf(other)->sends[0].voice, first);
}

// The speaker pan's power sum to the binaural submix, the direction and the
// direct path's filter to its effect; the reverb send, the pitch, the volume
// and the reverb's filter as without.
TEST_F(HeadphonesTest, TheMixGivesThePansLoudnessAndTheDirection) {
    switchTo("on");
    ASSERT_EQ(M3D_activate(1), 0);
    fake.x3dOutput.matrix = {0.3f, 0.4f};
    fake.x3dOutput.reverbLevel = 0.25f;
    fake.x3dOutput.lpfDirect = 0.5f;
    const ObjectHandle listener = M3D_3D_open_listener();
    M3D_set_3D_position(listener, 1.0f, 2.0f, 3.0f);
    // The listener faces along the second triple and keeps its up, +y.
    M3D_set_3D_orientation(listener, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    fake.clearCalls();
    const ObjectHandle sample = playing(1.0f, 2.0f, 8.0f);
    const fake::VoiceState* source = sourceOf(sample);
    fake::VoiceState* ears = earsOf(sample);
    ASSERT_NE(ears, nullptr);
    IXAudio2Voice* binaural = source->sends[0].voice;
    IXAudio2Voice* reverb = source->sends[1].voice;
    ASSERT_EQ(source->outputMatrix.count(gEngine.masteringVoice), 0u) << "no speaker pan";
    EXPECT_EQ(source->outputMatrix.at(binaural), std::vector<float>{0.5f});
    EXPECT_EQ(source->outputMatrix.at(reverb), std::vector<float>{0.25f});
    EXPECT_EQ(source->outputFilter.count(binaural), 0u) << "no filter on the direct send";
    EXPECT_EQ(source->outputFilter.count(reverb), 1u);
    // Facing +x with +y up, the emitter 5 ahead along +z is on the left: x3d's right ear is top x front.
    const dsp::BinauralParameters p = recordOf(ears->effectParameters);
    const dsp::BinauralParameters expected =
        dsp::binauralDirection({1, 0, 0}, {0, 1, 0}, {1, 2, 3}, {1, 2, 8});
    EXPECT_FLOAT_EQ(p.right, expected.right);
    EXPECT_FLOAT_EQ(p.up, expected.up);
    EXPECT_FLOAT_EQ(p.front, expected.front);
    EXPECT_NEAR(p.right, -1.0f, 1e-6f);
    // The filter the send had: 2 sin(pi/6 x the coefficient), 1/Q 1.
    EXPECT_EQ(p.flags, dsp::kLowPass);
    EXPECT_FLOAT_EQ(p.frequency, float(2.0 * std::sin(M_PI / 12.0)));
    EXPECT_EQ(p.oneOverQ, 1.0f);
    // Every mix of the slot tells the effect where the emitter is now, and
    // its filter, in the place of the direct send's filter call.
    fake.clearCalls();
    M3D_set_3D_sample_occlusion(sample, 0.5f);
    M3D_set_3D_position(sample, 1.0f, 2.0f, -2.0f);
    EXPECT_NEAR(recordOf(ears->effectParameters).right, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(recordOf(ears->effectParameters).frequency, float(std::sin(M_PI / 12.0)));
    const std::vector<std::string> mix = {
        "source#1.SetOutputMatrix(submix#1,1,1,[0.5],0)",
        "source#1.SetOutputMatrix(submix#2,1,1,[0.25],0)",
        "source#1.SetFrequencyRatio(1,0)",
        "source#1.SetVolume(1,0)",
        "source#1.SetOutputFilterParameters(submix#2,0,0.5,1,0)",
        "submix#1.SetEffectParameters(0,24,0)",
    };
    std::vector<std::string> voiceCalls;
    for (const std::string& call : platformCalls())
        if (call.rfind("X3DAudio", 0) != 0) voiceCalls.push_back(call);
    ASSERT_EQ(voiceCalls.size(), 2 * mix.size());
    EXPECT_EQ(std::vector<std::string>(voiceCalls.begin() + long(mix.size()), voiceCalls.end()), mix);
    // On the listener: centred.
    M3D_set_3D_position(sample, 1.0f, 2.0f, 3.0f);
    EXPECT_EQ(recordOf(ears->effectParameters).flags, dsp::kCentred | dsp::kLowPass);
}

// The binaural submixes go after every voice that sends to them and before
// the mastering voice.
TEST_F(HeadphonesTest, DeactivationDestroysThemAfterTheVoicesBeforeTheMasteringVoice) {
    switchTo("on");
    ASSERT_EQ(M3D_activate(1), 0);
    std::vector<std::string> ears;
    for (int i = 0; i < 3; ++i) {
        const fake::VoiceState* made = earsOf(playing(float(i), 0.0f, 1.0f));
        ASSERT_NE(made, nullptr);
        ears.push_back(made->id);
    }
    fake.clearCalls();
    ASSERT_EQ(M3D_activate(0), 0);
    int lastSource = -1, firstEars = -1, lastEars = -1, mastering = -1;
    const auto& calls = fake.calls();
    for (int i = 0; i < int(calls.size()); ++i) {
        if (calls[i].method != "DestroyVoice") continue;
        if (calls[i].object.rfind("source", 0) == 0) lastSource = i;
        if (calls[i].object.rfind("mastering", 0) == 0) mastering = i;
        for (const std::string& e : ears)
            if (calls[i].object == e) {
                if (firstEars < 0) firstEars = i;
                lastEars = i;
            }
    }
    ASSERT_GE(firstEars, 0);
    EXPECT_GT(firstEars, lastSource);
    EXPECT_LT(lastEars, mastering);
    EXPECT_EQ(fake.liveObjects(), 0);
}

// On a device of more channels the ears go to its front left and right only.
TEST_F(HeadphonesTest, MoreChannelsGetTheEarsOnFrontLeftAndRight) {
    switchTo("on");
    fake.deviceDetails.OutputFormat.Format.nChannels = 6;
    fake.deviceDetails.OutputFormat.dwChannelMask = 0x3F;
    fake.x3dOutput.matrix = {0.1f, 0.2f, 0.0f, 0.0f, 0.2f, 0.4f};
    ASSERT_EQ(M3D_activate(1), 0);
    const ObjectHandle sample = playing(1.0f, 0.0f, 1.0f);
    fake::VoiceState* ears = earsOf(sample);
    ASSERT_NE(ears, nullptr);
    const std::vector<float> front = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ears->outputMatrix.at(gEngine.masteringVoice), front);
    EXPECT_FLOAT_EQ(sourceOf(sample)->outputMatrix.at(sourceOf(sample)->sends[0].voice)[0], 0.5f);
}

// One channel carries no difference between the ears: the speaker pan, as off.
TEST_F(HeadphonesTest, AOneChannelDeviceGetsTheSpeakerPan) {
    fake.deviceDetails.OutputFormat.Format.nChannels = 1;
    fake.deviceDetails.OutputFormat.dwChannelMask = 0x4;
    fake.x3dOutput.matrix = {1.0f};
    const std::vector<std::string> off = session();
    switchTo("on");
    EXPECT_EQ(session(), off);
    ASSERT_EQ(M3D_activate(1), 0);
    EXPECT_TRUE(gEngine.choices.headphones.on);
    EXPECT_FALSE(binauralGraphOn());
    ASSERT_EQ(M3D_activate(0), 0);
}

// ---- Failures --------------------------------------------------------------

// An effect that cannot be made or is not run: activation goes on with the
// speaker pan, as off.
TEST_F(HeadphonesTest, AnEngineThatCannotRunTheEffectPlaysTheSpeakerPan) {
    struct Case {
        const char* name;
        void (*arrange)(fake::FakePlatform&);
    } cases[] = {
        {"no memory for the effect", [](fake::FakePlatform& f) { f.failNth("createEffect", 1, hr::outOfMemory); }},
        {"the effect refused", [](fake::FakePlatform& f) { f.failNth("createEffect", 1); }},
        {"no submix with it", [](fake::FakePlatform& f) { f.failNth("CreateSubmixVoice", 1); }},
        {"made but not run", [](fake::FakePlatform& f) { f.effectsRun = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearFailures();
        fake.effectsRun = true;
        switchTo("on");
        c.arrange(fake);
        ASSERT_EQ(M3D_activate(1), 0);
        EXPECT_FALSE(binauralGraphOn());
        EXPECT_EQ(fake.liveObjects(), 1 + 1 + 2 * kSlotCount) << "nothing of the probe is left";
        fake.clearCalls();
        const ObjectHandle sample = playing(1.0f, 0.0f, 1.0f);
        EXPECT_EQ(fake.count("createEffect"), 0);
        EXPECT_EQ(sourceOf(sample)->sends[0].voice, gEngine.masteringVoice);
        EXPECT_EQ(sourceOf(sample)->outputMatrix.at(gEngine.masteringVoice), fake.x3dOutput.matrix);
        ASSERT_EQ(M3D_activate(0), 0);
        EXPECT_EQ(fake.liveObjects(), 0);
    }
}

// A slot whose binaural submix cannot be made plays through the speaker pan,
// and is not tried again this activation; the other slots have theirs.
TEST_F(HeadphonesTest, ASlotWithoutItsBinauralSubmixPlaysTheSpeakerPan) {
    switchTo("on");
    ASSERT_EQ(M3D_activate(1), 0);
    forgetIncidents();
    fake.failNth("createEffect", 1, hr::outOfMemory);
    const ObjectHandle plain = playing(1.0f, 0.0f, 1.0f);
    EXPECT_EQ(sourceOf(plain)->sends[0].voice, gEngine.masteringVoice);
    EXPECT_EQ(sourceOf(plain)->sends[0].flags, XAUDIO2_SEND_USEFILTER);
    EXPECT_EQ(sourceOf(plain)->outputMatrix.at(gEngine.masteringVoice), fake.x3dOutput.matrix);
    EXPECT_EQ(earsOf(plain), nullptr);
    const ObjectHandle binaural = playing(-1.0f, 0.0f, 1.0f);
    EXPECT_NE(earsOf(binaural), nullptr);
    fake.clearCalls();
    ASSERT_EQ(M3D_set_3D_sample_data(plain, &kInfo), 1);
    EXPECT_EQ(fake.count("createEffect"), 0) << "tried once";
    EXPECT_EQ(sourceOf(plain)->sends[0].voice, gEngine.masteringVoice);
    ASSERT_EQ(M3D_activate(0), 0);
    EXPECT_EQ(fake.liveObjects(), 0);
}

// ---- Operation sets and hostile input -------------------------------------

// Where the engine defers operation sets, the direction goes in the set of
// the voice's other changes: a listener change lands in one pass.
TEST_F(HeadphonesTest, TheDirectionGoesInTheSetOfTheVoicesOtherChanges) {
    switchTo("on");
    ASSERT_EQ(M3D_activate(1), 0);
    // As activation chooses where the engine defers them.
    gEngine.choices.operationSets.on = true;
    for (float x : {1.0f, -1.0f}) playing(x, 0.0f, 1.0f);
    fake.clearCalls();
    M3D_set_3D_orientation(M3D_3D_open_listener(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f);
    std::set<std::string> sets;
    int directions = 0;
    for (const auto& call : fake.calls()) {
        if (call.object.rfind("source", 0) != 0 && call.method != "SetEffectParameters") continue;
        directions += call.method == "SetEffectParameters";
        sets.insert(call.args.substr(call.args.rfind(',') + 1));
    }
    EXPECT_EQ(directions, 2);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_NE(*sets.begin(), "0");
    EXPECT_EQ(fake.count("CommitChanges"), 1);
    EXPECT_EQ(fake.calls().back().text(), "engine#" + std::to_string(fake.enginesCreated()) + ".CommitChanges(" +
                                              *sets.begin() + ")");
}

// The direct path's filter reaches the effect as the send's call would have
// reached the send: in the engine's range, and where the mix has no finite
// frequency the filter is kept as it was, as that call is left out.
TEST_F(HeadphonesTest, TheDirectPathsFilterReachesTheEffectBoundedOrKept) {
    switchTo("on");
    ASSERT_EQ(M3D_activate(1), 0);
    fake.x3dOutput.lpfDirect = 0.5f;
    const ObjectHandle sample = playing(2.0f, 0.0f, 1.0f);
    fake::VoiceState* ears = earsOf(sample);
    ASSERT_NE(ears, nullptr);
    const float open = float(2.0 * std::sin(M_PI / 12.0));
    const struct {
        float occlusion;
        bool kept;
        float frequency;
    } cases[] = {
        {0.0f, false, open},  {0.5f, false, open / 2},  {1.0f, false, 0.0f},       {2.0f, false, open},
        {kNaN, false, open},  {-1.0f, false, 1.0f},     {-3e38f, false, 1.0f},     {-kInf, true, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "occlusion " << c.occlusion);
        M3D_set_3D_sample_occlusion(sample, c.occlusion);
        const dsp::BinauralParameters p = recordOf(ears->effectParameters);
        EXPECT_EQ(p.flags & dsp::kLowPass, dsp::kLowPass);
        EXPECT_EQ((p.flags & dsp::kKeepLowPass) != 0, c.kept);
        EXPECT_TRUE(std::isfinite(p.frequency) && std::isfinite(p.oneOverQ));
        EXPECT_GE(p.frequency, 0.0f);
        EXPECT_LE(p.frequency, XAUDIO2_MAX_FILTER_FREQUENCY);
        EXPECT_EQ(p.oneOverQ, 1.0f);
        if (!c.kept) {
            EXPECT_FLOAT_EQ(p.frequency, c.frequency);
        }
        EXPECT_EQ(sourceOf(sample)->outputFilter.count(sourceOf(sample)->sends[0].voice), 0u);
    }
}

// Orientations of no length or not finite, the listener on the emitter,
// positions at the ends of the range and a pan the engine could not take:
// what reaches the engine is finite and in range.
TEST_F(HeadphonesTest, HostileInputReachesTheEngineFiniteAndInRange) {
    switchTo("on");
    ASSERT_EQ(M3D_activate(1), 0);
    const ObjectHandle listener = M3D_3D_open_listener();
    const ObjectHandle sample = playing(2.0f, 0.0f, 1.0f);
    fake::VoiceState* ears = earsOf(sample);
    ASSERT_NE(ears, nullptr);
    IXAudio2Voice* binaural = sourceOf(sample)->sends[0].voice;
    // The listener faces along the orientation's second triple; its up stays +y.
    struct Case {
        const char* name;
        float face[3], at[3];
        std::vector<float> pan;
        bool mixed;  // false: the mix leaves the voice as it was
        bool centred;
    } cases[] = {
        {"facing nowhere", {0, 0, 0}, {0, 0, 0}, {0.5f, 0.5f}, true, false},
        {"facing up", {0, 2, 0}, {0, 0, 0}, {0.5f, 0.5f}, true, false},
        {"facing down", {0, -1e-30f, 0}, {0, 0, 0}, {0.5f, 0.5f}, true, false},
        {"facing NaN", {kNaN, 0, 1}, {0, 0, 0}, {0.5f, 0.5f}, false, false},
        {"facing infinity", {0, 0, kInf}, {0, 0, 0}, {0.5f, 0.5f}, false, false},
        {"on the emitter", {0, 0, 1}, {2, 0, 1}, {0.5f, 0.5f}, true, true},
        {"far away", {0, 0, 1}, {-3e38f, 3e38f, -3e38f}, {0.5f, 0.5f}, true, false},
        {"a pan too loud", {0, 0, 1}, {0, 0, 0}, {1e30f, 1e30f}, true, false},
        {"a pan not finite", {0, 0, 1}, {0, 0, 0}, {kNaN, 0.5f}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A record the mix never sends stays recognisable.
        const dsp::BinauralParameters marker = {0.0f, 0.0f, 0.0f, 0x55u};
        const auto* bytes = reinterpret_cast<const uint8_t*>(&marker);
        ears->effectParameters.assign(bytes, bytes + sizeof marker);
        fake.x3dOutput.matrix = c.pan;
        M3D_set_3D_orientation(listener, 0.0f, 0.0f, 0.0f, c.face[0], c.face[1], c.face[2]);
        M3D_set_3D_position(listener, c.at[0], c.at[1], c.at[2]);
        const dsp::BinauralParameters p = recordOf(ears->effectParameters);
        EXPECT_TRUE(finite(p));
        EXPECT_EQ(p.flags != 0x55u, c.mixed);
        if (c.mixed) {
            EXPECT_EQ((p.flags & dsp::kCentred) != 0, c.centred);
        }
        const float gain = sourceOf(sample)->outputMatrix.at(binaural)[0];
        EXPECT_TRUE(std::isfinite(gain));
        EXPECT_LE(gain, XAUDIO2_MAX_VOLUME_LEVEL);
    }
}

}  // namespace
}  // namespace quendra
