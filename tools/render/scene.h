// A scene: sounds, the voices that play them, and what happens to the voices,
// to the listener and to the room over time. Read from a line-based text file
// (docs/scene-format.md).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace render {

// A scene file error, already worded for the user: "file:line: field 'x': ...".
class SceneError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SoundComponent {
    enum class Kind { Tone, Noise, Sweep, File };
    Kind kind = Kind::Tone;
    double from = 0.0;  // Hz: a tone's frequency, a sweep's first frequency
    double to = 0.0;    // Hz: a sweep's last frequency
    double gain = 0.5;
    uint32_t seed = 1;  // noise
    std::string path;   // file, resolved against the scene's folder
};

// Mono 16-bit PCM made at `rate`, the sum of its components.
struct SoundDef {
    std::string name;
    int line = 0;
    double seconds = 0.0;  // 0: as long as its file
    uint32_t rate = 22050;
    std::vector<SoundComponent> components;
};

struct VoiceDef {
    std::string name;
    int sound = -1;  // index into Scene::sounds
    int line = 0;
};

enum class ActionKind {
    Start, Stop, Resume, End, Release,
    Volume, Rate, Offset, Loop, LoopBlock, Distances, Cone,
    Obstruction, Occlusion, Effects,
    Position, Velocity, Orbit, Orientation,
    Room,
};

// Who an action is for.
constexpr int kListener = -1;
constexpr int kWholeScene = -2;

struct Action {
    ActionKind kind = ActionKind::Start;
    int target = kWholeScene;  // a voice index, kListener or kWholeScene
    std::array<double, 6> values{};
    int line = 0;
};

struct TimedAction {
    double seconds = 0.0;
    Action action;
};

// One point of a keyframed value; consecutive keys of the same target and
// kind are interpolated linearly.
struct Keyframe {
    double seconds = 0.0;
    Action action;
};

// "on end <voice>: ..." runs `action` each time that voice's data has played out.
struct Reaction {
    int voice = -1;
    Action action;
};

struct Scene {
    std::string origin;  // the file name, for messages
    // Values taken as given though they are out of their range, worded as
    // errors are: "file:line: field: ...".
    std::vector<std::string> warnings;
    uint32_t rate = 48000;
    uint32_t channels = 2;
    double seconds = 0.0;
    std::vector<SoundDef> sounds;
    std::vector<VoiceDef> voices;
    std::vector<TimedAction> actions;
    std::vector<Keyframe> keys;
    std::vector<Reaction> reactions;
};

// Parses scene text. `origin` names the file in errors; `folder` resolves
// relative file paths of sounds. Throws SceneError.
Scene parseScene(const std::string& text, const std::string& origin,
                 const std::string& folder = ".");
Scene loadScene(const std::string& path);

// The room types by name, index = room type number.
extern const std::array<const char*, 23> kRoomNames;

// A room type from a number 0..22 or a preset name in any case; -1 for neither.
int roomTypeOf(const std::string& word);
// "GENERIC, PADDEDCELL, ... or UNDERWATER", for messages.
std::string roomNameList();

// Every room action of `scene` (timed or in a reaction) replaced by one room
// at the start: the scene played in that room alone.
void setRoomThroughout(Scene& scene, int room);

const char* actionName(ActionKind kind);
// How many numbers an action takes.
int actionArity(ActionKind kind);

}  // namespace render
