// The shared object's load and unload hooks natively. Built into each
// library itself: nothing names them, so an archive would leave them out.
#include "platform/library_hooks.h"

namespace {
// A shared object cannot refuse its load. A refused load therefore runs the
// unload steps at once: the library stays mapped but registered nowhere and
// holds no reference to the host, as if it had never been loaded; the later
// unload hook then finds nothing to do.
__attribute__((constructor)) void providerLoaded() {
    if (!quendra::onLibraryLoad()) quendra::onLibraryUnload();
}
__attribute__((destructor)) void providerUnloaded() { quendra::onLibraryUnload(); }
}  // namespace
