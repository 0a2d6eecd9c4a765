#include "platform/module_pin.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace quendra::platform {
namespace {
HMODULE held = nullptr;
}

void holdOwnModule() noexcept {
    if (held) return;
    HMODULE self = nullptr;
    // Without UNCHANGED_REFCOUNT this counts a reference, as LoadLibrary does.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&holdOwnModule),
                           &self))
        held = self;
}

void releaseOwnModule() noexcept {
    // Called from an entry of this library, so the host's own reference keeps
    // it mapped while this returns.
    if (HMODULE self = held) {
        held = nullptr;
        FreeLibrary(self);
    }
}

}  // namespace quendra::platform
