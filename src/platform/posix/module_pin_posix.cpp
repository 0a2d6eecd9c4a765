#include "platform/module_pin.h"

#include <dlfcn.h>

namespace quendra::platform {

void pinOwnModule() noexcept {
    static bool pinned = false;
    if (pinned) return;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&pinOwnModule), &info) || !info.dli_fname) return;
    // NOLOAD finds the library already mapped; NODELETE keeps it so.
    if (void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
        dlclose(self);
        pinned = true;
    }
}

}  // namespace quendra::platform
