/*
 * Tests for the scene parser: short scene texts go in, and the returned Scene or the caught
 * SceneError is checked. One long text covers the accepted statements, two tables hold single
 * lines that must be refused or warned about, and smaller cases check file paths, room names, one
 * room forced throughout and missing input. Both tables put their line into the same surroundings:
 * two good lines define sound h and voice v, the line under test is third, and a duration follows.
 * Message texts are compared whole, so rewording one in the parser means changing it here too.
 */
#include "scene.h"

#include <gtest/gtest.h>

namespace render {
namespace {

const char* kValid = R"(# a small scene
output 44100 5.1
duration 3.5   # seconds

sound hum length 2 rate 22050 tone 220 0.4 noise 0.1 seed 7
sound chirp length 0.5 sweep 200 4000
voice a hum
voice b chirp

at 0 a start
at 0.25 a volume 0.8
at 1 b cone 90 180 0.5
at 1.5 room cave
at 1.75 room 12
at 2 listener orientation 1 0 0 0 1 0
at 2 a orbit 0 0 0 4 6
key 0 a occlusion 0
key 2 a occlusion 1
on end a: b start
on end b: release
on end b room ROOM
)";

// Indexes follow the order in the text. The seven actions are the 'at' lines alone; 'key' and 'on'
// lines go into lists of their own and do not shift them. An ASSERT on a size ends the test before
// an element that is not there is indexed.
TEST(SceneParser, ReadsEveryKindOfLine) {
    const Scene s = parseScene(kValid, "t.scene");
    EXPECT_EQ(s.rate, 44100u);
    // 5.1 is five full channels and one for low frequencies, hence 6.
    EXPECT_EQ(s.channels, 6u);
    EXPECT_DOUBLE_EQ(s.seconds, 3.5);
    ASSERT_EQ(s.sounds.size(), 2u);
    EXPECT_EQ(s.sounds[0].rate, 22050u);
    EXPECT_DOUBLE_EQ(s.sounds[0].seconds, 2.0);
    ASSERT_EQ(s.sounds[0].components.size(), 2u);
    EXPECT_EQ(s.sounds[0].components[0].kind, SoundComponent::Kind::Tone);
    EXPECT_DOUBLE_EQ(s.sounds[0].components[0].from, 220.0);
    EXPECT_DOUBLE_EQ(s.sounds[0].components[0].gain, 0.4);
    EXPECT_EQ(s.sounds[0].components[1].kind, SoundComponent::Kind::Noise);
    EXPECT_EQ(s.sounds[0].components[1].seed, 7u);
    EXPECT_EQ(s.sounds[1].components[0].kind, SoundComponent::Kind::Sweep);
    EXPECT_DOUBLE_EQ(s.sounds[1].components[0].to, 4000.0);
    EXPECT_DOUBLE_EQ(s.sounds[1].components[0].gain, 0.5);  // the default
    ASSERT_EQ(s.voices.size(), 2u);
    // A voice refers to its sound by index: b plays chirp, the second sound, so 1.
    EXPECT_EQ(s.voices[1].sound, 1);

    ASSERT_EQ(s.actions.size(), 7u);
    EXPECT_EQ(s.actions[1].action.kind, ActionKind::Volume);
    EXPECT_DOUBLE_EQ(s.actions[1].action.values[0], 0.8);
    EXPECT_EQ(s.actions[1].action.line, 11);
    EXPECT_EQ(s.actions[2].action.target, 1);
    // Values keep the order they are written in: 'cone 90 180 0.5' puts the outer volume at index
    // 2.
    EXPECT_DOUBLE_EQ(s.actions[2].action.values[2], 0.5);
    EXPECT_EQ(s.actions[3].action.kind, ActionKind::Room);
    EXPECT_EQ(s.actions[3].action.values[0], 8);  // CAVE, any case
    EXPECT_EQ(s.actions[4].action.values[0], 12);
    // A voice as target is its index in voices; the listener is none of them and has a constant of
    // its own.
    EXPECT_EQ(s.actions[5].action.target, kListener);
    EXPECT_DOUBLE_EQ(s.actions[5].action.values[3], 0.0);
    EXPECT_EQ(s.actions[6].action.kind, ActionKind::Orbit);
    EXPECT_DOUBLE_EQ(s.actions[6].action.values[5], 0.0);  // phase left out

    ASSERT_EQ(s.keys.size(), 2u);
    EXPECT_DOUBLE_EQ(s.keys[1].seconds, 2.0);
    EXPECT_DOUBLE_EQ(s.keys[1].action.values[0], 1.0);

    ASSERT_EQ(s.reactions.size(), 3u);
    // The voice whose end sets off the reaction and the target it acts on are separate: 'on end a:
    // b start' gives voice 0 and target 1.
    EXPECT_EQ(s.reactions[0].voice, 0);
    EXPECT_EQ(s.reactions[0].action.target, 1);
    EXPECT_EQ(s.reactions[0].action.kind, ActionKind::Start);
    EXPECT_EQ(s.reactions[1].action.target, 1);  // a bare action is for the voice itself
    EXPECT_EQ(s.reactions[1].action.kind, ActionKind::Release);
    // This reaction is written without the colon after the voice, which is therefore optional.
    EXPECT_EQ(s.reactions[2].action.kind, ActionKind::Room);
    EXPECT_EQ(s.reactions[2].action.values[0], 2);
}

// A relative path is joined to the folder passed as the third argument, while one that begins with
// a slash stays as it is. Neither sound gives a length, which is allowed only because a file
// supplies it; kBadLines has the error for a tone without one.
TEST(SceneParser, FilePathsResolveAgainstTheSceneFolder) {
    const Scene s = parseScene("duration 1\nsound v file voice.wav 0.5\nsound w file /abs.wav\n",
                               "x.scene", "/data/scenes");
    EXPECT_EQ(s.sounds[0].components[0].path, "/data/scenes/voice.wav");
    EXPECT_DOUBLE_EQ(s.sounds[0].components[0].gain, 0.5);
    EXPECT_DOUBLE_EQ(s.sounds[0].seconds, 0.0);  // as long as the file
    EXPECT_EQ(s.sounds[1].components[0].path, "/abs.wav");
}

TEST(SceneParser, EveryRoomNameHasItsIndex) {
    for (size_t i = 0; i < kRoomNames.size(); ++i) {
        const Scene s = parseScene(std::string("duration 1\nat 0 room ") + kRoomNames[i] + "\n", "r");
        EXPECT_EQ(s.actions[0].action.values[0], static_cast<double>(i)) << kRoomNames[i];
    }
    // The loop would still pass if the names were reordered, since it only compares each name with
    // its own position. These two fix the numbering itself at an early entry and at the last one.
    EXPECT_STREQ(kRoomNames[2], "ROOM");
    EXPECT_STREQ(kRoomNames[22], "UNDERWATER");
}

// Both tables use this type. For kWarnedLines the expected text is the one warning, again without
// its file and line prefix.
struct BadLine {
    const char* line;
    const char* expected;  // the whole message after "bad.scene:N: "
};

// Each bad line comes after two good ones, so the message must say line 3.
const BadLine kBadLines[] = {
    {"outputs 48000 stereo", "statement: unknown 'outputs' (expected output, duration, sound, voice, at, key or on)"},
    {"output 48000 quad", "output channels: expected stereo or 5.1, got 'quad'"},
    {"output 4000 stereo", "output rate: expected a whole number from 8000 to 192000, got 4000"},
    {"output 48000.5 stereo", "output rate: expected a whole number from 8000 to 192000, got 48000.5"},
    {"duration 0", "duration: must be greater than 0, got 0"},
    {"duration ten", "duration: expected a number, got 'ten'"},
    {"duration 3 extra", "unexpected 'extra' at the end of the line"},
    {"sound s length 1 tone abc", "tone frequency: expected a number, got 'abc'"},
    {"sound s length 1 tone -5", "tone frequency: must be greater than 0, got -5"},
    {"sound s length 1 sweep 100", "sweep end frequency: missing (expected a number)"},
    {"sound s length 1 buzz 3", "sound field: unknown 'buzz' (expected length, rate, tone, noise, sweep or file)"},
    {"sound s tone 440", "sound length: missing (needed without a file)"},
    {"sound s length 1", "sound: 's' has no tone, noise, sweep or file"},
    {"sound h length 1 tone 5", "sound name: 'h' is already defined"},
    {"sound start length 1 tone 5", "sound name: 'start' is a reserved word"},
    {"sound s length 1 rate 500 tone 5", "sound rate: expected a whole number from 1000 to 192000, got 500"},
    {"sound s length 1 noise 0.2 seed x", "noise seed: expected a number, got 'x'"},
    {"voice w nothing", "voice sound: no sound named 'nothing'"},
    {"voice v h", "voice name: 'v' is already defined"},
    {"at x v start", "time: expected a number, got 'x'"},
    {"at -1 v start", "time: must not be negative, got -1"},
    {"at 1 ghost start", "target: no voice named 'ghost' (expected listener, room or a voice defined above: v)"},
    {"at 1 v dance", "action: unknown 'dance' (expected start, stop, resume, end, release, volume, rate, offset, loop, loopblock, distances, cone, obstruction, occlusion, effects, position, velocity, orbit or orientation)"},
    {"at 1 v room CAVE", "action: a room is for the whole scene: write 'room TYPE' without a voice"},
    {"at 1 v", "action: missing"},
    {"at 1 v volume", "volume: missing (expected a number)"},
    {"at 1 v volume loud", "volume: expected a number, got 'loud'"},
    {"at 1 v position 1 2", "position z: missing (expected a number)"},
    {"at 1 v cone 90 180", "cone outer volume: missing (expected a number)"},
    {"at 1 v loop 1.5", "loop count: expected a whole number from 0 to 2147483647, got 1.5"},
    {"at 1 v rate -2", "playback rate: expected a whole number from 0 to 1000000, got -2"},
    {"at 1 v offset -0.5", "offset: must not be negative, got -0.5"},
    {"at 1 v orbit 0 0 0 2 0", "orbit period: must be greater than 0, got 0"},
    {"at 1 v start now", "unexpected 'now' at the end of the line"},
    {"at 1 listener volume 1", "action: the listener has no 'volume' (only position, velocity, orbit or orientation)"},
    {"at 1 listener spin", "action: unknown 'spin' (expected position, velocity, orbit or orientation)"},
    {"at 1 room 23", "room type: expected 0 to 22, got 23"},
    {"at 1 room ATTIC", "room type: unknown room 'ATTIC' (expected a number 0 to 22 or GENERIC, PADDEDCELL, ROOM, BATHROOM, LIVINGROOM, STONEROOM, AUDITORIUM, CONCERTHALL, CAVE, ARENA, HANGAR, CARPETEDHALLWAY, HALLWAY, STONECORRIDOR, ALLEY, FOREST, CITY, MOUNTAINS, QUARRY, PLAIN, PARKINGLOT, SEWERPIPE or UNDERWATER)"},
    {"key 1 v start", "action: 'start' cannot be keyframed (volume, rate, obstruction, occlusion, effects, position and orientation can)"},
    {"on start v: start", "on: expected 'end', got 'start'"},
    {"on end ghost: start", "voice: no voice named 'ghost'"},
    {"on end v: jump", "target: no action or voice named 'jump' (expected an action: start, stop, resume, end, release, volume, rate, offset, loop, loopblock, distances, cone, obstruction, occlusion, effects, position, velocity, orbit or orientation; or listener, room or a voice defined above: v)"},
};

// The rows rely on the names h and v: the duplicate cases define them again, and the lists of
// known voices in the messages end in v. Renaming either one changes the expected texts.
TEST(SceneParser, BadLinesNameTheLineAndTheField) {
    for (const auto& bad : kBadLines) {
        // The duration follows the bad line because a text without any would be wrong for a second
        // reason, and the row could then fail with the wrong message.
        const std::string text = std::string("sound h length 1 tone 440\nvoice v h\n") + bad.line + "\nduration 1\n";
        try {
            parseScene(text, "bad.scene");
            // Neither this nor the EXPECT below ends the loop, so one run reports every row that
            // is wrong, each named by its line.
            ADD_FAILURE() << "accepted: " << bad.line;
        } catch (const SceneError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("bad.scene:3: ") + bad.expected) << bad.line;
        }
    }
}

// With no voice defined there are no names to list, so the message ends in 'there is none' where
// kBadLines has the name v.
TEST(SceneParser, AVoiceNamedBeforeAnyIsDefinedIsReported) {
    try {
        parseScene("duration 1\nat 0 v start\n", "early.scene");
        ADD_FAILURE() << "accepted a voice that is not defined";
    } catch (const SceneError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "early.scene:2: target: no voice named 'v' (expected listener, room or a voice defined above; "
                  "there is none)");
    }
}

// Lines a game could send as they are: rendered as given, but each said
// with its file, line and field. The scene's duration is 2 s.
const BadLine kWarnedLines[] = {
    {"at 1 v occlusion 1.5", "occlusion: 1.5 is outside 0 to 1; played as given"},
    {"at 1 v occlusion -0.25", "occlusion: -0.25 is outside 0 to 1; played as given"},
    {"at 1 v obstruction 2", "obstruction: 2 is outside 0 to 1; played as given"},
    {"key 1 v occlusion 1.2", "occlusion: 1.2 is outside 0 to 1; played as given"},
    {"on end v: obstruction -1", "obstruction: -1 is outside 0 to 1; played as given"},
    {"at 1 v distances -10 1", "maximum distance: -10 is negative; played as given"},
    {"at 1 v distances 10 -1", "minimum distance: -1 is negative; played as given"},
    {"at 2 v start", "time: 2 is not before the scene's end at 2 s; it is never heard"},
    {"at 3.5 room CAVE", "time: 3.5 is not before the scene's end at 2 s; it is never heard"},
    {"key 2.5 v volume 0", "time: 2.5 is not before the scene's end at 2 s; it is never heard"},
};

TEST(SceneParser, OutOfRangeValuesAreWarnedWithTheirLine) {
    for (const auto& w : kWarnedLines) {
        const std::string text = std::string("sound h length 1 tone 440\nvoice v h\n") + w.line + "\nduration 2\n";
        const Scene s = parseScene(text, "warn.scene");
        // Exactly one, so an extra warning about the surrounding lines fails the row as well. The
        // ASSERT also keeps warnings[0] from being read when the list is empty, at the price of
        // skipping the remaining rows.
        ASSERT_EQ(s.warnings.size(), 1u) << w.line;
        EXPECT_EQ(s.warnings[0], std::string("warn.scene:3: ") + w.expected) << w.line;
    }
    // Still taken as given.
    const Scene s = parseScene("sound h length 1 tone 440\nvoice v h\nat 1 v occlusion 1.5\nduration 2\n", "w");
    EXPECT_DOUBLE_EQ(s.actions[0].action.values[0], 1.5);
    // In range, and a later key that only shapes the ramp before the end: nothing to say.
    const Scene quiet = parseScene("sound h length 1 tone 440\nvoice v h\nat 0 v occlusion 1\n"
                                   "at 1.99 v obstruction 0\nat 0 v distances 0 0\nkey 0 v volume 1\n"
                                   "key 4 v volume 0\nduration 2\n",
                                   "w");
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(quiet.warnings.empty()) << quiet.warnings.front();
}

TEST(SceneParser, ARoomThroughoutReplacesEveryRoomChange) {
    Scene s = parseScene("sound h length 1 tone 440\nvoice v h\nat 0 v start\nat 1 room CAVE\n"
                         "on end v: room 3\non end v: start\nduration 2\n",
                         "r");
    // Before this call there are two actions, the start at 0 s and CAVE at 1 s, and two reactions,
    // room 3 and a start. Both room changes go, and a single room action is put in front at 0 s.
    // Its place matters: Timeline keeps scene order among equal times, so the room is set before
    // the voice starts.
    setRoomThroughout(s, 12);
    ASSERT_EQ(s.actions.size(), 2u);
    EXPECT_EQ(s.actions[0].action.kind, ActionKind::Room);
    EXPECT_DOUBLE_EQ(s.actions[0].seconds, 0.0);
    EXPECT_EQ(s.actions[0].action.values[0], 12);
    EXPECT_EQ(s.actions[1].action.kind, ActionKind::Start);
    ASSERT_EQ(s.reactions.size(), 1u);
    EXPECT_EQ(s.reactions[0].action.kind, ActionKind::Start);
    // Takes a name in any case or a number as text, and gives -1 for what is neither; 23 is one
    // past the last room.
    EXPECT_EQ(roomTypeOf("hallway"), 12);
    EXPECT_EQ(roomTypeOf("22"), 22);
    EXPECT_EQ(roomTypeOf("23"), -1);
    EXPECT_EQ(roomTypeOf("attic"), -1);
}

// A missing duration belongs to no single line, so the message carries the file name without a
// line number.
TEST(SceneParser, MissingDurationIsReportedForTheFile) {
    try {
        parseScene("output 48000 stereo\n", "d.scene");
        ADD_FAILURE() << "accepted a scene without a duration";
    } catch (const SceneError& e) {
        EXPECT_EQ(std::string(e.what()), "d.scene: duration: missing: say how long to render, e.g. 'duration 10'");
    }
}

TEST(SceneParser, AMissingFileIsReported) {
    EXPECT_THROW(loadScene("/nonexistent/x.scene"), SceneError);
}

}  // namespace
}  // namespace render
