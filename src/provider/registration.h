#pragma once

#include "platform/abi.h"

namespace quendra {

// Registers both interface tables; the provider handle, or 0.
ProviderHandle registerProvider() noexcept;
// The library's load and unload notifications; false refuses the load.
bool onLibraryLoad() noexcept;
void onLibraryUnload() noexcept;

}  // namespace quendra

#if !QUENDRA_OLDER_HOST
extern "C" QEXPORT uint32_t QAPI RIB_Main(quendra::ProviderHandle provider, uint32_t enable) noexcept;
#endif
