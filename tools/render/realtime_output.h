// The engine pull in real time: the provider's engine plays to the output
// device by itself, and each pull waits until one quantum's worth of sound
// has gone out, so scene events reach the provider at their times.
#pragma once

#include <memory>
#include <string>

#include "engine_output.h"

namespace render {

// Paced by the clock; or, with `captureFile`, by the growth of a raw float
// capture of what the device plays (such as ALSA's file sink writes), which
// follows the engine's own clock where a sink runs faster than real time.
std::unique_ptr<EngineOutput> realtimeOutput(const std::string& captureFile = std::string());

}  // namespace render
