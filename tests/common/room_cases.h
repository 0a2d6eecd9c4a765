// The room presets converted to native reverb parameters, and effects levels
// as Room levels, worked out from the published preset values apart from the
// code under test: run by the native unit tests and by the Windows checker
// under Wine, whose x87 arithmetic must give the same values. Header only, no
// test framework.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

#include "platform/xaudio2.h"

namespace quendra::room_cases {

constexpr int kPresets = 23;

struct NativeExpectation {
    const char* name;
    uint32_t reflectionsDelay;
    uint8_t reverbDelay;
    uint8_t diffusion;
    uint8_t lowEQGain;
    uint8_t highEQGain;
    float roomFilterMain;
    float roomFilterHF;
    float reflectionsGain;
    float reverbGain;
    float decayTime;
    float density;
};

inline const NativeExpectation kConverted[kPresets] = {
    {"GENERIC", 7, 11, 15, 8, 8, -10.0f, -1.0f, -26.02f, 2.0f, 1.49f, 100.0f},
    {"PADDEDCELL", 1, 2, 15, 8, 4, -10.0f, -60.0f, -12.04f, 2.07f, 0.17f, 100.0f},
    {"ROOM", 2, 3, 15, 8, 8, -10.0f, -4.54f, -16.46f, 0.53f, 0.4f, 100.0f},
    {"BATHROOM", 7, 11, 15, 8, 7, -10.0f, -12.0f, -3.7f, 10.3f, 1.49f, 60.0f},
    {"LIVINGROOM", 3, 4, 15, 8, 4, -10.0f, -60.0f, -13.76f, -11.04f, 0.5f, 100.0f},
    {"STONEROOM", 12, 17, 15, 8, 8, -10.0f, -3.0f, -7.11f, 0.83f, 2.31f, 100.0f},
    {"AUDITORIUM", 20, 30, 15, 8, 8, -10.0f, -4.76f, -7.89f, -2.89f, 4.32f, 100.0f},
    {"CONCERTHALL", 20, 29, 15, 8, 8, -10.0f, -5.0f, -12.3f, -0.02f, 3.92f, 100.0f},
    {"CAVE", 15, 22, 15, 8, 8, -10.0f, 0.0f, -6.02f, -3.02f, 3.783f, 100.0f},
    {"ARENA", 20, 30, 15, 8, 7, -10.0f, -6.98f, -11.66f, 0.16f, 7.24f, 100.0f},
    {"HANGAR", 20, 30, 15, 8, 6, -10.0f, -10.0f, -6.02f, 1.98f, 10.05f, 100.0f},
    {"CARPETEDHALLWAY", 2, 30, 15, 8, 4, -10.0f, -40.0f, -18.31f, -16.3f, 0.3f, 100.0f},
    {"HALLWAY", 7, 11, 15, 8, 8, -10.0f, -3.0f, -12.19f, 4.41f, 1.49f, 100.0f},
    {"STONECORRIDOR", 13, 20, 15, 8, 8, -10.0f, -2.37f, -12.14f, 3.95f, 2.7f, 100.0f},
    {"ALLEY", 7, 11, 15, 8, 8, -10.0f, -2.7f, -12.04f, -0.04f, 1.49f, 100.0f},
    {"FOREST", 162, 84, 11, 8, 7, -10.0f, -33.0f, -25.6f, -6.13f, 1.49f, 100.0f},
    {"CITY", 7, 11, 7, 8, 8, -10.0f, -8.0f, -22.73f, -22.17f, 1.49f, 100.0f},
    {"MOUNTAINS", 299, 84, 4, 8, 6, -10.0f, -25.0f, -27.8f, -20.14f, 1.49f, 100.0f},
    {"QUARRY", 61, 25, 15, 8, 8, -10.0f, -10.0f, -100.0f, 5.0f, 1.49f, 100.0f},
    {"PLAIN", 179, 84, 3, 8, 7, -10.0f, -20.0f, -24.66f, -25.14f, 1.49f, 100.0f},
    {"PARKINGLOT", 8, 12, 15, 8, 8, -10.0f, 0.0f, -13.63f, -11.53f, 2.475f, 100.0f},
    {"SEWERPIPE", 14, 21, 12, 8, 5, -10.0f, -10.0f, 4.29f, 6.48f, 2.81f, 60.0f},
    {"UNDERWATER", 7, 11, 15, 8, 4, -10.0f, -40.0f, -4.49f, 17.0f, 1.49f, 100.0f},
};

namespace detail {
template <typename T>
void compare(std::ostringstream& out, const char* field, T got, T expected) {
    if (got == expected) return;
    out << " " << field << " " << +got << " (expected " << +expected << ")";
}
}  // namespace detail

// Empty when the converted record is the expected one, else what differs.
inline std::string nativeDifferences(const XAUDIO2FX_REVERB_PARAMETERS& n, const NativeExpectation& e) {
    std::ostringstream out;
    using detail::compare;
    compare(out, "WetDryMix", n.WetDryMix, 100.0f);
    compare(out, "ReflectionsDelay", n.ReflectionsDelay, e.reflectionsDelay);
    compare(out, "ReverbDelay", n.ReverbDelay, e.reverbDelay);
    compare<uint8_t>(out, "RearDelay", n.RearDelay, 5);
    compare<uint8_t>(out, "PositionLeft", n.PositionLeft, 6);
    compare<uint8_t>(out, "PositionRight", n.PositionRight, 6);
    compare<uint8_t>(out, "PositionMatrixLeft", n.PositionMatrixLeft, 27);
    compare<uint8_t>(out, "PositionMatrixRight", n.PositionMatrixRight, 27);
    compare(out, "EarlyDiffusion", n.EarlyDiffusion, e.diffusion);
    compare(out, "LateDiffusion", n.LateDiffusion, e.diffusion);
    compare(out, "LowEQGain", n.LowEQGain, e.lowEQGain);
    compare<uint8_t>(out, "LowEQCutoff", n.LowEQCutoff, 4);
    compare(out, "HighEQGain", n.HighEQGain, e.highEQGain);
    compare<uint8_t>(out, "HighEQCutoff", n.HighEQCutoff, 6);
    compare(out, "RoomFilterFreq", n.RoomFilterFreq, 5000.0f);
    compare(out, "RoomFilterMain", n.RoomFilterMain, e.roomFilterMain);
    compare(out, "RoomFilterHF", n.RoomFilterHF, e.roomFilterHF);
    compare(out, "ReflectionsGain", n.ReflectionsGain, e.reflectionsGain);
    compare(out, "ReverbGain", n.ReverbGain, e.reverbGain);
    compare(out, "DecayTime", n.DecayTime, e.decayTime);
    compare(out, "Density", n.Density, e.density);
    compare(out, "RoomSize", n.RoomSize, 100.0f);
    return out.str();
}

struct EffectsLevelCase {
    float level;
    int32_t room;
};

inline const EffectsLevelCase kEffectsLevels[] = {
    {0.0f, -10000}, {0.0001f, -10000}, {0.00011f, -7917}, {0.001f, -5999}, {0.01f, -4000},
    {0.1f, -1999},  {0.25f, -1204},    {0.5f, -602},      {0.9f, -91},     {0.99f, -8},
    {0.9999f, 0},   {0.99989f, 0},     {1.0f, 0},         {1.5f, 0},       {-0.5f, -10000},
    {-1.0f, -10000}, {std::numeric_limits<float>::quiet_NaN(), -10000},
    {std::numeric_limits<float>::infinity(), 0}, {-std::numeric_limits<float>::infinity(), -10000},
};

// Levels on either side of the two cut-offs, compared as the float widened to
// double: where the cut-off and the logarithm part ways, a misplaced cut-off shows.
inline const EffectsLevelCase kEffectsLevelCutOffs[] = {
    // Just below full level the logarithm still gives -1 millibel.
    {0.99884f, -1},
    {0.9988f, -1},
    {0.99885f, 0},
    // 0.9999 as a float lies just below 0.9999; the next float lies above.
    {0.9999f, 0},
    {std::nextafter(0.9999f, 1.0f), 0},
    // 0.0001 as a float lies just below 0.0001 and is silent; the
    // logarithm would give -8000 there. Just above, it gives -7999.
    {0.0001f, -10000},
    {std::nextafter(0.0001f, 1.0f), -7999},
    {0.00010001f, -7999},
};

}  // namespace quendra::room_cases
