#include "provider/host_binding.h"

// Placeholder until host binding lands.
namespace quendra {

HostEntryTable gHost;

bool bindHost() noexcept { return false; }
void unbindHost() noexcept {}

}  // namespace quendra
