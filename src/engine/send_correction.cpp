/*
 * Decides whether filtered sends are corrected, from the setting and the engine's identity, and
 * keeps the last remembered decision for later readers.
 */
#include "engine/send_correction.h"

namespace quendra {

namespace {
SendCorrection gLast;
}

ChoiceSetting readSendCorrectionChoice() noexcept {
    return readChoice(kCorrectFilteredSendsKey, kCorrectFilteredSendsVariable);
}

SendCorrection decideSendCorrection(const ChoiceSetting& setting, const platform::EngineIdentity& engine) noexcept {
    SendCorrection decision;
    decision.setting = setting;
    decision.engine = engine;
    decision.forced = setting.choice != Choice::Automatic;
    // A forced choice ignores the engine: only On corrects. Automatic follows filtersWholeMix.
    decision.on = decision.forced ? setting.choice == Choice::On : engine.filtersWholeMix;
    return decision;
}

void rememberSendCorrection(const SendCorrection& decision) noexcept { gLast = decision; }
const SendCorrection& lastSendCorrection() noexcept { return gLast; }

}  // namespace quendra
