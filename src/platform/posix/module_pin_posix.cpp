#include "platform/module_pin.h"

#include <dlfcn.h>

namespace quendra::platform {
namespace {
void* held = nullptr;
}

void holdOwnModule() noexcept {
    if (held) return;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&holdOwnModule), &info) || !info.dli_fname) return;
    // NOLOAD finds the library already mapped and counts a reference.
    held = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

void releaseOwnModule() noexcept {
    // Called from an entry of this library, so the host's own reference keeps
    // it mapped while this returns.
    if (void* self = held) {
        held = nullptr;
        dlclose(self);
    }
}

}  // namespace quendra::platform
