// One cause, one failure. Several steps can fail for one reason (no audio
// device: the engine probe and each provider's activation); the first step
// to meet a cause fails, and the later ones are told as its consequences.
#pragma once

#include <string>
#include <vector>

#include "diagnosis.h"

namespace quendra::check {

// The causes that more than one step can meet.
extern const char kCauseRuntime[];       // the DirectX runtime (natively FAudio) is missing
extern const char kCauseEngine[];        // the engine is there but cannot be used
extern const char kCauseNoDevice[];      // no audio device
extern const char kCauseSilentDevice[];  // a device that does not play
extern const char kCauseStraySpatial[];  // an X3DAudio1_7.dll that is not X3DAudio 1.7

std::string engineCause(const EngineProbe& probe);
std::string spatialCause(const SpatialProbe& probe);
std::string activationCause(int32_t result, const EngineProbe& engine);
// `missing`: the libraries the provider needs that could not be found.
std::string loadCause(LoadFailure failure, const std::vector<std::string>& missing,
                      const SpatialProbe& spatial, Platform platform);
std::string toneCause(const ToneOutcome& outcome);

// A step and, when it failed, the cause it failed for (may be empty).
struct Finding {
    Step step;
    std::string cause;
};

// `finding` as it is to be told after `earlier`: a failure whose cause an
// earlier failure already met becomes a note without advice of its own.
Finding afterEarlier(const Finding& finding, const std::vector<Finding>& earlier);

// The closing line: problems (failures), warnings, or that everything works.
std::string resultLine(const std::vector<Step>& steps);

}  // namespace quendra::check
