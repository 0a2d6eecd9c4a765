/*
 * Keeps the latest activation's headphones decision in one file-local value, off until
 * rememberHeadphones first stores one.
 */
#include "provider/headphones.h"

namespace quendra {

namespace {
Headphones gLast;
}

ChoiceSetting readHeadphonesChoice() noexcept { return readChoice(kHeadphonesKey, kHeadphonesVariable); }

void rememberHeadphones(const Headphones& decision) noexcept { gLast = decision; }
const Headphones& lastHeadphones() noexcept { return gLast; }

}  // namespace quendra
