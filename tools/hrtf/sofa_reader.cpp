/*
 * Turns a SOFA file into plain arrays and finds directions in them. The reader validates what
 * libmysofa loaded before it sizes or indexes anything, then splits the interlaced receivers into
 * one array per ear. It stores azimuths wrapped to one turn, and the lookup wraps its argument the
 * same way, so the two compare directly.
 */
#include "sofa_reader.h"

#include <mysofa.h>

#include <cmath>
#include <memory>

namespace quendra::hrtf {

namespace {
struct SofaFree {
    void operator()(MYSOFA_HRTF* h) const { mysofa_free(h); }
};

// fmod keeps the sign of its argument, so negative angles need the extra turn: -90 stays -90 and
// becomes 270, while 450 becomes 90.
double wrapDegrees(double a) {
    a = std::fmod(a, 360.0);
    return a < 0.0 ? a + 360.0 : a;
}
}  // namespace

bool readMeasuredHead(const std::string& path, MeasuredHead& head, std::string& error) {
    int status = 0;
    std::unique_ptr<MYSOFA_HRTF, SofaFree> sofa(mysofa_load(path.c_str(), &status));
    if (!sofa || status != MYSOFA_OK) {
        error = "cannot read " + path + " (libmysofa error " + std::to_string(status) + ")";
        return false;
    }
    if (mysofa_check(sofa.get()) != MYSOFA_OK) {
        error = path + " is not a valid SOFA free-field HRIR set";
        return false;
    }
    // The copy loops index by M, R and N alone, so these size checks are what keep them inside
    // libmysofa's arrays.
    if (sofa->R != 2 || sofa->N == 0 || sofa->M == 0 || sofa->DataSamplingRate.elements < 1 ||
        sofa->DataIR.elements != sofa->M * sofa->R * sofa->N || sofa->SourcePosition.elements != sofa->M * 3) {
        error = path + " does not hold two ears' impulse responses";
        return false;
    }
    // Positions in degrees whatever the file's own type.
    mysofa_tospherical(sofa.get());

    // Which receiver is the left ear: SOFA's y axis points left.
    size_t leftReceiver = 0;
    if (sofa->ReceiverPosition.elements >= 6 && sofa->ReceiverPosition.values[1] < sofa->ReceiverPosition.values[4])
        leftReceiver = 1;

    head.rate = sofa->DataSamplingRate.values[0];
    head.taps = sofa->N;
    head.directions.resize(sofa->M);
    head.left.resize(static_cast<size_t>(sofa->M) * sofa->N);
    head.right.resize(static_cast<size_t>(sofa->M) * sofa->N);
    for (size_t m = 0; m < sofa->M; ++m) {
        head.directions[m].azimuth = wrapDegrees(sofa->SourcePosition.values[m * 3]);
        head.directions[m].elevation = sofa->SourcePosition.values[m * 3 + 1];
        // Samples run direction, receiver, tap: with N = 512 and two receivers, direction 3 starts
        // at sample 3072 and its second receiver at 3584.
        const float* ir = sofa->DataIR.values + m * sofa->R * sofa->N;
        for (size_t n = 0; n < sofa->N; ++n) {
            head.left[m * sofa->N + n] = ir[leftReceiver * sofa->N + n];
            head.right[m * sofa->N + n] = ir[(1 - leftReceiver) * sofa->N + n];
        }
    }
    return true;
}

int findDirection(const MeasuredHead& head, double azimuth, double elevation) {
    azimuth = wrapDegrees(azimuth);
    for (size_t d = 0; d < head.directions.size(); ++d) {
        double da = std::fabs(head.directions[d].azimuth - azimuth);
        // Takes the short way round the circle: 359.995 against 0 differs by 0.005, not 359.995.
        // At the poles azimuth has no meaning and is ignored below.
        da = std::min(da, 360.0 - da);
        if (std::fabs(head.directions[d].elevation - elevation) < 0.01 &&
            (da < 0.01 || std::fabs(elevation) > 89.99))
            return static_cast<int>(d);
    }
    return -1;
}

}  // namespace quendra::hrtf
