#include "spatial/mix.h"

// Placeholder until the spatial mix lands.
namespace quendra {

void spatializeSample(SampleSlot& /*slot*/) noexcept {}
void refreshListener() noexcept {}

}  // namespace quendra
