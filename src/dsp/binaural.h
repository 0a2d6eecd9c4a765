// One mono voice to two ears through the measured head: per-voice
// convolution with the responses blended from the nearest measured
// directions, each ear's onset delay as a fractional delay line, and a
// crossfade whenever the direction changes. With kLowPass in its record, the
// voice's low-pass first (dsp/low_pass.h), which would otherwise be the
// engine's send filter.
#pragma once

#include "dsp/effect_core.h"
#include "dsp/head_directions.h"
#include "dsp/hrtf_table.h"
#include "dsp/listener_frame.h"
#include "dsp/low_pass.h"

#include <cstdint>
#include <vector>

namespace quendra::dsp {

class BinauralCore final : public EffectCore {
public:
    static constexpr uint32_t kMaxTaps = 64;

    explicit BinauralCore(const HrtfTable& table = kMeasuredHead) noexcept : table_(table) {}

    [[nodiscard]] uint32_t parameterSize() const noexcept override { return sizeof(BinauralParameters); }
    [[nodiscard]] bool supports(uint32_t rate, uint32_t inChannels, uint32_t outChannels) const noexcept override;
    [[nodiscard]] bool prepare(uint32_t rate, uint32_t inChannels, uint32_t outChannels,
                               uint32_t maxFrames) noexcept override;
    void unprepare() noexcept override;
    void reset() noexcept override;
    bool process(const void* parameters, const float* in, bool inputSilent, float* out,
                 uint32_t frames) noexcept override;

    // Frames of silent input after which the output is silent.
    [[nodiscard]] uint32_t tailFrames() const noexcept { return tail_; }
    // Frames a change of direction takes to cross over.
    [[nodiscard]] uint32_t fadeFrames() const noexcept { return fadeLength_; }
    // Frames of silent input for which the low-pass may ring on before it is
    // let rest: a filter nearly closed holds its state for seconds.
    [[nodiscard]] uint32_t lowPassRingFrames() const noexcept { return ringLimit_; }

private:
    struct Ear {
        float current[kMaxTaps];
        float previous[kMaxTaps];
        float delayFrom;
        float delayTo;
        std::vector<float> signal;  // taps - 1 of history, then one block
        std::vector<float> newer;
        std::vector<float> older;
    };

    void target(const BinauralParameters& p, float* left, float* right, float& leftDelay, float& rightDelay) const noexcept;
    void retarget(const BinauralParameters& p) noexcept;
    void applyLowPass(const BinauralParameters& p) noexcept;
    // The block's input into the delay line; false when it holds silence only.
    bool feed(const float* in, bool inputSilent, uint32_t frames) noexcept;
    void readDelayed(Ear& ear, uint32_t frames) noexcept;
    void filter(Ear& ear, uint32_t frames) noexcept;
    void processBlock(const float* in, bool inputSilent, float* out, uint32_t frames) noexcept;

    const HrtfTable& table_;
    const void* kernels_ = nullptr;  // the fractional read's, shared by every core
    HeadAtRate head_;
    bool prepared_ = false;
    uint32_t taps_ = 0;
    uint32_t maxFrames_ = 0;
    uint32_t history_ = 0;  // input frames kept for the longest delay
    uint32_t tail_ = 0;
    uint32_t fadeLength_ = 0;
    uint32_t fadePosition_ = 0;
    bool fading_ = false;
    bool quiet_ = true;  // nothing audible left in the state
    uint32_t silentRun_ = 0;
    float centreDelay_ = 0.0f;
    bool haveParameters_ = false;
    BinauralParameters last_{};
    LowPass lowPass_;
    bool lowPassOn_ = false;
    uint32_t ringing_ = 0;  // frames of silent input the low-pass has rung for
    uint32_t ringLimit_ = 0;
    std::vector<float> line_;  // the input: history_, then one block
    Ear ears_[2]{};
};

}  // namespace quendra::dsp
