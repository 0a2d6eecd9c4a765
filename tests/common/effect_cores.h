// Small effect cores of our own for the tests and the graph's benchmark,
// the same on every engine: a delay-and-gain core whose response is known
// to the sample, and a plain FIR core with the cost of a realistic one.
// Header only, no test framework; what the engine's thread saw is kept in a
// probe the test owns, which must outlive the core.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/effect_core.h"

namespace quendra::effect_cores {

// The delay-and-gain core's parameter record. `check` is ~`generation` and
// the gains follow from it, so a record torn between two writes shows.
struct DelayGain {
    float gainLeft;
    float gainRight;
    uint32_t delayLeft;   // frames
    uint32_t delayRight;  // frames
    uint32_t generation;
    uint32_t check;
};

[[nodiscard]] inline DelayGain delayGain(float left, float right, uint32_t delayLeft, uint32_t delayRight,
                                         uint32_t generation = 0) {
    return {left, right, delayLeft, delayRight, generation, ~generation};
}
// The record of generation `g` in a stream of writes: gains only it gives.
[[nodiscard]] inline DelayGain generationRecord(uint32_t g) {
    return delayGain(float(g % 1000) / 1000.0f, float(g % 1000) / 2000.0f, g % 7, g % 11, g);
}
[[nodiscard]] inline bool whole(const DelayGain& p) {
    // Compared as stored: the gains computed afresh in wider registers (x87)
    // would differ from the floats written.
    const DelayGain expected = generationRecord(p.generation);
    return std::memcmp(&expected, &p, sizeof p) == 0;
}

// What the engine's thread did with a core.
struct Probe {
    std::atomic<int> prepares{0}, unprepares{0}, resets{0}, passes{0}, silentPasses{0}, destroyed{0};
    std::atomic<uint32_t> rate{0}, inChannels{0}, outChannels{0}, maxFrames{0}, largestPass{0};
    std::atomic<uint32_t> lastGeneration{0}, records{0}, torn{0};
    std::atomic<int> parametersSeen{0};  // passes that had a record
};

// What a delay-and-gain core does otherwise than it should.
struct CoreRefusals {
    uint32_t rate = 0;         // supports() says no at this rate
    bool prepare = false;      // prepare() fails
    bool neverSilent = false;  // process() always reports sound
    uint32_t parameterSize = sizeof(DelayGain);
};

// Mono in, two out: left = gainLeft · x[n − delayLeft], right likewise;
// silent once the longer delay has played out after the input went silent.
// Without a record: gains 1 and 0.5, delays 0 and 24 frames (0.5 ms at 48 kHz).
class DelayGainCore final : public dsp::EffectCore {
public:
    static constexpr uint32_t kMaxDelay = 4096;
    static constexpr DelayGain kDefault = {1.0f, 0.5f, 0, 24, 0, ~0u};

    using Refusals = CoreRefusals;

    explicit DelayGainCore(Probe& probe, Refusals refusals = {}) : probe_(probe), refusals_(refusals) {}
    ~DelayGainCore() override { probe_.destroyed.fetch_add(1); }

    uint32_t parameterSize() const noexcept override { return refusals_.parameterSize; }
    bool supports(uint32_t rate, uint32_t in, uint32_t out) const noexcept override {
        return in == 1 && out == 2 && rate != refusals_.rate;
    }
    bool prepare(uint32_t rate, uint32_t in, uint32_t out, uint32_t maxFrames) noexcept override {
        probe_.prepares.fetch_add(1);
        probe_.rate = rate;
        probe_.inChannels = in;
        probe_.outChannels = out;
        probe_.maxFrames = maxFrames;
        if (refusals_.prepare) return false;
        history_.assign(kMaxDelay + size_t(maxFrames), 0.0f);
        return true;
    }
    void unprepare() noexcept override {
        probe_.unprepares.fetch_add(1);
        history_ = {};
    }
    void reset() noexcept override {
        probe_.resets.fetch_add(1);
        std::fill(history_.begin(), history_.end(), 0.0f);
        sinceSound_ = kMaxDelay;
    }
    bool process(const void* parameters, const float* in, bool inputSilent, float* out,
                 uint32_t frames) noexcept override {
        probe_.passes.fetch_add(1);
        if (frames > probe_.largestPass) probe_.largestPass = frames;
        DelayGain p = kDefault;
        if (parameters && refusals_.parameterSize == sizeof(DelayGain)) {
            std::memcpy(&p, parameters, sizeof p);
            probe_.parametersSeen.fetch_add(1);
            if (p.generation != probe_.lastGeneration.load()) probe_.records.fetch_add(1);
            if (p.generation && !whole(p)) probe_.torn.fetch_add(1);
            probe_.lastGeneration = p.generation;
        }
        const uint32_t dl = p.delayLeft < kMaxDelay ? p.delayLeft : kMaxDelay - 1;
        const uint32_t dr = p.delayRight < kMaxDelay ? p.delayRight : kMaxDelay - 1;
        // history_ holds kMaxDelay frames of the past, then this pass.
        for (uint32_t f = 0; f < frames; ++f) history_[kMaxDelay + f] = inputSilent ? 0.0f : in[f];
        for (uint32_t f = 0; f < frames; ++f) {
            out[2 * f] = p.gainLeft * history_[kMaxDelay + f - dl];
            out[2 * f + 1] = p.gainRight * history_[kMaxDelay + f - dr];
        }
        std::memmove(history_.data(), history_.data() + frames, kMaxDelay * sizeof(float));
        // Frames since the last sound in: what is still to come out is the
        // part of the longer delay not yet played.
        uint32_t last = frames;
        for (uint32_t f = frames; !inputSilent && f-- > 0;)
            if (in[f] != 0.0f) {
                last = f;
                break;
            }
        sinceSound_ = last < frames ? frames - 1 - last : sinceSound_ + frames;
        bool heard = false;
        for (uint32_t i = 0; i < 2 * frames && !heard; ++i) heard = out[i] != 0.0f;
        const bool sounding = refusals_.neverSilent || heard || sinceSound_ < (dl > dr ? dl : dr);
        if (!sounding) probe_.silentPasses.fetch_add(1);
        return sounding;
    }

private:
    Probe& probe_;
    Refusals refusals_;
    std::vector<float> history_;
    uint32_t sinceSound_ = kMaxDelay;
};

// N channels in, two out, a FIR of `taps` taps (64 by default) from every
// input to either ear: 2·N·taps multiply-adds a frame in plain C++, the cost
// of a realistic core. With 0 taps it only copies its first input to both
// ears: the cost of the graph around it.
class FirCore final : public dsp::EffectCore {
public:
    explicit FirCore(uint32_t inputs, uint32_t taps = 64) : inputs_(inputs), taps_(taps) {}

    uint32_t parameterSize() const noexcept override { return 0; }
    bool supports(uint32_t, uint32_t in, uint32_t out) const noexcept override { return in == inputs_ && out == 2; }
    bool prepare(uint32_t, uint32_t, uint32_t, uint32_t maxFrames) noexcept override {
        coefficients_.resize(size_t(inputs_) * 2 * taps_);
        for (size_t i = 0; i < coefficients_.size(); ++i)
            coefficients_[i] = float((i * 2654435761u) % 1000) / (1000.0f * float(taps_));
        stride_ = size_t(taps_) + maxFrames;
        history_.assign(size_t(inputs_) * stride_, 0.0f);
        return true;
    }
    void unprepare() noexcept override {
        coefficients_ = {};
        history_ = {};
    }
    void reset() noexcept override {
        std::fill(history_.begin(), history_.end(), 0.0f);
        quietFrames_ = taps_ + 1;
    }
    bool process(const void*, const float* in, bool inputSilent, float* out, uint32_t frames) noexcept override {
        quietFrames_ = inputSilent ? quietFrames_ + frames : 0;
        if (taps_ == 0) {
            for (uint32_t f = 0; f < frames; ++f)
                out[2 * f] = out[2 * f + 1] = inputSilent ? 0.0f : in[size_t(f) * inputs_];
            return !inputSilent;
        }
        for (uint32_t c = 0; c < inputs_; ++c) {
            float* h = &history_[c * stride_];
            for (uint32_t f = 0; f < frames; ++f) h[taps_ + f] = inputSilent ? 0.0f : in[size_t(f) * inputs_ + c];
        }
        for (uint32_t f = 0; f < frames; ++f) {
            float left = 0.0f, right = 0.0f;
            for (uint32_t c = 0; c < inputs_; ++c) {
                // h[taps - 1 - k] is the input k frames before frame f.
                const float* h = &history_[c * stride_ + f + 1];
                const float* tl = &coefficients_[size_t(c) * 2 * taps_];
                const float* tr = tl + taps_;
                for (uint32_t k = 0; k < taps_; ++k) {
                    left += tl[k] * h[taps_ - 1 - k];
                    right += tr[k] * h[taps_ - 1 - k];
                }
            }
            out[2 * f] = left;
            out[2 * f + 1] = right;
        }
        for (uint32_t c = 0; c < inputs_; ++c) {
            float* h = &history_[c * stride_];
            std::memmove(h, h + frames, taps_ * sizeof(float));
        }
        return quietFrames_ <= taps_;
    }

private:
    uint32_t inputs_, taps_;
    size_t stride_ = 0;
    std::vector<float> coefficients_, history_;
    uint32_t quietFrames_ = 0;
};

}  // namespace quendra::effect_cores
