// The engine pull over the native provider's offline rendering exports.
#pragma once

#include <memory>

#include "engine_output.h"

namespace render {

// `module` is the provider library's handle. Throws std::runtime_error when
// the library has no offline rendering.
std::unique_ptr<EngineOutput> offlineOutput(void* module);

}  // namespace render
