// A scene's actions on the sample clock: events in time order, keyframed
// values and motions evaluated once per engine quantum.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "scene.h"

namespace render {

using Values = std::array<double, 6>;

struct Event {
    int64_t frame = 0;
    Action action;
};

// Consecutive keys of one target and one kind.
struct KeyTrack {
    int target = 0;
    ActionKind kind = ActionKind::Position;
    std::vector<int64_t> frames;
    std::vector<Values> values;

    // The value at `frame`: linear between keys, held after the last one.
    // False before the first key.
    bool evaluate(int64_t frame, Values& out) const;
};

// A position that changes by itself: a straight line at a velocity, or a
// circle in the horizontal plane.
struct Motion {
    enum class Kind { None, Velocity, Orbit };
    Kind kind = Kind::None;
    int64_t startFrame = 0;
    Values from{};   // velocity: the position at startFrame
    Values param{};  // velocity: vx vy vz per second; orbit: cx cy cz radius period phase

    [[nodiscard]] std::array<double, 3> positionAt(int64_t frame, uint32_t rate) const;
};

class Timeline {
public:
    Timeline(const Scene& scene, uint32_t rate);

    // Events with a frame below `frame` not yet handed out, in time order
    // (scene order among equal times).
    std::vector<Event> takeBefore(int64_t frame);
    [[nodiscard]] const std::vector<Event>& events() const { return events_; }
    [[nodiscard]] const std::vector<KeyTrack>& tracks() const { return tracks_; }
    [[nodiscard]] int64_t totalFrames() const { return totalFrames_; }

private:
    std::vector<Event> events_;
    std::vector<KeyTrack> tracks_;
    size_t next_ = 0;
    int64_t totalFrames_ = 0;
};

int64_t toFrame(double seconds, uint32_t rate);

}  // namespace render
