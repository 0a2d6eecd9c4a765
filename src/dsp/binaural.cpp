#include "dsp/binaural.h"

#include "dsp/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace quendra::dsp {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The fractional read: an 8-tap Kaiser-windowed sinc (beta 3) in 512
// phases, centred 4 samples back, so every delay costs 4 samples more in both
// ears alike. A lighter window keeps the top octave: with beta 7 the average
// over all directions lost another 0.5 dB at 16 kHz; 16 taps cost a fifth more
// and gained nothing the tests see.
constexpr int kReadTaps = 8;
constexpr int kHalfRead = kReadTaps / 2;
constexpr int kPhases = 512;
constexpr float kReadLatency = static_cast<float>(kHalfRead);

static_assert(kReadTaps == 8 && kHalfRead == 4, "readMoving reads 8 taps centred 4 back");

struct ReadKernels {
    float taps[kPhases + 1][kReadTaps];      // tap j weighs the j-th sample of the span read
    float reversed[kPhases + 1][kReadTaps];  // the same as a filter, for a delay held still
};

double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 30; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

ReadKernels makeReadKernels() {
    ReadKernels k{};
    constexpr double kBeta = 3.0;
    for (int p = 0; p <= kPhases; ++p) {
        const double frac = static_cast<double>(p) / kPhases;
        double sum = 0.0;
        double v[kReadTaps];
        for (int j = 0; j < kReadTaps; ++j) {
            // Tap j reads the sample (kHalfRead - 1 - j) + frac before the point read.
            const double x = static_cast<double>(j - (kHalfRead - 1)) - frac;
            const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            const double r = x / kHalfRead;
            const double window = std::fabs(r) >= 1.0 ? 0.0 : besselI0(kBeta * std::sqrt(1.0 - r * r)) / besselI0(kBeta);
            v[j] = sinc * window;
            sum += v[j];
        }
        for (int j = 0; j < kReadTaps; ++j) {
            k.taps[p][j] = static_cast<float>(v[j] / sum);
            k.reversed[p][kReadTaps - 1 - j] = k.taps[p][j];
        }
    }
    return k;
}

// Made while a first core prepares, never on the engine's thread.
const ReadKernels& readKernels() {
    static const ReadKernels kernels = makeReadKernels();
    return kernels;
}

bool finite(const BinauralParameters& p) {
    return std::isfinite(p.right) && std::isfinite(p.up) && std::isfinite(p.front);
}

// Only a new direction crosses over; a record that changes the low-pass alone does not.
bool sameDirection(const BinauralParameters& a, const BinauralParameters& b) {
    return std::memcmp(&a, &b, offsetof(BinauralParameters, flags)) == 0 &&
           (a.flags & kCentred) == (b.flags & kCentred);
}

static_assert(BinauralParameters{}.frequency == kLowPassDefaultFrequency &&
                  BinauralParameters{}.oneOverQ == kLowPassDefaultOneOverQ,
              "a record's low-pass starts as the engine's send filter");

}  // namespace

bool BinauralCore::supports(uint32_t rate, uint32_t inChannels, uint32_t outChannels) const noexcept {
    return rate >= HeadAtRate::kLowestRate && rate <= HeadAtRate::kHighestRate && inChannels == 1 &&
           outChannels == 2 && table_.taps <= kMaxTaps;
}

bool BinauralCore::prepare(uint32_t rate, uint32_t inChannels, uint32_t outChannels, uint32_t maxFrames) noexcept {
    unprepare();
    if (!supports(rate, inChannels, outChannels) || maxFrames == 0 || maxFrames > (1u << 20)) return false;
    if (!head_.prepare(table_, rate)) return false;
    kernels_ = &readKernels();
    taps_ = head_.taps();
    maxFrames_ = maxFrames;
    history_ = static_cast<uint32_t>(std::ceil(head_.largestDelay() + kReadLatency)) + kReadTaps + 1;
    tail_ = history_ + taps_;
    fadeLength_ = std::max<uint32_t>(rate / 200, 1);
    // 100 ms: a low-pass open enough to be heard has fallen by far more than
    // 100 dB by then.
    ringLimit_ = rate / 10;
    // The centre: no interaural difference, at the front's delay to the
    // whole sample, where the fractional read passes every frequency alike.
    float left[kMaxTaps];
    float right[kMaxTaps];
    float rightDelay = 0.0f;
    target({0.0f, 0.0f, 1.0f, 0}, left, right, centreDelay_, rightDelay);
    centreDelay_ = std::round(centreDelay_);
    try {
        line_.assign(history_ + maxFrames, 0.0f);
        for (Ear& ear : ears_) {
            ear.signal.assign(taps_ - 1 + maxFrames, 0.0f);
            ear.newer.assign(maxFrames, 0.0f);
            ear.older.assign(maxFrames, 0.0f);
        }
    } catch (...) {
        unprepare();
        return false;
    }
    prepared_ = true;
    haveParameters_ = false;
    lowPassOn_ = false;
    lowPass_ = LowPass();
    reset();
    return true;
}

void BinauralCore::unprepare() noexcept {
    prepared_ = false;
    line_.clear();
    line_.shrink_to_fit();
    for (Ear& ear : ears_) {
        for (auto* v : {&ear.signal, &ear.newer, &ear.older}) {
            v->clear();
            v->shrink_to_fit();
        }
    }
}

void BinauralCore::reset() noexcept {
    if (!prepared_) return;
    std::fill(line_.begin(), line_.end(), 0.0f);
    for (Ear& ear : ears_) std::fill(ear.signal.begin(), ear.signal.end(), 0.0f);
    lowPass_.clear();
    ringing_ = 0;
    quiet_ = true;
    silentRun_ = tail_;
    fading_ = false;
    retarget(haveParameters_ ? last_ : BinauralParameters{0.0f, 0.0f, 0.0f, kCentred});
}

void BinauralCore::target(const BinauralParameters& p, float* left, float* right, float& leftDelay,
                          float& rightDelay) const noexcept {
    const double x = p.right;
    const double y = p.up;
    const double z = p.front;
    const double horizontal = std::sqrt(x * x + z * z);
    const bool centred = (p.flags & kCentred) != 0 || !finite(p) || !(horizontal + std::fabs(y) > 1e-20) ||
                         !std::isfinite(horizontal);
    if (centred) {
        std::fill(left, left + taps_, 0.0f);
        std::fill(right, right + taps_, 0.0f);
        // Both ears together as loud as the speaker pan's power sum.
        left[0] = right[0] = static_cast<float>(std::sqrt(0.5));
        leftDelay = rightDelay = centreDelay_;
        return;
    }
    // The table's azimuth turns counter-clockwise from the front: the left is +90.
    const float azimuth = static_cast<float>(std::atan2(-x, z) * 180.0 / kPi);
    const float elevation = static_cast<float>(std::atan2(y, horizontal) * 180.0 / kPi);
    const DirectionBlend blends[2] = {blendAt(table_, azimuth, elevation), blendAt(table_, -azimuth, elevation)};
    float* responses[2] = {left, right};
    float* delays[2] = {&leftDelay, &rightDelay};
    for (int e = 0; e < 2; ++e) {
        const float* rows[4];
        *delays[e] = 0.0f;
        for (int i = 0; i < 4; ++i) {
            rows[i] = head_.response(blends[e].index[i]);
            *delays[e] += blends[e].weight[i] * head_.delay(blends[e].index[i]);
        }
        weightedSum(rows, blends[e].weight, 4, taps_, responses[e]);
    }
}

void BinauralCore::retarget(const BinauralParameters& p) noexcept {
    float responses[2][kMaxTaps];
    float delays[2];
    target(p, responses[0], responses[1], delays[0], delays[1]);
    const float at = fading_ ? static_cast<float>(fadePosition_) / static_cast<float>(fadeLength_) : 1.0f;
    for (int e = 0; e < 2; ++e) {
        Ear& ear = ears_[e];
        if (quiet_) {
            // Nothing is sounding: the new direction holds at once.
            ear.delayFrom = ear.delayTo = delays[e];
        } else {
            // Cross over from wherever the last crossing had got to.
            for (uint32_t k = 0; k < taps_; ++k) ear.previous[k] += at * (ear.current[k] - ear.previous[k]);
            ear.delayFrom += at * (ear.delayTo - ear.delayFrom);
            ear.delayTo = delays[e];
        }
        std::memcpy(ear.current, responses[e], sizeof(float) * taps_);
    }
    fading_ = !quiet_;
    fadePosition_ = 0;
}

void BinauralCore::readDelayed(Ear& ear, uint32_t frames) noexcept {
    const ReadKernels& kernels = *static_cast<const ReadKernels*>(kernels_);
    float* signal = ear.signal.data() + taps_ - 1;
    // The part of the block whose delay still moves, one read each.
    const uint32_t moving = fading_ ? std::min(frames, fadeLength_ - fadePosition_) : 0;
    const float step = moving ? (ear.delayTo - ear.delayFrom) / static_cast<float>(fadeLength_) : 0.0f;
    if (moving > 0) {
        // Point read = history_ + n - (delay + latency), the delay stepping
        // from where the crossing has got to.
        const float first = ear.delayFrom + step * static_cast<float>(fadePosition_ + 1);
        readMoving(line_.data(), &kernels.taps[0][0], kPhases,
                   static_cast<float>(history_) - (first + kReadLatency), 1.0f - step, signal, moving);
    }
    if (moving == frames) return;
    // The rest at the delay it has come to: one filter over the span.
    const int at = static_cast<int>((static_cast<float>(history_ + moving) - (ear.delayTo + kReadLatency)) * kPhases + 0.5f);
    const int newest = at / kPhases + kHalfRead;
    convolve(line_.data() + newest, kernels.reversed[at % kPhases], kReadTaps, signal + moving, frames - moving);
}

void BinauralCore::filter(Ear& ear, uint32_t frames) noexcept {
    const float* signal = ear.signal.data() + taps_ - 1;
    uint32_t crossing = 0;
    if (fading_) {
        crossing = std::min(frames, fadeLength_ - fadePosition_);
        convolve2(signal, ear.previous, ear.current, taps_, ear.older.data(), ear.newer.data(), crossing);
        const float step = 1.0f / static_cast<float>(fadeLength_);
        crossfade(ear.older.data(), ear.newer.data(), step * static_cast<float>(fadePosition_), step, ear.newer.data(),
                  crossing);
    }
    convolve(signal + crossing, ear.current, taps_, ear.newer.data() + crossing, frames - crossing);
}

void BinauralCore::applyLowPass(const BinauralParameters& p) noexcept {
    if (!(p.flags & kLowPass)) {
        lowPassOn_ = false;
        lowPass_.clear();
        return;
    }
    lowPassOn_ = true;
    if (!(p.flags & kKeepLowPass)) lowPass_.set(p.frequency, p.oneOverQ);
}

// A silent input is zeros to the low-pass, as to a send filter whose voice
// plays silence: what it holds rings out. It is let rest once that is faint
// or after ringLimit_, and closed at once: closed, it would hold its last
// value for good. (A voice that has stopped feeds its send filter nothing,
// and the engine cuts what the filter held; the effect cannot tell the two.)
bool BinauralCore::feed(const float* in, bool inputSilent, uint32_t frames) noexcept {
    float* fresh = line_.data() + history_;
    if (!inputSilent && in) {
        ringing_ = 0;
        if (lowPassOn_) lowPass_.run(in, fresh, frames);
        else std::memcpy(fresh, in, sizeof(float) * frames);
        return true;
    }
    std::fill(fresh, fresh + frames, 0.0f);
    if (!lowPassOn_ || lowPass_.atRest()) return false;
    if (lowPass_.frequency() == 0.0f) {
        lowPass_.clear();
        return false;
    }
    lowPass_.run(fresh, fresh, frames);
    ringing_ += frames;
    if (ringing_ >= ringLimit_ || lowPass_.faint()) lowPass_.clear();
    return true;
}

void BinauralCore::processBlock(const float* in, bool inputSilent, float* out, uint32_t frames) noexcept {
    if (feed(in, inputSilent, frames)) {
        silentRun_ = 0;
        quiet_ = false;
    } else {
        silentRun_ = std::min<uint32_t>(silentRun_ + frames, tail_);
    }
    for (Ear& ear : ears_) {
        readDelayed(ear, frames);
        filter(ear, frames);
    }
    if (fading_) {
        fadePosition_ += frames;
        if (fadePosition_ >= fadeLength_) {
            fading_ = false;
            for (Ear& ear : ears_) ear.delayFrom = ear.delayTo;
        }
    }
    interleave(ears_[0].newer.data(), ears_[1].newer.data(), out, frames);
    std::memmove(line_.data(), line_.data() + frames, sizeof(float) * history_);
    for (Ear& ear : ears_) std::memmove(ear.signal.data(), ear.signal.data() + frames, sizeof(float) * (taps_ - 1));
    if (silentRun_ >= tail_) {
        quiet_ = true;
        fading_ = false;
    }
}

bool BinauralCore::process(const void* parameters, const float* in, bool inputSilent, float* out,
                           uint32_t frames) noexcept {
    if (!prepared_) {
        std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);
        return false;
    }
    if (parameters) {
        BinauralParameters p;
        std::memcpy(&p, parameters, sizeof p);
        if (!haveParameters_ || std::memcmp(&p, &last_, sizeof p) != 0) {
            const bool turned = !haveParameters_ || !sameDirection(p, last_);
            last_ = p;
            haveParameters_ = true;
            if (turned) retarget(p);
            applyLowPass(p);
        }
    }
    if (quiet_ && (inputSilent || !in)) {
        std::fill(out, out + 2 * static_cast<size_t>(frames), 0.0f);
        return false;
    }
    while (frames > 0) {
        const uint32_t block = std::min(frames, maxFrames_);
        processBlock(in, inputSilent, out, block);
        if (in) in += block;
        out += 2 * static_cast<size_t>(block);
        frames -= block;
    }
    return true;
}

}  // namespace quendra::dsp
