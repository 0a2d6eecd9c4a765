// How many sample slots the provider holds: on its own, so that a plain
// record sized by it (the reverb planner) includes none of the engine state
// and its locks.
#pragma once

namespace quendra {

constexpr int kSlotCount = 64;

}  // namespace quendra
