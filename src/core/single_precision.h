// Rounding to single precision where the compiler keeps more.
#pragma once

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

}  // namespace quendra
