// The measured head as its SOFA file holds it, read with libmysofa: nothing
// changed but the order. Shared by the table's generator and the tests that
// hold the rendering against the data.
#pragma once

#include <string>
#include <vector>

namespace quendra::hrtf {

struct MeasuredDirection {
    // SOFA's convention: azimuth counter-clockwise from the front (90 is the
    // left), elevation up from the horizontal plane, in degrees.
    double azimuth = 0.0;
    double elevation = 0.0;
};

struct MeasuredHead {
    double rate = 0.0;
    size_t taps = 0;
    std::vector<MeasuredDirection> directions;
    // [direction][tap], one vector per ear.
    std::vector<float> left;
    std::vector<float> right;
    [[nodiscard]] const float* leftOf(size_t d) const { return left.data() + d * taps; }
    [[nodiscard]] const float* rightOf(size_t d) const { return right.data() + d * taps; }
};

// Where Debian's libmysofa puts the MIT KEMAR measurements.
inline constexpr const char* kDefaultSofaPath = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

// False, with the reason in `error`, when the file cannot be read or is not
// a two-receiver free-field set of impulse responses.
[[nodiscard]] bool readMeasuredHead(const std::string& path, MeasuredHead& head, std::string& error);

// The direction of `head` nearest (azimuth, elevation), or -1 for none within
// a hundredth of a degree.
[[nodiscard]] int findDirection(const MeasuredHead& head, double azimuth, double elevation);

}  // namespace quendra::hrtf
