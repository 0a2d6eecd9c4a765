/*
 * Reads the player's switch for filtered sends and keeps the latest decision by value, off and
 * unforced until one is remembered.
 */
#include "provider/send_correction.h"

namespace quendra {

namespace {
SendCorrection gLast;
}

ChoiceSetting readSendCorrectionChoice() noexcept {
    return readChoice(kCorrectFilteredSendsKey, kCorrectFilteredSendsVariable);
}

void rememberSendCorrection(const SendCorrection& decision) noexcept { gLast = decision; }
const SendCorrection& lastSendCorrection() noexcept { return gLast; }

}  // namespace quendra
