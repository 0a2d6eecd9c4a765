#include "dsp/head_directions.h"

#include "dsp/spectral.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

namespace quendra::dsp {

namespace {

// A ring's two neighbours of `azimuth` in [0, 360) and the weight of the second.
void onRing(const HrtfRing& ring, float azimuth, uint16_t& a, uint16_t& b, float& t) {
    if (ring.count <= 1) {
        a = b = ring.first;
        t = 0.0f;
        return;
    }
    const float position = azimuth * static_cast<float>(ring.count) / 360.0f;
    float whole = std::floor(position);
    t = position - whole;
    uint32_t k = static_cast<uint32_t>(whole) % ring.count;
    a = static_cast<uint16_t>(ring.first + k);
    b = static_cast<uint16_t>(ring.first + (k + 1) % ring.count);
}

// Sets made for rates the table does not carry: made once each, never freed,
// found without a lock.
struct MadeSet {
    uint32_t rate;
    uint32_t taps;
    std::vector<float> responses;
    std::vector<float> delays;
    MadeSet* next;
};
std::atomic<MadeSet*> madeSets{nullptr};

const HrtfRateSet* setOf(const HrtfTable& table, uint32_t rate) {
    for (uint32_t s = 0; s < table.setCount; ++s)
        if (table.sets[s].rate == rate) return &table.sets[s];
    return nullptr;
}

// The 48 kHz responses remade at `rate`: each magnitude read on the new
// rate's bins, minimum phase again, the delays scaled. The responses keep
// their number of taps, so a lower rate keeps a longer time.
MadeSet* makeSet(const HrtfTable& table, uint32_t rate) {
    const HrtfRateSet* source = setOf(table, 48000);
    if (!source) return nullptr;
    constexpr size_t kPoints = 512;
    auto* made = new (std::nothrow) MadeSet{rate, table.taps, {}, {}, nullptr};
    if (!made) return nullptr;
    try {
        made->responses.resize(static_cast<size_t>(table.directions) * table.taps);
        made->delays.resize(table.directions);
        const double ratio = static_cast<double>(rate) / 48000.0;
        std::vector<double> magnitude(kPoints / 2 + 1);
        for (uint32_t d = 0; d < table.directions; ++d) {
            const std::vector<double> original = magnitudeOf(source->responses + d * table.taps, table.taps, kPoints);
            for (size_t k = 0; k < magnitude.size(); ++k) {
                const double x = static_cast<double>(k) * ratio;
                const size_t i = std::min(static_cast<size_t>(x), original.size() - 2);
                const double t = x - static_cast<double>(i);
                magnitude[k] = original[i] * (1.0 - t) + original[i + 1] * t;
            }
            std::vector<double> response = minimumPhase(magnitude, kPoints);
            cutWithFade(response, table.taps, 6);
            float* dst = made->responses.data() + d * table.taps;
            for (uint32_t n = 0; n < table.taps; ++n) dst[n] = static_cast<float>(response[n]);
            // The onset stays where it was in time: the new response's own
            // onset, a fraction of a sample, is not the old one's scaled.
            const double before = onsetOf(source->responses + d * table.taps, table.taps, 48000.0);
            const double after = onsetOf(dst, table.taps, static_cast<double>(rate));
            made->delays[d] = static_cast<float>((source->delays[d] + before) * ratio - after);
        }
        // No delay below nothing: a common shift changes no difference.
        const float least = *std::min_element(made->delays.begin(), made->delays.end());
        for (float& delay : made->delays) delay -= least;
    } catch (...) {
        delete made;
        return nullptr;
    }
    return made;
}

}  // namespace

DirectionBlend blendAt(const HrtfTable& table, float azimuth, float elevation) noexcept {
    azimuth = std::fmod(azimuth, 360.0f);
    if (azimuth < 0.0f) azimuth += 360.0f;
    if (!(azimuth < 360.0f)) azimuth = 0.0f;
    const HrtfRing* rings = table.rings;
    const uint32_t last = table.ringCount - 1;
    elevation = std::clamp(elevation, rings[0].elevation, rings[last].elevation);
    uint32_t lower = 0;
    while (lower + 1 < last && rings[lower + 1].elevation <= elevation) ++lower;
    const HrtfRing& below = rings[lower];
    const HrtfRing& above = rings[lower + 1];
    const float te = std::clamp((elevation - below.elevation) / (above.elevation - below.elevation), 0.0f, 1.0f);
    DirectionBlend blend{};
    float ta = 0.0f;
    float tb = 0.0f;
    onRing(below, azimuth, blend.index[0], blend.index[1], ta);
    onRing(above, azimuth, blend.index[2], blend.index[3], tb);
    blend.weight[0] = (1.0f - te) * (1.0f - ta);
    blend.weight[1] = (1.0f - te) * ta;
    blend.weight[2] = te * (1.0f - tb);
    blend.weight[3] = te * tb;
    return blend;
}

bool HeadAtRate::prepare(const HrtfTable& table, uint32_t rate) noexcept {
    if (rate < kLowestRate || rate > kHighestRate) return false;
    taps_ = table.taps;
    if (const HrtfRateSet* own = setOf(table, rate)) {
        responses_ = own->responses;
        delays_ = own->delays;
    } else {
        MadeSet* found = madeSets.load(std::memory_order_acquire);
        while (found && found->rate != rate) found = found->next;
        if (!found) {
            MadeSet* made = makeSet(table, rate);
            if (!made) return false;
            // Another thread may have made the same meanwhile: either serves.
            made->next = madeSets.load(std::memory_order_acquire);
            while (!madeSets.compare_exchange_weak(made->next, made, std::memory_order_acq_rel)) {
            }
            found = made;
        }
        responses_ = found->responses.data();
        delays_ = found->delays.data();
    }
    largestDelay_ = *std::max_element(delays_, delays_ + table.directions);
    return true;
}

}  // namespace quendra::dsp
