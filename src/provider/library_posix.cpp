// The shared object's load and unload hooks natively.
#include "provider/registration.h"

namespace {
__attribute__((constructor)) void providerLoaded() { quendra::onLibraryLoad(); }
__attribute__((destructor)) void providerUnloaded() { quendra::onLibraryUnload(); }
}  // namespace
