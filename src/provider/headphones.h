// Whether the provider renders for headphones through the measured head
// (spatial/binaural_graph.h), and why: decided at each activation from what a
// player asked and the device, and kept for the diagnosis tool and the log.
#pragma once

#include <cstdint>

#include "settings/parameters.h"

namespace quendra {

// The switch: the variable wins over the settings key. Absent, "auto" or a
// value that is none of the words means off: headphones are a player's
// choice, never the provider's. The provider never writes the key.
constexpr char kHeadphonesKey[] = "Headphones";
constexpr char kHeadphonesVariable[] = "QUENDRA_HEADPHONES";

struct Headphones {
    bool on = false;     // asked for, on a device that can carry two ears
    bool asked = false;  // the switch says on
    ChoiceSetting setting;
    uint32_t deviceChannels = 0;
};

[[nodiscard]] ChoiceSetting readHeadphonesChoice() noexcept;

// On only when a player switched it on. A device of one channel gets the
// speaker pan: one channel carries no difference between the ears, and the
// two ears mixed into it would comb-filter by their delay.
[[nodiscard]] inline Headphones decideHeadphones(const ChoiceSetting& setting, uint32_t deviceChannels) noexcept {
    Headphones decision;
    decision.setting = setting;
    decision.deviceChannels = deviceChannels;
    decision.asked = setting.choice == Choice::On;
    decision.on = decision.asked && deviceChannels >= 2;
    return decision;
}

// The decision of the latest activation that reached a device.
void rememberHeadphones(const Headphones& decision) noexcept;
[[nodiscard]] const Headphones& lastHeadphones() noexcept;

}  // namespace quendra
