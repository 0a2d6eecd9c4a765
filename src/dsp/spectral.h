// Spectra of short responses: the FFT and minimum phase from a magnitude.
// Used where a response is made (the table's generator, an engine rate the
// table does not carry), never on the engine's thread.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace quendra::dsp {

// In place; `n` a power of two. The inverse is scaled by 1/n.
void fft(std::complex<double>* data, size_t n, bool inverse);

// The minimum-phase response of `n` points (a power of two) whose magnitude
// at bins 0..n/2 is `magnitude` (n/2 + 1 values), by the folded real cepstrum.
// Magnitudes are floored 120 dB below their largest, since the log of zero
// has no phase to give.
[[nodiscard]] std::vector<double> minimumPhase(const std::vector<double>& magnitude, size_t n);

// Magnitude at bins 0..n/2 of `response` zero-padded to `n` points.
[[nodiscard]] std::vector<double> magnitudeOf(const float* response, size_t taps, size_t n);

// `response` shortened to `taps` with a raised-cosine fade over its last
// `fade` taps, so the cut adds no edge.
void cutWithFade(std::vector<double>& response, size_t taps, size_t fade);

// An ear's onset delay, in fractional samples at `rate` (negative when the
// response starts at once): where the response, low-passed, first reaches
// `threshold` of its peak. The low-pass (a raised cosine to 0 at
// kOnsetLowPass) reads the delay off the band that carries it, the same at
// every rate the table serves; read eightfold interpolated.
inline constexpr double kOnsetLowPass = 6000.0;
inline constexpr double kOnsetThreshold = 0.2;
[[nodiscard]] double onsetOf(const float* response, size_t taps, double rate, double threshold = kOnsetThreshold);

}  // namespace quendra::dsp
