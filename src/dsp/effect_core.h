// The signal processing of an effect of our own in the engine's graph. The
// platform adapts it to the two effect interfaces (an XAPO on Windows and
// under Wine, an FAPO natively), as it adapts the two engines; the DSP itself
// knows neither. Nothing here includes a system header.
#pragma once

#include <cstdint>

namespace quendra::dsp {

class EffectCore {
public:
    virtual ~EffectCore() = default;

    // Bytes of the one parameter record the effect takes; 0 when it takes none.
    [[nodiscard]] virtual uint32_t parameterSize() const noexcept = 0;
    // Whether the effect runs at `rate` with these channel counts.
    [[nodiscard]] virtual bool supports(uint32_t rate, uint32_t inChannels, uint32_t outChannels) const noexcept = 0;
    // Before processing starts (the interfaces' LockForProcess), never on the
    // engine's thread while it processes: the one place that may allocate.
    // False when it cannot run so.
    [[nodiscard]] virtual bool prepare(uint32_t rate, uint32_t inChannels, uint32_t outChannels,
                                       uint32_t maxFrames) noexcept = 0;
    // After processing (UnlockForProcess): what prepare took goes.
    virtual void unprepare() noexcept = 0;
    // Back to silence, as if nothing had been heard.
    virtual void reset() noexcept = 0;
    // On the engine's thread: no allocation, no lock, no call out. `parameters`
    // is the latest whole record the adapter holds (parameterSize() bytes), or
    // null when none was ever set. `in` holds `frames` frames of inChannels
    // interleaved, `out` receives outChannels interleaved. With `inputSilent`
    // the engine marked the input silent and its bytes mean nothing.
    // Returns false when `out` is silence: the tail has played out, so the
    // voice may go idle.
    virtual bool process(const void* parameters, const float* in, bool inputSilent, float* out,
                         uint32_t frames) noexcept = 0;
};

}  // namespace quendra::dsp
