// Plays a scene through a provider's entries and collects what the engine mixes.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine_output.h"
#include "provider_calls.h"
#include "scene.h"
#include "signals.h"
#include "timeline.h"

namespace render {

// A failure while playing, worded for the user.
class PlayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PlayResult {
    uint32_t rate = 0;
    uint32_t channels = 0;
    std::vector<float> audio;  // interleaved, exactly the scene's duration
    struct Ended {
        int voice;
        int64_t frame;  // end of the quantum in which the provider reported it
    };
    std::vector<Ended> ends;
    // What the picture marks, in time order: starts, ends of sample, room changes.
    struct Marker {
        enum class Kind { Start, End, Room };
        Kind kind;
        int64_t frame;  // the quantum the call was made before; for an end, as in `ends`
        int index;      // the voice, or the room type
    };
    std::vector<Marker> markers;
    std::vector<std::string> warnings;
};

using Progress = std::function<void(int64_t doneFrames, int64_t totalFrames)>;

// `sounds` holds one Pcm per scene sound, in scene order.
PlayResult playScene(const Scene& scene, const std::vector<Pcm>& sounds, ProviderCalls& calls,
                     EngineOutput& output, const Progress& progress = nullptr);

// The scene's gains in the build's own scale.
int32_t integerVolume(double gain);
int32_t coneOuterVolume(double gain, bool integerVolumes);

}  // namespace render
