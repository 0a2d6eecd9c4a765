/*
 * Reads the player's reverb switch and keeps a copy of the latest decision, off and unforced until
 * one is remembered.
 */
#include "provider/reverb_sharing.h"

namespace quendra {

namespace {
ReverbSharing gLast;
}

ChoiceSetting readReverbSharingChoice() noexcept { return readChoice(kSharedReverbKey, kSharedReverbVariable); }

void rememberReverbSharing(const ReverbSharing& decision) noexcept { gLast = decision; }
const ReverbSharing& lastReverbSharing() noexcept { return gLast; }

}  // namespace quendra
