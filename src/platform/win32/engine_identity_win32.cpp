#include "platform/engine_identity.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

namespace quendra::platform {
namespace {

// Wine writes this just after the DOS header of each DLL of its own; a DLL
// copied into a prefix from Windows has the DOS stub's code there.
constexpr char kWineBuiltinMarker[] = "Wine builtin DLL";
constexpr size_t kMarkerLength = sizeof kWineBuiltinMarker - 1;
constexpr size_t kDosHeaderSize = 64;
constexpr size_t kNewHeaderOffsetField = 0x3C;

bool carriesWineMarker(HMODULE module) noexcept {
    // A module handle is the address of its mapped image, headers first.
    const auto* image = reinterpret_cast<const unsigned char*>(module);
    if (image[0] != 'M' || image[1] != 'Z') return false;
    LONG newHeader = 0;
    std::memcpy(&newHeader, image + kNewHeaderOffsetField, sizeof newHeader);
    if (newHeader < static_cast<LONG>(kDosHeaderSize + kMarkerLength)) return false;
    return std::memcmp(image + kDosHeaderSize, kWineBuiltinMarker, kMarkerLength) == 0;
}

}  // namespace

void identifyEngineObject(const void* object, EngineIdentity& identity) noexcept {
    identity = {};
    if (!object) return;
    // The object's methods live in the module that served it.
    const void* methods = *static_cast<const void* const*>(object);
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(methods), &module) ||
        !module)
        return;
    wchar_t path[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH * 2);
    if (length > 0 && length < MAX_PATH * 2) {
        const int written = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), identity.module,
                                                static_cast<int>(sizeof identity.module - 1), nullptr, nullptr);
        identity.module[written > 0 ? written : 0] = 0;
    }
    identity.kind = carriesWineMarker(module) ? EngineKind::WineBuiltin : EngineKind::WindowsDll;
}

}  // namespace quendra::platform
