// Whether slots with equal reverb parameters share one reverb
// (reverb/groups.h), and why: decided at each activation from the filtered-
// send decision and what a player forced, and kept for the diagnosis tool
// and the log.
#pragma once

#include "settings/parameters.h"

namespace quendra {

// The switch a player may force: the variable wins over the settings key.
constexpr char kSharedReverbKey[] = "SharedReverb";
constexpr char kSharedReverbVariable[] = "QUENDRA_SHARED_REVERB";

struct ReverbSharing {
    bool on = false;
    // By the variable or the key, not by the engine.
    bool forced = false;
    ChoiceSetting setting;
};

[[nodiscard]] ChoiceSetting readReverbSharingChoice() noexcept;

// On where the filtered sends are corrected, since there the graph already
// departs from one voice per send; one reverb per slot elsewhere, unless forced.
[[nodiscard]] inline ReverbSharing decideReverbSharing(const ChoiceSetting& setting,
                                                       bool sendsCorrected) noexcept {
    ReverbSharing decision;
    decision.setting = setting;
    decision.forced = isForced(setting);
    decision.on = decideChoice(setting, sendsCorrected);
    return decision;
}

// The decision of the latest activation that made an engine.
void rememberReverbSharing(const ReverbSharing& decision) noexcept;
[[nodiscard]] const ReverbSharing& lastReverbSharing() noexcept;

}  // namespace quendra
