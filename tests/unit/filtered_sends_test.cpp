// The filtered-send layer against the recording fake. Off, the engine gets
// exactly the calls it gets from a provider without the layer; on, every
// filtered send to the mastering voice or to a later-stage submix goes
// through a private submix that carries the filter.
#include "policy/filtered_sends.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/volumes.h"
#include "settings/snapshot.h"
#include "fake/provider_fixture.h"
#include "core/entries.h"
#include "core/voices.h"

namespace quendra {
namespace {

namespace fs = std::filesystem;

using volumes::kUnity;

// Engine, voice, effect and X3DAudio calls; the settings file's left out.
bool isEngineCall(const fake::Call& call) {
    return !call.object.empty() || call.method.rfind("createInstance", 0) == 0 ||
           call.method.rfind("X3DAudio", 0) == 0;
}

platform::EngineIdentity faultyEngine() {
    platform::EngineIdentity identity;
    identity.kind = platform::EngineKind::WineBuiltin;
    return identity;
}

class FilteredSendsProvider : public fake::ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        previous_ = fs::current_path();
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("quendra-sends-" + std::to_string(QUENDRA_OLDER_HOST) + "-" +
                                               std::to_string(random()) + std::to_string(random()));
        fs::create_directories(folder_ / "System");
        fs::current_path(folder_);
        ASSERT_EQ(M3D_startup(), 0);
        fake.clearCalls();
    }
    void TearDown() override {
        destroyRetiredVoices();
        M3D_activate(0);
        M3D_shutdown();
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        ProviderTest::TearDown();
    }
    void writeSettings(const std::string& text) { std::ofstream(folder_ / "System" / "Vellacorde.ini") << text; }
    std::string settings() const {
        std::ifstream in(folder_ / "System" / "Vellacorde.ini");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::vector<std::string> engineCalls() const {
        std::vector<std::string> texts;
        for (const auto& call : fake.calls())
            if (isEngineCall(call)) texts.push_back(call.text());
        return texts;
    }
    // The same calls with every object numbered by its first appearance, so
    // that runs on one fake compare.
    static std::vector<std::string> renumbered(const std::vector<std::string>& texts) {
        static const std::regex object("([a-z]+)#([0-9]+)");
        std::map<std::string, std::string> names;
        std::map<std::string, int> counts;
        std::vector<std::string> out;
        for (const std::string& text : texts) {
            std::string line;
            auto at = text.cbegin();
            for (std::sregex_iterator m(text.begin(), text.end(), object), end; m != end; ++m) {
                line.append(at, text.cbegin() + m->position());
                auto [it, fresh] = names.try_emplace(m->str(), "");
                if (fresh) it->second = (*m)[1].str() + "#" + std::to_string(++counts[(*m)[1].str()]);
                line += it->second;
                at = text.cbegin() + m->position() + m->length();
            }
            out.push_back(line.append(at, text.cend()));
        }
        return out;
    }
    // A game's few steps, the engine's calls of all of them: two samples
    // bound, one occluded and one obstructed, played, stopped, ended and
    // released, and the engine switched off.
    std::vector<std::string> play() {
        fake.clearCalls();
        EXPECT_EQ(M3D_activate(1), 0);
        static const int16_t pcm[256] = {};
        const SampleDataInfo info = {1, pcm, sizeof pcm, 22050, 16, 1};
        const ObjectHandle a = M3D_allocate_3D_sample_handle(), b = M3D_allocate_3D_sample_handle();
        EXPECT_EQ(M3D_set_3D_sample_data(a, &info), 1);
        EXPECT_EQ(M3D_set_3D_sample_data(b, &info), 1);
        M3D_set_3D_sample_volume(a, kUnity);
        M3D_set_3D_sample_volume(b, kUnity);
        M3D_set_3D_sample_occlusion(a, 0.5f);
        M3D_set_3D_sample_obstruction(b, 0.25f);
        M3D_start_3D_sample(a);
        M3D_start_3D_sample(b);
        M3D_stop_3D_sample(a);
        M3D_resume_3D_sample(a);
        M3D_end_3D_sample(b);
        M3D_release_3D_sample_handle(a);
        M3D_release_3D_sample_handle(b);
        played = gEngine.choices;
        EXPECT_EQ(M3D_activate(0), 0);
        EXPECT_EQ(fake.liveObjects(), 0);
        return renumbered(engineCalls());
    }
    // What the engine of the latest play() was built with.
    policy::EngineChoices played;
    fs::path previous_;
    fs::path folder_;
};

// Where the layer is off, whatever turned it off, the engine sees the very
// calls that it sees from a correct engine's provider.
TEST_F(FilteredSendsProvider, OffTheEngineGetsExactlyTheCallsOfACorrectEngine) {
    const std::vector<std::string> reference = play();
    ASSERT_FALSE(played.correctSends.on);
    ASSERT_NE(played.correctSends.why, policy::Reason::Forced);
    struct Case {
        const char* name;
        bool faulty;
        const char* variable;  // null: not set
        const char* key;       // null: no key in the settings file
    } cases[] = {
        {"a correct engine, a key that says automatic", false, nullptr, "auto"},
        {"a faulty engine, the variable off", true, "off", nullptr},
        {"a faulty engine, the key off", true, nullptr, "no"},
        {"a faulty engine, the key on, the variable off", true, "0", "on"},
        {"a correct engine, a value nobody knows", false, "sometimes", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.engineIdentity = c.faulty ? faultyEngine() : platform::EngineIdentity{};
        fake.environment.clear();
        if (c.variable) fake.environment[kCorrectFilteredSendsVariable] = c.variable;
        writeSettings(c.key ? std::string("[PARAMETERS]\nReverbVolume=1.0\nCorrectFilteredSends=") + c.key + "\n"
                            : "[PARAMETERS]\nReverbVolume=1.0\n");
        EXPECT_EQ(play(), reference);
        EXPECT_FALSE(played.correctSends.on);
    }
}

// What was decided, and why, as the diagnosis tool and the log read it.
TEST_F(FilteredSendsProvider, TheDecisionFollowsTheEngineUnlessForced) {
    using Source = ChoiceSetting::Source;
    struct Case {
        const char* name;
        bool faulty;
        const char* variable;
        const char* key;
        bool on, forced, unrecognised;
        Source source;
        const char* given;
    } cases[] = {
        {"faulty engine, nothing set", true, nullptr, nullptr, true, false, false, Source::None, ""},
        {"correct engine, nothing set", false, nullptr, nullptr, false, false, false, Source::None, ""},
        {"faulty engine, variable off", true, "off", nullptr, false, true, false, Source::Environment, "off"},
        {"correct engine, variable on", false, "On", nullptr, true, true, false, Source::Environment, "On"},
        {"correct engine, key yes", false, nullptr, "yes", true, true, false, Source::SettingsFile, "yes"},
        {"the variable wins over the key", true, "on", "off", true, true, false, Source::Environment, "on"},
        {"an unknown variable is automatic", true, "sometimes", "off", true, false, true, Source::Environment,
         "sometimes"},
        {"an unknown key is automatic", false, nullptr, "maybe", false, false, true, Source::SettingsFile, "maybe"},
    };
    static const int16_t pcm[64] = {};
    const SampleDataInfo info = {1, pcm, sizeof pcm, 22050, 16, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.engineIdentity = c.faulty ? faultyEngine() : platform::EngineIdentity{};
        fake.environment.clear();
        if (c.variable) fake.environment[kCorrectFilteredSendsVariable] = c.variable;
        writeSettings(c.key ? std::string("[PARAMETERS]\nReverbVolume=1.0\nCorrectFilteredSends=") + c.key + "\n"
                            : "[PARAMETERS]\nReverbVolume=1.0\n");
        ASSERT_EQ(M3D_activate(1), 0);
        const policy::Decision& d = gEngine.choices.correctSends;
        EXPECT_EQ(d.on, c.on);
        EXPECT_EQ(d.why == policy::Reason::Forced, c.forced);
        // The setting as activation reads it.
        const ChoiceSetting setting = readSettingsSnapshot("Quendra").correctFilteredSends;
        EXPECT_EQ(setting.unrecognised, c.unrecognised);
        EXPECT_EQ(setting.source, c.source);
        EXPECT_STREQ(setting.given, c.given);
        // Unforced, what was found of the engine decides.
        if (!c.forced) {
            EXPECT_EQ(d.why, c.faulty ? policy::Reason::EngineFiltersWholeMix : policy::Reason::EngineFiltersEachSend);
        }
        // On, the provider holds the layer's voices, not the engine's.
        const ObjectHandle sample = M3D_allocate_3D_sample_handle();
        ASSERT_EQ(M3D_set_3D_sample_data(sample, &info), 1);
        EXPECT_EQ(fake.voice(slotFromHandle(sample)->sourceVoice) == nullptr, c.on);
        M3D_release_3D_sample_handle(sample);
        ASSERT_EQ(M3D_activate(0), 0);
    }
}

// The provider reads the switch and never writes it.
TEST_F(FilteredSendsProvider, TheKeyIsNeverWritten) {
    writeSettings("[PARAMETERS]\nCorrectFilteredSends=off\n");
    ASSERT_EQ(M3D_activate(1), 0);
    EXPECT_EQ(gEngine.choices.correctSends.why, policy::Reason::Forced);
    ASSERT_EQ(M3D_activate(0), 0);
    // The default volume went in; the switch stayed as the player wrote it.
    EXPECT_EQ(settings(), "[PARAMETERS]\nCorrectFilteredSends=off\nReverbVolume=1.0\n");
    fs::remove(folder_ / "System" / "Vellacorde.ini");
    fake.engineIdentity = faultyEngine();
    ASSERT_EQ(M3D_activate(1), 0);
    ASSERT_EQ(M3D_activate(0), 0);
    EXPECT_EQ(settings(), "[PARAMETERS]\nReverbVolume=1.0\n");
}

// On, a binding makes the private submix first, sends to it unfiltered at
// unity, keeps the reverb submix's own send filter (stage 0: nothing can run
// before it), and the mix's matrix and filter for the mastering voice land
// on the private submix.
TEST_F(FilteredSendsProvider, OnAFilteredSendToTheMasteringVoiceGoesThroughAPrivateSubmix) {
    fake.engineIdentity = faultyEngine();
    // The graph of one reverb per slot, whose submixes are of stage 0.
    fake.environment["QUENDRA_SHARED_REVERB"] = "off";
    ASSERT_EQ(M3D_activate(1), 0);
    // Each call made at once, where it lands: kept for a pass, the calls of
    // an operation set would reach the fake only at the pass.
    gEngine.choices.operationSets.on = false;
    static const int16_t pcm[64] = {};
    const SampleDataInfo info = {1, pcm, sizeof pcm, 22050, 16, 1};
    const ObjectHandle sample = M3D_allocate_3D_sample_handle();
    const std::string reverb = fake.idOf(slotFromHandle(sample)->submixVoice);
    ASSERT_EQ(reverb, "?") << "the slot holds the layer's submix voice";
    fake.clearCalls();
    ASSERT_EQ(M3D_set_3D_sample_data(sample, &info), 1);
    M3D_set_3D_sample_occlusion(sample, 0.5f);
    M3D_release_3D_sample_handle(sample);
    const std::vector<std::string> expected = {
        "engine#1.CreateSubmixVoice(1,48000,8,0,[mastering#1:0x0],null)",
        "engine#1.CreateSourceVoice(1,1,22050,44100,2,16,0,0,2,callback,[submix#65:0x0 submix#1:0x80],null)",
        "source#1.SetOutputMatrix(submix#65,1,1,[1],0)",
        "X3DAudioCalculate(0x3D)",
        "submix#65.SetOutputMatrix(mastering#1,1,2,[0.5 0.5],0)",
        "source#1.SetOutputMatrix(submix#1,1,1,[1],0)",
        "source#1.SetFrequencyRatio(1,0)",
        "source#1.SetVolume(0,0)",
        "submix#65.SetFilterParameters(0,0.5,1,0)",
        "source#1.SetOutputFilterParameters(submix#1,0,0.5,1,0)",
        "source#1.Stop(0,0)",
        "source#1.DestroyVoice()",
        "submix#65.DestroyVoice()",
    };
    EXPECT_EQ(engineCalls(), expected);
    ASSERT_EQ(M3D_activate(0), 0);
    EXPECT_EQ(fake.liveObjects(), 0);
}

// A private submix that cannot be made fails the binding as a failed
// CreateSourceVoice does; so does a voice that cannot be made after its
// private submix was. Nothing is left behind, and the slot binds again.
TEST_F(FilteredSendsProvider, AFailedBindingLeavesNothingAndTheSlotBindsAgain) {
    fake.engineIdentity = faultyEngine();
    // The graph of one reverb per slot, whose submixes are of stage 0.
    fake.environment["QUENDRA_SHARED_REVERB"] = "off";
    ASSERT_EQ(M3D_activate(1), 0);
    static const int16_t pcm[64] = {};
    const SampleDataInfo info = {1, pcm, sizeof pcm, 22050, 16, 1};
    const ObjectHandle sample = M3D_allocate_3D_sample_handle();
    SampleSlot& slot = *slotFromHandle(sample);
    const int live = fake.liveObjects();
    for (const char* failing : {"CreateSubmixVoice", "CreateSourceVoice"}) {
        SCOPED_TRACE(failing);
        fake.failNth(failing, 1);
        EXPECT_EQ(M3D_set_3D_sample_data(sample, &info), 0);
        EXPECT_EQ(slot.sourceVoice, nullptr);
        EXPECT_EQ(slot.data, nullptr);
        EXPECT_EQ(slot.format.nSamplesPerSec, 0u);
        EXPECT_EQ(M3D_3D_sample_status(sample), uint32_t{Done});
        EXPECT_EQ(fake.liveObjects(), live);
        ASSERT_EQ(M3D_set_3D_sample_data(sample, &info), 1);
        M3D_start_3D_sample(sample);
        EXPECT_EQ(M3D_3D_sample_status(sample), uint32_t{Playing});
        M3D_end_3D_sample(sample);
        EXPECT_EQ(fake.liveObjects(), live);
    }
    M3D_release_3D_sample_handle(sample);
    ASSERT_EQ(M3D_activate(0), 0);
    EXPECT_EQ(fake.liveObjects(), 0);
}

// The layer on its own, over the fake engine.
class FilteredSendsLayer : public ::testing::Test {
protected:
    void SetUp() override {
        void* object = nullptr;
        ASSERT_EQ(fake.createInstance(CLSID_XAudio2, IID_IXAudio2, &object), hr::ok);
        engine = policy::correctFilteredSends(static_cast<IXAudio2*>(object));
        ASSERT_NE(engine, nullptr);
        ASSERT_EQ(engine->CreateMasteringVoice(&mastering, 2, 48000, 0, 0, nullptr), hr::ok);
    }
    void TearDown() override {
        if (mastering) mastering->DestroyVoice();
        engine->Release();
        EXPECT_EQ(fake.liveObjects(), 0);
    }
    IXAudio2SubmixVoice* submix(uint32_t stage, const XAUDIO2_VOICE_SENDS* sends = nullptr) {
        IXAudio2SubmixVoice* voice = nullptr;
        EXPECT_EQ(engine->CreateSubmixVoice(&voice, 1, 48000, 0, stage, sends, nullptr), hr::ok);
        return voice;
    }
    IXAudio2SourceVoice* source(const XAUDIO2_VOICE_SENDS* sends) {
        const WAVEFORMATEX format = {kWaveFormatPcm, 1, 48000, 96000, 2, 16, 0};
        IXAudio2SourceVoice* voice = nullptr;
        EXPECT_EQ(engine->CreateSourceVoice(&voice, &format, 0, 2.0f, nullptr, sends, nullptr), hr::ok);
        return voice;
    }
    // The engine's source and submix voices as they were made.
    std::vector<std::string> creations() const {
        std::vector<std::string> texts;
        for (const auto& call : fake.calls())
            if (call.method.rfind("Create", 0) == 0 && call.method != "CreateMasteringVoice") texts.push_back(call.text());
        return texts;
    }
    fake::FakePlatform fake;
    IXAudio2* engine = nullptr;
    IXAudio2MasteringVoice* mastering = nullptr;
};

// A private submix runs after its sender and before its destination, so a
// send is rerouted only to the mastering voice or to a submix of a stage
// above the private one's: a source's private submixes take stage 0, a
// submix's the stage after its own.
TEST_F(FilteredSendsLayer, OnlySendsThatAPrivateSubmixCanPrecedeAreRerouted) {
    IXAudio2SubmixVoice* first = submix(0);
    IXAudio2SubmixVoice* middle = submix(1);
    IXAudio2SubmixVoice* last = submix(3);
    fake.clearCalls();
    XAUDIO2_SEND_DESCRIPTOR all[] = {{XAUDIO2_SEND_USEFILTER, mastering}, {XAUDIO2_SEND_USEFILTER, first},
                                     {XAUDIO2_SEND_USEFILTER, middle}, {0, last}};
    const XAUDIO2_VOICE_SENDS fromSource = {4, all};
    IXAudio2SourceVoice* voice = source(&fromSource);
    // From stage 1: a private submix at 2 may go to 3, not to 2.
    XAUDIO2_SEND_DESCRIPTOR later[] = {{XAUDIO2_SEND_USEFILTER, last}, {XAUDIO2_SEND_USEFILTER, mastering}};
    const XAUDIO2_VOICE_SENDS fromStageOne = {2, later};
    IXAudio2SubmixVoice* stageOne = submix(1, &fromStageOne);
    XAUDIO2_SEND_DESCRIPTOR next[] = {{XAUDIO2_SEND_USEFILTER, last}};
    const XAUDIO2_VOICE_SENDS fromStageTwo = {1, next};
    IXAudio2SubmixVoice* stageTwo = submix(2, &fromStageTwo);
    const std::vector<std::string> expected = {
        "engine#1.CreateSubmixVoice(1,48000,8,0,[mastering#1:0x0],null)",
        "engine#1.CreateSubmixVoice(1,48000,8,0,[submix#2:0x0],null)",
        "engine#1.CreateSourceVoice(1,1,48000,96000,2,16,0,0,2,null,"
        "[submix#4:0x0 submix#1:0x80 submix#5:0x0 submix#3:0x0],null)",
        "engine#1.CreateSubmixVoice(1,48000,8,2,[submix#3:0x0],null)",
        "engine#1.CreateSubmixVoice(1,48000,8,2,[mastering#1:0x0],null)",
        "engine#1.CreateSubmixVoice(1,48000,0,1,[submix#6:0x0 submix#7:0x0],null)",
        "engine#1.CreateSubmixVoice(1,48000,0,2,[submix#3:0x80],null)",
    };
    EXPECT_EQ(creations(), expected);
    // Destroyed before what they feed, each sender before its private submixes.
    fake.clearCalls();
    for (IXAudio2Voice* v : std::vector<IXAudio2Voice*>{voice, stageOne, stageTwo, first, middle, last})
        v->DestroyVoice();
    EXPECT_EQ(fake.callNames({"DestroyVoice"}),
              (std::vector<std::string>{"source#1.DestroyVoice", "submix#4.DestroyVoice", "submix#5.DestroyVoice",
                                        "submix#8.DestroyVoice", "submix#6.DestroyVoice", "submix#7.DestroyVoice",
                                        "submix#9.DestroyVoice", "submix#1.DestroyVoice", "submix#2.DestroyVoice",
                                        "submix#3.DestroyVoice"}));
}

// What is set through a rerouted send reads back through it, a null
// destination names the only send, and a new send list replaces the
// private submixes after the engine has switched the voice over.
TEST_F(FilteredSendsLayer, MatrixAndFilterGoThroughThePrivateSubmixAndReadBack) {
    XAUDIO2_SEND_DESCRIPTOR one[] = {{XAUDIO2_SEND_USEFILTER, mastering}};
    const XAUDIO2_VOICE_SENDS sends = {1, one};
    IXAudio2SourceVoice* voice = source(&sends);
    const float matrix[2] = {0.25f, 0.75f};
    const XAUDIO2_FILTER_PARAMETERS filter = {LowPassFilter, 0.3f, 1.0f};
    EXPECT_EQ(voice->SetOutputMatrix(nullptr, 1, 2, matrix, 0), hr::ok);
    EXPECT_EQ(voice->SetOutputFilterParameters(mastering, &filter, 0), hr::ok);
    float back[2] = {};
    voice->GetOutputMatrix(mastering, 1, 2, back);
    XAUDIO2_FILTER_PARAMETERS filterBack = {};
    voice->GetOutputFilterParameters(mastering, &filterBack);
    EXPECT_EQ(back[0], 0.25f);
    EXPECT_EQ(back[1], 0.75f);
    // The fake keeps no voice filter, so the order of the calls shows where they went.
    EXPECT_EQ(fake.callNames({"SetOutputMatrix", "GetOutputMatrix", "SetFilterParameters", "GetFilterParameters",
                              "SetOutputFilterParameters", "GetOutputFilterParameters"}),
              (std::vector<std::string>{"source#1.SetOutputMatrix", "submix#1.SetOutputMatrix",
                                        "submix#1.SetFilterParameters", "submix#1.GetOutputMatrix",
                                        "submix#1.GetFilterParameters"}));
    const fake::VoiceState* carrier = fake.voices(fake::VoiceKind::Submix)[0];
    EXPECT_EQ(carrier->flags, XAUDIO2_VOICE_USEFILTER);

    XAUDIO2_SEND_DESCRIPTOR other[] = {{XAUDIO2_SEND_USEFILTER, mastering}};
    const XAUDIO2_VOICE_SENDS replaced = {1, other};
    fake.clearCalls();
    EXPECT_EQ(voice->SetOutputVoices(&replaced), hr::ok);
    EXPECT_EQ(fake.callNames({"CreateSubmixVoice", "SetOutputVoices", "DestroyVoice", "SetOutputMatrix"}),
              (std::vector<std::string>{"engine#1.CreateSubmixVoice", "source#1.SetOutputVoices",
                                        "submix#1.DestroyVoice", "source#1.SetOutputMatrix"}));
    // A refused list leaves the voice as it was and makes nothing that stays.
    fake.failNth("SetOutputVoices", 1);
    EXPECT_NE(voice->SetOutputVoices(&replaced), hr::ok);
    EXPECT_EQ(fake.liveObjects(), 4);  // engine, mastering voice, source voice, its one private submix
    voice->SetOutputMatrix(mastering, 1, 2, matrix, 0);
    EXPECT_EQ(fake.voice(voice), nullptr);
    EXPECT_EQ(fake.voices(fake::VoiceKind::Submix)[1]->outputMatrix.size(), 1u);
    voice->DestroyVoice();
}

// A private submix no voice needs any more is destroyed at once, but never
// inside a mix pass, where voice callbacks run: there it waits for the next
// destruction the caller makes.
TEST_F(FilteredSendsLayer, InsideAPassNothingIsDestroyed) {
    ASSERT_EQ(fake.engineCallbacks.size(), 1u);
    IXAudio2EngineCallback* pass = fake.engineCallbacks[0];
    XAUDIO2_SEND_DESCRIPTOR one[] = {{XAUDIO2_SEND_USEFILTER, mastering}};
    const XAUDIO2_VOICE_SENDS sends = {1, one};
    const WAVEFORMATEX format = {kWaveFormatPcm, 1, 48000, 96000, 2, 16, 0};
    const int live = fake.liveObjects();
    IXAudio2SourceVoice* voice = nullptr;

    fake.failNth("CreateSourceVoice", 1);
    EXPECT_NE(engine->CreateSourceVoice(&voice, &format, 0, 2.0f, nullptr, &sends, nullptr), hr::ok);
    EXPECT_EQ(voice, nullptr);
    EXPECT_EQ(fake.liveObjects(), live);

    pass->OnProcessingPassStart();
    fake.clearCalls();
    fake.failNth("CreateSourceVoice", 1);
    EXPECT_NE(engine->CreateSourceVoice(&voice, &format, 0, 2.0f, nullptr, &sends, nullptr), hr::ok);
    EXPECT_EQ(fake.count("DestroyVoice"), 0);
    EXPECT_EQ(fake.liveObjects(), live + 1);
    pass->OnProcessingPassEnd();

    IXAudio2SourceVoice* other = source(&sends);
    fake.clearCalls();
    other->DestroyVoice();
    EXPECT_EQ(fake.callNames({"DestroyVoice"}),
              (std::vector<std::string>{"submix#2.DestroyVoice", "source#1.DestroyVoice", "submix#3.DestroyVoice"}));
    EXPECT_EQ(fake.liveObjects(), live);
}

// The calls given an operation set are kept and made at once, in the order
// they came, at the start of the first pass after their commit; a set not yet
// committed waits, a voice that goes takes its kept calls with it, and a
// call without a set goes straight on.
TEST_F(FilteredSendsLayer, CallsOfAnOperationSetAreMadeAtThePassAfterTheirCommit) {
    ASSERT_EQ(fake.engineCallbacks.size(), 1u);
    IXAudio2EngineCallback* pass = fake.engineCallbacks[0];
    XAUDIO2_SEND_DESCRIPTOR one[] = {{XAUDIO2_SEND_USEFILTER, mastering}};
    const XAUDIO2_VOICE_SENDS sends = {1, one};
    IXAudio2SourceVoice* voice = source(&sends);
    IXAudio2SourceVoice* gone = source(&sends);
    const float matrix[2] = {0.25f, 0.75f};
    const XAUDIO2_FILTER_PARAMETERS filter = {LowPassFilter, 0.3f, 1.0f};
    const std::vector<std::string> mixCalls = {"SetOutputMatrix", "SetFrequencyRatio", "SetVolume",
                                               "SetFilterParameters", "SetOutputFilterParameters", "CommitChanges"};
    fake.clearCalls();
    EXPECT_EQ(voice->SetOutputMatrix(mastering, 1, 2, matrix, 7), hr::ok);
    EXPECT_EQ(voice->SetFrequencyRatio(1.5f, 7), hr::ok);
    EXPECT_EQ(voice->SetVolume(0.5f, 7), hr::ok);
    EXPECT_EQ(voice->SetOutputFilterParameters(mastering, &filter, 7), hr::ok);
    EXPECT_EQ(voice->SetVolume(0.25f, 8), hr::ok);
    EXPECT_EQ(gone->SetVolume(0.125f, 7), hr::ok);
    EXPECT_EQ(voice->SetVolume(1.0f, 0), hr::ok);
    // Only the call without a set has reached the engine.
    EXPECT_EQ(fake.calls().size(), 1u);
    gone->DestroyVoice();
    engine->CommitChanges(7);
    fake.clearCalls();
    pass->OnProcessingPassStart();
    pass->OnProcessingPassEnd();
    std::vector<std::string> made;
    for (const auto& call : fake.calls()) made.push_back(call.text());
    const std::string source = fake.voices(fake::VoiceKind::Source)[0]->id;
    EXPECT_EQ(made, (std::vector<std::string>{"submix#1.SetOutputMatrix(mastering#1,1,2,[0.25 0.75],0)",
                                              source + ".SetFrequencyRatio(1.5,0)", source + ".SetVolume(0.5,0)",
                                              "submix#1.SetFilterParameters(0,0.3,1,0)"}));
    // Set 8 waits for its commit.
    fake.clearCalls();
    pass->OnProcessingPassStart();
    EXPECT_TRUE(fake.calls().empty());
    engine->CommitChanges(8);
    pass->OnProcessingPassStart();
    EXPECT_EQ(fake.callNames(mixCalls), (std::vector<std::string>{"engine#1.CommitChanges", source + ".SetVolume"}));
    voice->DestroyVoice();
}

// A binaural submix's direction goes in the set of the voice's other changes;
// a record too large to keep goes to the engine with its set.
TEST_F(FilteredSendsLayer, EffectParametersOfAnOperationSetAreMadeAtThePassAfterTheirCommit) {
    IXAudio2EngineCallback* pass = fake.engineCallbacks[0];
    IXAudio2SubmixVoice* ears = submix(0);
    const float direction[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    const uint8_t large[52] = {};
    fake.clearCalls();
    EXPECT_EQ(ears->SetEffectParameters(0, direction, sizeof direction, 7), hr::ok);
    EXPECT_EQ(ears->SetEffectParameters(1, direction, sizeof direction, 7), hr::ok);
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(ears->SetEffectParameters(0, large, sizeof large, 7), hr::ok);
    EXPECT_EQ(fake.callNames({"SetEffectParameters"}), std::vector<std::string>{"submix#1.SetEffectParameters"});
    EXPECT_EQ(fake.calls().back().args, "0,52,7");
    fake.clearCalls();
    pass->OnProcessingPassStart();
    EXPECT_TRUE(fake.calls().empty()) << "made before its commit";
    engine->CommitChanges(7);
    fake.clearCalls();
    pass->OnProcessingPassStart();
    std::vector<std::string> made;
    for (const auto& call : fake.calls()) made.push_back(call.text());
    EXPECT_EQ(made, (std::vector<std::string>{"submix#1.SetEffectParameters(0,16,0)",
                                              "submix#1.SetEffectParameters(1,16,0)"}));
    const auto* bytes = reinterpret_cast<const uint8_t*>(direction);
    EXPECT_EQ(fake.voices(fake::VoiceKind::Submix)[0]->effectParameters,
              std::vector<uint8_t>(bytes, bytes + sizeof direction));
    ears->DestroyVoice();
}

// With no pass to make them (offline, no quantum asked for), committed calls
// that later ones replace make room: the engine never gets a set, and the
// pass ends with the newest of each.
TEST_F(FilteredSendsLayer, WithoutPassesReplacedCallsMakeRoom) {
    IXAudio2EngineCallback* pass = fake.engineCallbacks[0];
    XAUDIO2_SEND_DESCRIPTOR one[] = {{0, mastering}};
    const XAUDIO2_VOICE_SENDS sends = {1, one};
    IXAudio2SourceVoice* voices[2] = {source(&sends), source(&sends)};
    fake.clearCalls();
    for (uint32_t set = 1; set <= 20000; ++set) {
        voices[set % 2]->SetVolume(float(set) / 20000.0f, set);
        engine->CommitChanges(set);
    }
    EXPECT_EQ(fake.callNames({"SetVolume"}).size(), 0u) << "a call went to the engine";
    fake.clearCalls();
    pass->OnProcessingPassStart();
    std::vector<std::string> made;
    for (const auto& call : fake.calls()) made.push_back(call.text());
    // Some earlier ones may still be made before them, at the same pass: unheard.
    ASSERT_GE(made.size(), 2u);
    EXPECT_LT(made.size(), 20000u);
    EXPECT_EQ(std::vector<std::string>(made.end() - 2, made.end()),
              (std::vector<std::string>{"source#2.SetVolume(0.99995,0)", "source#1.SetVolume(1,0)"}));
    for (IXAudio2SourceVoice* v : voices) v->DestroyVoice();
}

}  // namespace
}  // namespace quendra
