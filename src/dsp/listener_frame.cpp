#include "dsp/listener_frame.h"

#include <cmath>

namespace quendra::dsp {

namespace {

struct V {
    double x, y, z;
};
V of(Vector3 v) { return {v.x, v.y, v.z}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V scale(V a, double s) { return {a.x * s, a.y * s, a.z * s}; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
bool finite(V a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// Unit length, or false for a vector too short (or too long) to have a direction.
bool normalised(V a, V& out) {
    if (!finite(a)) return false;
    const double big = std::fmax(std::fabs(a.x), std::fmax(std::fabs(a.y), std::fabs(a.z)));
    if (!(big > 1e-30) || !std::isfinite(big)) return false;
    a = scale(a, 1.0 / big);
    const double length = std::sqrt(dot(a, a));
    out = scale(a, 1.0 / length);
    return true;
}

// `v` with its part along the unit `f` taken out, made unit; false when
// almost nothing is left.
bool squareTo(V v, V f, V& out) {
    if (!normalised(v, v)) return false;
    const V rest = sub(v, scale(f, dot(v, f)));
    if (dot(rest, rest) < 1e-10) return false;
    return normalised(rest, out);
}

}  // namespace

BinauralParameters binauralDirection(Vector3 front, Vector3 top, Vector3 listener, Vector3 emitter) noexcept {
    BinauralParameters centred{0.0f, 0.0f, 0.0f, kCentred};
    V f{};
    if (!normalised(of(front), f)) f = {0.0, 0.0, 1.0};
    V t{};
    if (!squareTo(of(top), f, t) && !squareTo({0.0, 1.0, 0.0}, f, t)) (void)squareTo({0.0, 0.0, -1.0}, f, t);
    const V r = cross(t, f);

    V d{};
    if (!normalised(sub(of(emitter), of(listener)), d)) return centred;
    return {static_cast<float>(dot(d, r)), static_cast<float>(dot(d, t)), static_cast<float>(dot(d, f)), 0};
}

}  // namespace quendra::dsp
