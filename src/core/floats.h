// Rounding to single precision where the compiler keeps more, and telling a
// finite value from an infinity or a NaN.
#pragma once

#include <cstdint>
#include <cstring>

namespace quendra {

// x87 keeps intermediates in extended precision; a trip through memory rounds
// them to single precision, as the native build computes them. Natively it
// does nothing.
inline float single(float value) noexcept {
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
    volatile float rounded = value;
    return rounded;
#else
    return value;
#endif
}

// Read from the value's bits: the value is the float (or double) it is in
// memory, whatever precision a register held it in, and no floating-point
// work is done that could raise an exception a host has unmasked.
[[nodiscard]] inline bool isFinite(float value) noexcept {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7f800000u) != 0x7f800000u;
}
[[nodiscard]] inline bool isFinite(double value) noexcept {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7ff0000000000000u) != 0x7ff0000000000000u;
}

}  // namespace quendra
