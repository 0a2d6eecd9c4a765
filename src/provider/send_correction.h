// Whether the engine's filtered sends are corrected (platform/filtered_sends.h),
// and why: decided at each activation from what was found of the engine and
// what a player forced, and kept for the diagnosis tool and the log.
#pragma once

#include "platform/engine_identity.h"
#include "settings/parameters.h"

namespace quendra {

// The switch a player may force: the variable wins over the settings key.
constexpr char kCorrectFilteredSendsKey[] = "CorrectFilteredSends";
constexpr char kCorrectFilteredSendsVariable[] = "QUENDRA_CORRECT_FILTERED_SENDS";

struct SendCorrection {
    bool on = false;
    // By the variable or the key, not by what was found of the engine.
    bool forced = false;
    ChoiceSetting setting;
    platform::EngineIdentity engine;
};

[[nodiscard]] ChoiceSetting readSendCorrectionChoice() noexcept;

// On where the engine filters a send over the destination's whole mix, unless forced.
[[nodiscard]] inline SendCorrection decideSendCorrection(const ChoiceSetting& setting,
                                                         const platform::EngineIdentity& engine) noexcept {
    SendCorrection decision;
    decision.setting = setting;
    decision.engine = engine;
    decision.forced = isForced(setting);
    decision.on = decideChoice(setting, engine.filtersWholeMix);
    return decision;
}

// The decision of the latest activation that made an engine.
void rememberSendCorrection(const SendCorrection& decision) noexcept;
[[nodiscard]] const SendCorrection& lastSendCorrection() noexcept;

}  // namespace quendra
