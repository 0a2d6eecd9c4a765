// The provider with headphones natively, through its entries on FAudio
// rendered offline: a listener at the origin facing ahead, one sample placed
// by the measured head's own azimuth and elevation, and what reached the two
// ears (or, without headphones, the two speakers).
#pragma once

#include <cstdint>
#include <vector>

#include "analysis.h"
#include "core/host_abi.h"

namespace quendra::headphones {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kQuantum = 480;

using hrtf::Ears;

// X3DAudio's frame (+x the right ear, +y up, +z ahead) for SOFA's azimuth
// (counter-clockwise, 90 the left) and elevation, in degrees, `distance` away.
struct Place {
    float x, y, z;
};
[[nodiscard]] Place placeAt(double azimuth, double elevation, double distance = 0.5);

// Started, offline at 48 kHz stereo, and activated with headphones on or off.
class ProviderEars {
public:
    explicit ProviderEars(bool headphones);
    ~ProviderEars();
    ProviderEars(const ProviderEars&) = delete;
    ProviderEars& operator=(const ProviderEars&) = delete;

    [[nodiscard]] bool active() const { return active_; }
    // A sample bound to `pcm` (kept by the caller), unity volume, no reverb,
    // looped `loops` times (0: endlessly); not started.
    ObjectHandle sample(const std::vector<int16_t>& pcm, uint32_t loops = 1);
    static void place(ObjectHandle sample, const Place& at);
    static void start(ObjectHandle sample);
    // `quanta` quanta, each ear apart; `beforeEach(q)` runs before quantum q.
    template <typename BeforeEach>
    Ears render(uint32_t quanta, BeforeEach beforeEach) {
        Ears ears;
        std::vector<float> block(2 * kQuantum);
        for (uint32_t q = 0; q < quanta; ++q) {
            beforeEach(q);
            if (!renderQuantum(block)) break;
            for (uint32_t n = 0; n < kQuantum; ++n) {
                ears.left.push_back(block[2 * n]);
                ears.right.push_back(block[2 * n + 1]);
            }
        }
        return ears;
    }
    Ears render(uint32_t quanta) {
        return render(quanta, [](uint32_t) {});
    }
    // The two ears' response to a click at `at`, `length` frames from a little
    // before the earlier ear's onset; empty when nothing was heard.
    Ears responseAt(ObjectHandle click, const Place& at, size_t length = 512);

private:
    static bool renderQuantum(std::vector<float>& block);
    bool active_ = false;
};

// One frame at full scale, then silence: a click as the host's 16-bit data.
[[nodiscard]] std::vector<int16_t> click(size_t frames = 4 * kQuantum);
[[nodiscard]] std::vector<int16_t> tone(double frequency, size_t frames, double amplitude = 0.5);

}  // namespace quendra::headphones
