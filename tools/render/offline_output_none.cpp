// Where the provider has no offline rendering (the Windows build).
#include <stdexcept>

#include "offline_output.h"

namespace render {

std::unique_ptr<EngineOutput> offlineOutput(void*) {
    throw std::runtime_error("this build cannot render offline: it plays in real time (--realtime)");
}

}  // namespace render
