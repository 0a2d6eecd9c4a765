/*
 * Runs whole scenes through playScene against a fake provider and a fake engine, and checks which
 * provider calls are made, with what values and in which quantum. RecordingProvider turns calls
 * into short texts; ScriptedOutput yields the audio and moves the provider's quantum counter,
 * which both share. The counter is -1 during set-up, becomes 0 when the player asks for the
 * quantum size, and goes up at the end of each pull, so calls made between two pulls count for the
 * later one. Rig joins the two and parses a scene from text, and the tests compare lists of texts,
 * so order matters as well as content.
 */
#include "player.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace render {
namespace {

// Records every provider call with the quantum in which it was made.
class RecordingProvider : public ProviderCalls {
public:
    // One provider call: its text holds the name, the handle and the values, separated by spaces,
    // as in "volume 1 0.5".
    struct Call {
        int quantum;
        std::string text;
    };
    std::vector<Call> calls;
    // Written by ScriptedOutput, not by this class; here it is just stamped on each call.
    int quantum = -1;
    // Selects the build to imitate: when true, the player is told to send volumes as integers.
    bool older = false;
    int32_t activateResult = 0;
    int maxSamples = 64;
    // Counts up and is not lowered by a release, so handles run 1, 2, 3 in the order of allocation
    // and are not reused. The tests rely on this to name voices by number.
    int allocated = 0;
    // Holds the client value and callback last set for each sample, so that ScriptedOutput can
    // report an end.
    std::map<ObjectHandle, std::pair<HostValue, EosCallback>> eos;
    std::map<ObjectHandle, SampleDataInfo> data;

    bool integerVolumes() const override { return older; }
    // log returns nothing, so the comma operator is used to record the call first and then give
    // the result. The one-line methods below do the same.
    int32_t startup() override { return log("startup"), 0; }
    int32_t shutdown() override { return log("shutdown"), 0; }
    std::string errorText() override { return ""; }
    // The scripted failure applies just to switching on; activate(0) succeeds whatever
    // activateResult says.
    int32_t activate(int32_t e) override { return log("activate " + std::to_string(e)), e ? activateResult : 0; }
    ObjectHandle openListener() override { return log("listener"), kListenerHandle; }
    ObjectHandle allocateSample() override {
        // Handle 0 is the null handle. The failed attempt is logged too, without using up a
        // number.
        if (allocated == maxSamples) return log("allocate null"), 0;
        ++allocated;
        log("allocate " + std::to_string(allocated));
        return static_cast<ObjectHandle>(allocated);
    }
    void releaseSample(ObjectHandle s) override { log("release", s); }
    int32_t setSampleData(ObjectHandle s, const SampleDataInfo* info) override {
        // Copies the description, so a test can look at its fields after the player has finished.
        data[s] = *info;
        return log("data", s), 1;
    }
    void startSample(ObjectHandle s) override { log("start", s); }
    void stopSample(ObjectHandle s) override { log("stop", s); }
    void resumeSample(ObjectHandle s) override { log("resume", s); }
    void endSample(ObjectHandle s) override { log("end", s); }
    // Neither this nor setEos is logged, so the expected lists of calls do not mention them.
    uint32_t sampleStatus(ObjectHandle) override { return 4; }
    EosCallback setEos(HostValue client, ObjectHandle s, EosCallback cb) override {
        eos[s] = {client, cb};
        return nullptr;
    }
    void setVolumeFloat(ObjectHandle s, float v) override { log("volume", s, v); }
    // Logged under the same name as the float version, so the value shows which scale was used:
    // 0.5 there, 64 here.
    void setVolumeInteger(ObjectHandle s, int32_t v) override { log("volume", s, v); }
    void setPlaybackRate(ObjectHandle s, int32_t r) override { log("rate", s, r); }
    void setOffset(ObjectHandle s, uint32_t o) override { log("offset", s, o); }
    void setLoopCount(ObjectHandle s, uint32_t c) override { log("loop", s, c); }
    void setLoopBlock(ObjectHandle s, int32_t a, int32_t b) override { log("loopblock", s, a, b); }
    void setDistances(ObjectHandle s, float a, float b) override { log("distances", s, a, b); }
    void setCone(ObjectHandle s, float a, float b, int32_t v) override { log("cone", s, a, b, v); }
    void setObstruction(ObjectHandle s, float v) override { log("obstruction", s, v); }
    void setOcclusion(ObjectHandle s, float v) override { log("occlusion", s, v); }
    void setEffectsLevel(ObjectHandle s, float v) override { log("effects", s, v); }
    void setRoomType(int32_t r) override { log("room " + std::to_string(r)); }
    void setPosition(ObjectHandle o, float x, float y, float z) override { log("position", o, x, y, z); }
    void setVelocityVector(ObjectHandle o, float x, float y, float z) override { log("velocity", o, x, y, z); }
    void setOrientation(ObjectHandle o, float a, float b, float c, float d, float e, float f) override {
        log("orientation", o, a, b, c, d, e, f);
    }

    // Must stay clear of the sample handles, which reach 64 by default, because log prints this
    // value as L.
    static constexpr ObjectHandle kListenerHandle = 1000;

    // The calls made in one quantum, or before the first one (-1).
    std::vector<std::string> in(int q) const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.quantum == q) out.push_back(c.text);
        return out;
    }
    // Calls from all quanta whose text starts with the prefix, each with its quantum in front, as
    // in "2: occlusion 1 0.5". The second argument of rfind limits the search to position 0, which
    // makes it a starts-with test.
    std::vector<std::string> matching(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.text.rfind(prefix, 0) == 0) out.push_back(std::to_string(c.quantum) + ": " + c.text);
        return out;
    }

private:
    // Rounded, so that a computed 1e-16 reads as 0.
    static double printable(double v) { return std::round(v * 1e6) / 1e6 + 0.0; }
    // Builds the text from the name, the handle and any number of values. Values pass through
    // printable, whose added 0.0 turns a negative zero into a plain one, so "-0" does not appear;
    // whole numbers print without a decimal point, 1.0 as "1".
    template <typename... T>
    void log(const std::string& name, ObjectHandle h, T... values) {
        std::ostringstream s;
        s << name << ' ' << (h == kListenerHandle ? std::string("L") : std::to_string(h));
        ((s << ' ' << printable(values)), ...);
        calls.push_back({quantum, s.str()});
    }
    void log(const std::string& text) { calls.push_back({quantum, text}); }
};

// An engine of 100-frame quanta at 1000 Hz that reports the end of chosen
// voices during chosen quanta, as the provider's callback would.
class ScriptedOutput : public EngineOutput {
public:
    // Keeps a reference, so the provider must outlive this object; Rig declares it first for that
    // reason.
    explicit ScriptedOutput(RecordingProvider& p) : provider(p) {}
    RecordingProvider& provider;
    std::map<int, std::vector<ObjectHandle>> endsIn;  // quantum -> samples
    bool refuse = false;
    uint32_t ch = 2;

    // Takes over the channel count that pull needs to fill its buffer. The refusal text is fixed
    // and does not depend on the channels asked for.
    bool prepare(uint32_t, uint32_t channels, std::string& error) override {
        ch = channels;
        if (refuse) error = "this output cannot render 7 channels";
        return !refuse;
    }
    // The player asks for the quantum just before its first one: the calls
    // made so far were the set-up (-1), the next are quantum 0's.
    uint32_t quantumFrames() const override {
        // Just the first call moves the counter from -1 to 0; asking again later changes nothing.
        if (provider.quantum < 0) provider.quantum = 0;
        return 100;
    }
    uint32_t channels() const override { return ch; }
    uint32_t rate() const override { return 1000; }
    // Calls made after a pull belong to the next quantum.
    bool pull(float* out, std::string&) override {
        // Fills the block with the quantum's number, so a sample in the result tells which pull it
        // came from.
        for (uint32_t i = 0; i < 100 * ch; ++i) out[i] = static_cast<float>(provider.quantum);
        for (ObjectHandle s : endsIn[provider.quantum]) {
            // at() throws when the player has set no callback for the sample, so a scripted end
            // for an unknown handle fails the test.
            const auto& e = provider.eos.at(s);
            e.second(e.first);
        }
        // Raised after the callbacks: a provider call made inside a callback would be logged in
        // the quantum that is ending, and the player's later reactions in the next.
        ++provider.quantum;
        return true;
    }
};

// Makes one sound for each declaration and keeps their order, so positions match those in the
// scene.
std::vector<Pcm> soundsOf(const Scene& s) {
    std::vector<Pcm> out;
    for (const auto& d : s.sounds) out.push_back(makeSound(d, s.origin));
    return out;
}

// The scene asks for 8000 Hz; the engine mixes at 1000 Hz, and the player
// follows the engine.
const char* kHeader = "output 8000 stereo\nsound h length 0.5 rate 1000 tone 100\n";

struct Rig {
    RecordingProvider provider;
    ScriptedOutput output{provider};
    PlayResult result;

    void play(const std::string& body) {
        const Scene s = parseScene(kHeader + body, "p.scene");
        result = playScene(s, soundsOf(s), provider, output);
    }
};

TEST(Player, SetsVoicesUpThenAppliesEventsInTheirQuantum) {
    Rig r;
    // At 1000 Hz, 0.35 s is 350 frames: three full quanta and 50 frames of a fourth. The event at
    // 0.099 s is frame 99, the last of quantum 0, while 0.1 s is frame 100, the first of quantum
    // 1.
    r.play("duration 0.35\nvoice a h\nvoice b h\n"
           "at 0 a start\nat 0.099 b start\nat 0.1 a stop\nat 0.25 a position 1 2 3\nat 0.31 room hangar\n");
    EXPECT_EQ(r.provider.in(-1),
              (std::vector<std::string>{"startup", "activate 1", "listener", "allocate 1", "data 1",
                                        "volume 1 1", "loop 1 1", "allocate 2", "data 2", "volume 2 1",
                                        "loop 2 1"}));
    // Quantum n covers frames 100n..100n+99: every event due there comes first.
    EXPECT_EQ(r.provider.in(0), (std::vector<std::string>{"start 1", "start 2"}));
    EXPECT_EQ(r.provider.in(1), (std::vector<std::string>{"stop 1"}));
    EXPECT_EQ(r.provider.in(2), (std::vector<std::string>{"position 1 1 2 3"}));
    EXPECT_EQ(r.provider.in(3), (std::vector<std::string>{"room 10"}));
    // After the last of the four quanta.
    EXPECT_EQ(r.provider.in(4), (std::vector<std::string>{"release 1", "release 2", "activate 0", "shutdown"}));
    // The sample data is the sound, 16-bit mono, owned by the player until release.
    const SampleDataInfo& info = r.provider.data.at(1);
    EXPECT_EQ(info.format, 1);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.rate, 1000u);
    // The length is in bytes: 500 frames of 2 bytes.
    EXPECT_EQ(info.length, 1000u);
    // Both voices play the same sound, yet each has its own buffer.
    EXPECT_NE(info.data, r.provider.data.at(2).data);
    // Exactly the duration, quantum by quantum.
    ASSERT_EQ(r.result.audio.size(), 2u * 350);
    // The last frame, 349, lies in quantum 3, whose block was filled with 3.
    EXPECT_EQ(r.result.audio[2 * 349], 3.0f);
}

TEST(Player, ConvertsGainsForTheOlderBuild) {
    const struct {
        bool older;
        const char* volume;
        const char* cone;
    } cases[] = {{false, "volume 1 0.5", "cone 1 90 180 1"},
                 {true, "volume 1 64", "cone 1 90 180 64"}};
    // The older build has 127 as full volume, so 0.5 is 63.5, rounded to 64. On the newer one the
    // volume stays a float, but the cone's volume is an integer there too and arrives as 1.
    for (const auto& c : cases) {
        Rig r;
        r.provider.older = c.older;
        r.play("duration 0.1\nvoice a h\nat 0 a volume 0.5\nat 0 a cone 90 180 0.5\n");
        EXPECT_EQ(r.provider.in(0), (std::vector<std::string>{c.volume, c.cone})) << c.older;
        // Index 5 is the volume set for the first voice, after startup, activate, listener,
        // allocate and data.
        EXPECT_EQ(r.provider.in(-1)[5], c.older ? "volume 1 127" : "volume 1 1");
    }
}

TEST(Player, EachActionReachesItsEntryWithItsValues) {
    // The values mostly pass unchanged. A velocity is divided by 1000, to units per millisecond,
    // so 500 becomes 0.5, and a room name becomes its number.
    const struct {
        const char* line;
        const char* call;
    } cases[] = {
        {"a stop", "stop 1"},
        {"a resume", "resume 1"},
        {"a end", "end 1"},
        {"a rate 44100", "rate 1 44100"},
        {"a distances 50 2.5", "distances 1 50 2.5"},
        {"a obstruction 0.25", "obstruction 1 0.25"},
        {"a occlusion 0.75", "occlusion 1 0.75"},
        {"a effects 0.5", "effects 1 0.5"},
        {"a orientation 1 0 0 0 0 1", "orientation 1 1 0 0 0 0 1"},
        {"listener position 1 2 3", "position L 1 2 3"},
        {"listener velocity 0 0 500", "velocity L 0 0 0.5"},
        {"room UNDERWATER", "room 22"},
    };
    for (const auto& c : cases) {
        Rig r;
        r.play(std::string("duration 0.1\nvoice a h\nat 0 ") + c.line + "\n");
        const auto calls = r.provider.in(0);
        // Stops the case here when nothing was called, because front() on an empty vector is
        // undefined. Just the first call is compared.
        ASSERT_FALSE(calls.empty()) << c.line;
        EXPECT_EQ(calls.front(), c.call) << c.line;
    }
}

TEST(Player, OffsetsAndLoopBlocksBecomeBytesOfTheSound) {
    Rig r;
    // Times become bytes at 1000 frames of 2 bytes a second: 0.25 s is 500, and 0.1 to 0.2 s is
    // 200 to 400. The loop count is passed on as it is.
    r.play("duration 0.1\nvoice a h\nat 0 a offset 0.25\nat 0 a loopblock 0.1 0.2\nat 0 a loop 3\n");
    EXPECT_EQ(r.provider.in(0), (std::vector<std::string>{"offset 1 500", "loopblock 1 200 400", "loop 1 3"}));
}

TEST(Player, KeyframesAreAppliedOncePerQuantumUntilTheyHold) {
    Rig r;
    // Quanta start at 0.1, 0.2 and 0.3 s, so the middle one gets the halfway value 0.5. Nothing is
    // sent in quantum 0, before the first key, nor in quanta 4 and 5, after the last.
    r.play("duration 0.6\nvoice a h\nkey 0.1 a occlusion 0\nkey 0.3 a occlusion 1\n");
    EXPECT_EQ(r.provider.matching("occlusion"),
              (std::vector<std::string>{"1: occlusion 1 0", "2: occlusion 1 0.5", "3: occlusion 1 1"}));
}

TEST(Player, MotionsMoveEveryQuantumAndKeysTakeOver) {
    Rig r;
    // From 0.1 s the voice moves 10 units a second, one per quantum, so x is 1, 2 and 3 in quanta
    // 1 to 3. In quantum 3 the motion's position still goes out before the key replaces it, and
    // the velocity is set to zero.
    r.play("duration 0.4\nvoice a h\nat 0 a position 1 0 0\nat 0.1 a velocity 10 0 0\n"
           "key 0.3 a position 0 0 5\n");
    EXPECT_EQ(r.provider.matching("position"),
              (std::vector<std::string>{"0: position 1 1 0 0", "1: position 1 1 0 0", "2: position 1 2 0 0",
                                        "3: position 1 3 0 0", "3: position 1 0 0 5"}));
    // The provider hears of the velocity in units per millisecond, and of its end.
    EXPECT_EQ(r.provider.matching("velocity"),
              (std::vector<std::string>{"1: velocity 1 0.01 0 0", "3: velocity 1 0 0 0"}));
}

TEST(Player, TheListenerMovesAndTurns) {
    Rig r;
    // The orbit has its centre at the origin, a radius of 2 and a period of 0.4 s. It starts at z
    // = 2, and one quantum later, a quarter turn, it is at x = 2. Quantum 0 carries the starting
    // position twice.
    r.play("duration 0.2\nat 0 listener orbit 0 0 0 2 0.4\nat 0.1 listener orientation 0 0 1 0 1 0\n");
    EXPECT_EQ(r.provider.matching("position L"),
              (std::vector<std::string>{"0: position L 0 0 2", "0: position L 0 0 2", "1: position L 2 0 0"}));
    EXPECT_EQ(r.provider.matching("orientation"), (std::vector<std::string>{"1: orientation L 0 0 1 0 1 0"}));
}

TEST(Player, EndOfSampleReactionsRunBeforeTheNextQuantum) {
    Rig r;
    // Handles 1 and 2 are voices a and b. Sample 1 ends during quantum 2, and both end during
    // quantum 4, so the reactions are expected in quanta 3 and 5.
    r.output.endsIn = {{2, {1}}, {4, {1, 2}}};
    r.play("duration 0.7\nvoice a h\nvoice b h\nat 0 a start\n"
           "on end a: b start\non end a: room 3\non end b: release\n");
    EXPECT_EQ(r.provider.in(3), (std::vector<std::string>{"start 2", "room 3"}));
    // Ends are handled in the order reported, and the reactions to one end in scene order: both of
    // a's run before b's release.
    EXPECT_EQ(r.provider.in(5), (std::vector<std::string>{"start 2", "room 3", "release 2"}));
    ASSERT_EQ(r.result.ends.size(), 3u);
    // Voices are numbered from 0 here, while handles start at 1. The frame is the start of the
    // quantum after the one in which the end was reported: 3 * 100 = 300.
    EXPECT_EQ(r.result.ends[0].voice, 0);
    EXPECT_EQ(r.result.ends[0].frame, 300);
    EXPECT_EQ(r.result.ends[2].voice, 1);
    // b is gone: teardown releases only a.
    EXPECT_EQ(r.provider.in(7), (std::vector<std::string>{"release 1", "activate 0", "shutdown"}));
    // What the picture marks: each start, end and room change at the quantum it came in.
    using Kind = PlayResult::Marker::Kind;
    // The index is a voice for starts and ends, and the room's number for rooms. Releasing b adds
    // no marker.
    std::vector<std::string> marks;
    for (const auto& m : r.result.markers)
        marks.push_back(std::string(m.kind == Kind::Start ? "start " : m.kind == Kind::End ? "end " : "room ") +
                        std::to_string(m.index) + " @" + std::to_string(m.frame));
    EXPECT_EQ(marks, (std::vector<std::string>{"start 0 @0", "end 0 @300", "start 1 @300", "room 3 @300",
                                               "end 0 @500", "start 1 @500", "room 3 @500", "end 1 @500"}));
}

TEST(Player, ActionsOnAReleasedVoiceAreSkippedWithAWarning) {
    Rig r;
    r.play("duration 0.3\nvoice a h\nat 0 a release\nat 0.1 a start\n");
    EXPECT_TRUE(r.provider.in(1).empty());
    ASSERT_EQ(r.result.warnings.size(), 2u);
    EXPECT_EQ(r.result.warnings[0], "the engine mixes at 1000 Hz, not the scene's 8000 Hz");
    EXPECT_EQ(r.result.warnings[1], "p.scene:6: voice 'a' was already released; 'start' skipped");
}

// Returns the message of a PlayError, or a text that matches no expected message when the scene
// plays through. Other exceptions are not caught and fail the test. The Rig comes from the caller,
// so its recorded calls can still be examined after the failure.
std::string failureOf(Rig& r, const std::string& body) {
    try {
        r.play(body);
    } catch (const PlayError& e) {
        return e.what();
    }
    return "no failure";
}

TEST(Player, ASixtyFifthVoiceGetsTheProvidersNullAndIsReported) {
    std::string body = "duration 1\n";
    for (int i = 1; i <= 65; ++i) body += "voice v" + std::to_string(i) + " h\n";
    Rig r;
    EXPECT_EQ(failureOf(r, body),
              "p.scene:68: voice 'v65': the provider returned a null sample handle for voice 65 of the "
              "scene (it serves at most 64 at a time)");
    // Everything handed out goes back.
    EXPECT_EQ(r.provider.matching("release").size(), 64u);
    EXPECT_EQ(r.provider.calls.back().text, "shutdown");
}

TEST(Player, NoOutputDeviceIsSaidPlainly) {
    Rig r;
    r.provider.activateResult = 8;
    EXPECT_EQ(failureOf(r, "duration 1\nvoice a h\n"),
              "no output device: the provider could not open an audio output (M3D_activate returned 8)");
    // A failed activation still ends with shutdown, so startup is paired with it, and no sample is
    // allocated.
    EXPECT_EQ(r.provider.calls.back().text, "shutdown");
    EXPECT_TRUE(r.provider.matching("allocate").empty());

    Rig refused;
    refused.output.refuse = true;
    EXPECT_EQ(failureOf(refused, "duration 1\n"), "this output cannot render 7 channels");
    // The output is prepared before the provider is started, so a refusal leaves nothing to undo.
    EXPECT_TRUE(refused.provider.calls.empty());
}

}  // namespace
}  // namespace render
