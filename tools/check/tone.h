// The short test tone: 16-bit mono PCM, as a game hands the provider its sounds.
#pragma once

#include <cstdint>
#include <vector>

namespace quendra::check {

// A sine of `hertz` lasting `milliseconds`, faded in and out so it does not click.
std::vector<int16_t> makeTone(uint32_t rate, uint32_t milliseconds, double hertz, double amplitude);

}  // namespace quendra::check
