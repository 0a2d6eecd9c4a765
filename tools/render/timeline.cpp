/*
 * Puts a scene's timed actions and keyframes on the sample clock. The constructor sorts both and
 * groups keys into one track per target and kind; afterwards events are drained through a cursor
 * that only moves forward, while tracks and motions can be evaluated at any frame.
 */
#include "timeline.h"

#include <algorithm>
#include <cmath>

namespace render {

int64_t toFrame(double seconds, uint32_t rate) {
    return static_cast<int64_t>(std::llround(seconds * rate));
}

bool KeyTrack::evaluate(int64_t frame, Values& out) const {
    if (frames.empty() || frame < frames.front()) return false;
    if (frame >= frames.back()) {
        out = values.back();
        return true;
    }
    // The first key strictly after the frame. The returns above guarantee a key on both sides, so
    // b is at least 1. Where keys share a frame, the last of them wins.
    const auto upper = std::upper_bound(frames.begin(), frames.end(), frame);
    const size_t b = static_cast<size_t>(upper - frames.begin());
    const size_t a = b - 1;
    const double span = static_cast<double>(frames[b] - frames[a]);
    // With keys at frames 0 and 48000, frame 12000 gives 0.25, so a value going from 2 to 6 reads
    // 3.
    const double f = span > 0 ? static_cast<double>(frame - frames[a]) / span : 1.0;
    for (size_t i = 0; i < out.size(); ++i) out[i] = values[a][i] + (values[b][i] - values[a][i]) * f;
    return true;
}

std::array<double, 3> Motion::positionAt(int64_t frame, uint32_t rate) const {
    const double t = static_cast<double>(frame - startFrame) / rate;
    if (kind == Kind::Velocity)
        return {from[0] + param[0] * t, from[1] + param[1] * t, from[2] + param[2] * t};
    if (kind == Kind::Orbit) {
        // Clockwise seen from above when the listener faces +z: +z, then +x.
        const double angle = 6.283185307179586 * t / param[4] + param[5] * 3.141592653589793 / 180.0;
        return {param[0] + param[3] * std::sin(angle), param[1], param[2] + param[3] * std::cos(angle)};
    }
    return {from[0], from[1], from[2]};
}

Timeline::Timeline(const Scene& scene, uint32_t rate) {
    totalFrames_ = toFrame(scene.seconds, rate);
    for (const auto& a : scene.actions) events_.push_back({toFrame(a.seconds, rate), a.action});
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Event& x, const Event& y) { return x.frame < y.frame; });

    // Sorted as a copy, since the scene is const. Filling tracks in time order keeps each one's
    // frames ascending, which the binary search in evaluate relies on.
    std::vector<Keyframe> keys = scene.keys;
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Keyframe& x, const Keyframe& y) { return x.seconds < y.seconds; });
    for (const auto& k : keys) {
        auto it = std::find_if(tracks_.begin(), tracks_.end(), [&](const KeyTrack& t) {
            return t.target == k.action.target && t.kind == k.action.kind;
        });
        if (it == tracks_.end()) {
            tracks_.push_back({k.action.target, k.action.kind, {}, {}});
            // push_back may have moved the tracks, so the iterator is taken afresh.
            it = tracks_.end() - 1;
        }
        it->frames.push_back(toFrame(k.seconds, rate));
        it->values.push_back(k.action.values);
    }
}

// The bound is exclusive: an event exactly at the given frame waits for a later call with a higher
// one.
std::vector<Event> Timeline::takeBefore(int64_t frame) {
    std::vector<Event> due;
    while (next_ < events_.size() && events_[next_].frame < frame) due.push_back(events_[next_++]);
    return due;
}

}  // namespace render
