#include "provider/registration.h"

#include "provider/entries.h"
#include "provider/host_binding.h"

// Placeholder until registration lands.
namespace quendra {

ProviderHandle registerProvider() noexcept { return 0; }
bool onLibraryLoad() noexcept { return true; }
void onLibraryUnload() noexcept {}

}  // namespace quendra

#if !QUENDRA_OLDER_HOST
extern "C" uint32_t QAPI RIB_Main(quendra::ProviderHandle, uint32_t) noexcept { return 1; }
#endif
