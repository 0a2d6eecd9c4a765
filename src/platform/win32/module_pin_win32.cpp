#include "platform/module_pin.h"

#include <windows.h>

namespace quendra::platform {

void pinOwnModule() noexcept {
    static bool pinned = false;
    if (pinned) return;
    HMODULE self = nullptr;
    pinned = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                reinterpret_cast<LPCWSTR>(&pinOwnModule), &self) != 0;
}

}  // namespace quendra::platform
