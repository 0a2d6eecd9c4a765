/*
 * Drives the provider through its host entries and pulls the mix offline, so a test gets the
 * samples as floats without a sound device. Construction sets the environment, then enables
 * offline rendering, starts and activates; destruction undoes this in reverse. Sounds are bound,
 * placed and started through static entry calls, and time advances only as quanta are rendered.
 * Environment and provider are process-wide, so two instances must not overlap.
 */
#include "provider_ears.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/volumes.h"
#include "core/entries.h"
#include "platform/posix/quendra_offline.h"

namespace quendra::headphones {

namespace {
constexpr double kPi = 3.14159265358979323846;
using volumes::kUnity;
}  // namespace

// Azimuth 90 at distance 2 gives x = -2 and z near 0, the left; the minus turns counter-clockwise
// angles into +x right.
Place placeAt(double azimuth, double elevation, double distance) {
    const double a = azimuth * kPi / 180.0;
    const double e = elevation * kPi / 180.0;
    return {static_cast<float>(-distance * std::sin(a) * std::cos(e)), static_cast<float>(distance * std::sin(e)),
            static_cast<float>(distance * std::cos(a) * std::cos(e))};
}

ProviderEars::ProviderEars(bool headphones) {
    if (headphones) setenv("QUENDRA_HEADPHONES", "on", 1);
    else unsetenv("QUENDRA_HEADPHONES");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    // A failure at any step leaves active_ false, which callers check before using the entries.
    if (quendra_offline_enable(kRate, 2) != 0 || M3D_startup() != 0) return;
    active_ = M3D_activate(1) == 0;
}

ProviderEars::~ProviderEars() {
    M3D_activate(0);
    M3D_shutdown();
    quendra_offline_disable();
    unsetenv("QUENDRA_HEADPHONES");
}

ObjectHandle ProviderEars::sample(const std::vector<int16_t>& pcm, uint32_t loops) {
    const ObjectHandle s = M3D_allocate_3D_sample_handle();
    // The data size is in bytes, two for each 16-bit mono frame.
    const SampleDataInfo info = {1, pcm.data(), static_cast<uint32_t>(pcm.size() * 2), kRate, 16, 1};
    if (!s || !M3D_set_3D_sample_data(s, &info)) return 0;
    M3D_set_3D_sample_volume(s, kUnity);
    M3D_set_3D_sample_effects_level(s, 0.0f);
    M3D_set_3D_sample_loop_count(s, loops);
    return s;
}

void ProviderEars::place(ObjectHandle sample, const Place& at) { M3D_set_3D_position(sample, at.x, at.y, at.z); }
void ProviderEars::start(ObjectHandle sample) { M3D_start_3D_sample(sample); }

bool ProviderEars::renderQuantum(std::vector<float>& block) {
    // A short quantum counts as failure and ends render() early.
    return quendra_offline_render(block.data(), kQuantum) == kQuantum;
}

Ears ProviderEars::responseAt(ObjectHandle click, const Place& at, size_t length) {
    // Placed while silent, and a crossing's time later started: the click
    // meets the direction held, not a crossover.
    place(click, at);
    render(2);
    start(click);
    const Ears all = render(4);
    // The full length stands for "no onset found".
    size_t first = all.left.size();
    for (size_t n = 0; n < all.left.size() && first == all.left.size(); ++n)
        if (std::fabs(all.left[n]) > 1e-4f || std::fabs(all.right[n]) > 1e-4f) first = n;
    if (first == all.left.size()) return {};
    // Room before the onset for the response's own rise.
    const size_t from = first > 16 ? first - 16 : 0;
    // With 1920 frames rendered and a length of 512, an onset after frame 1424 yields an empty
    // result.
    if (from + length > all.left.size()) return {};
    Ears cut;
    cut.left.assign(all.left.begin() + long(from), all.left.begin() + long(from + length));
    cut.right.assign(all.right.begin() + long(from), all.right.begin() + long(from + length));
    render(2);  // the tail plays out
    return cut;
}

std::vector<int16_t> click(size_t frames) {
    std::vector<int16_t> pcm(frames, 0);
    // Needs at least one frame.
    pcm[0] = 32767;
    return pcm;
}

std::vector<int16_t> tone(double frequency, size_t frames, double amplitude) {
    std::vector<int16_t> pcm(frames);
    // An amplitude above 1 would overflow 16 bits. A loop joins smoothly only when frequency *
    // frames / kRate is whole.
    for (size_t n = 0; n < frames; ++n)
        pcm[n] = static_cast<int16_t>(std::lround(32767.0 * amplitude * std::sin(2.0 * kPi * frequency * n / kRate)));
    return pcm;
}

}  // namespace quendra::headphones
