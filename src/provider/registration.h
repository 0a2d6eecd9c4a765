#pragma once

#include "platform/abi.h"
#include "platform/library_hooks.h"

namespace quendra {

// Registers both interface tables; the provider handle, or 0.
ProviderHandle registerProvider() noexcept;
// onLibraryLoad and onLibraryUnload (platform/library_hooks.h) are defined
// with it: a load registers when the host is already present.

}  // namespace quendra

#if !QUENDRA_OLDER_HOST
extern "C" QEXPORT uint32_t QAPI RIB_Main(quendra::ProviderHandle provider, uint32_t enable) noexcept;
#endif
