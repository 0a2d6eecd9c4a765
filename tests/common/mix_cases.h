// The filter frequency of the spatial mix as both builds must compute it: the
// angle, the sine and the product each rounded to single precision, which
// x87 arithmetic (the Windows build) does only where a value passes through
// memory. Recorded values of the native build pin the floats themselves.
// Used by the native unit tests and by the Windows checker under Wine.
// Header only, no test framework.
#pragma once

#include <cmath>

namespace quendra::mix_cases {

// A trip through memory: single precision whatever the compiler keeps.
inline float rounded(float value) {
    volatile float stored = value;
    return stored;
}

inline float roundedFilterFrequency(float coefficient, float occlusionFactor) {
    const float angle = rounded(0.5235988f * coefficient);
    const float sine = rounded(static_cast<float>(std::sin(static_cast<double>(angle))));
    return rounded(rounded(2.0f * sine) * occlusionFactor);
}

// The same in one double precision computation: where the two differ, a
// rounding left out shows.
inline float doubleFilterFrequency(float coefficient, float occlusionFactor) {
    return rounded(static_cast<float>(2.0 * std::sin(3.14159265358979323846 / 6.0 * coefficient) * occlusionFactor));
}

struct RecordedFilter {
    float coefficient;      // X3DAudio's low-pass coefficient
    float occlusionFactor;  // 1 - occlusion
    float frequency;        // what the native build hands to the voice
};

// Coefficients of the form i / 4000 where the two computations part ways.
inline const RecordedFilter kRecordedFilters[] = {
    {0x1.89374cp-11f, 1.0f, 0x1.9bc65cp-11f},  {0x1.4fdf3cp-7f, 1.0f, 0x1.5fb902p-7f},
    {0x1.19999ap-3f, 1.0f, 0x1.26a2dcp-3f},    {0x1.4cccccp-2f, 1.0f, 0x1.5ad3eap-2f},
    {0x1.0b4396p-1f, 1.0f, 0x1.146818p-1f},    {0x1.8c8b44p-1f, 1.0f, 0x1.93f8aep-1f},
    {0x1.c66666p-1f, 1.0f, 0x1.cae7ap-1f},     {0x1.fdf3b6p-1f, 1.0f, 0x1.fe243ep-1f},
    {0x1.89374cp-10f, 0.75f, 0x1.34d4c4p-10f}, {0x1.1eb852p-3f, 0.75f, 0x1.c1f9bcp-4f},
    {0x1.90a3d8p-2f, 0.75f, 0x1.387736p-2f},   {0x1.69999ap-1f, 0.75f, 0x1.15924cp-1f},
    {0x1.a66666p-1f, 0.75f, 0x1.4187dcp-1f},   {0x1.ff9db2p-1f, 0.75f, 0x1.7fbd22p-1f},
};

}  // namespace quendra::mix_cases
