/*
 * Runs an effect core behind the calls an audio engine makes on an effect: it answers format
 * questions, prepares the core, runs it for each pass and carries parameter records to it.
 * lockForProcess() checks the formats, notes the shape and prepares the core; process() hands
 * buffers to the core only while that lock holds, and otherwise writes silence. Parameters come in
 * through initialize() or setParameters(), go through the slots of ParameterExchange and are
 * picked up by process() at its next pass. quiet_ links the passes: it remembers that the core has
 * gone silent, so silent input need not reach it.
 */
#include "platform/effect_adapter.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

namespace quendra::platform {

namespace {

// {6F1B3A52-0C4D-4E8B-9A7F-51D2C0E4B813}: our effect's class, for the registration.
constexpr GUID kEffectClass = {0x6F1B3A52, 0x0C4D, 0x4E8B, {0x9A, 0x7F, 0x51, 0xD2, 0xC0, 0xE4, 0xB8, 0x13}};

// Widens each char by value, which suits the plain ASCII given here. Text that is too long is cut
// one short of the array's length, so the terminating zero has room.
void copyText(WCHAR* to, const char* from) noexcept {
    uint32_t i = 0;
    for (; from[i] && i + 1 < XAPO_REGISTRATION_STRING_LENGTH; ++i) to[i] = static_cast<WCHAR>(from[i]);
    to[i] = 0;
}

bool isFloat32(const WAVEFORMATEX& f) noexcept {
    if (f.wBitsPerSample != 32) return false;
    if (f.wFormatTag == kWaveFormatFloat) return true;
    // SubFormat lies beyond a plain WAVEFORMATEX, so cbSize must show that the longer structure is
    // there before the cast below reads it.
    if (f.wFormatTag != kWaveFormatExtensible || f.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
        return false;
    return reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f).SubFormat == kSubtypeFloat;
}

bool rateInRange(uint32_t rate) noexcept { return rate >= XAPO_MIN_FRAMERATE && rate <= XAPO_MAX_FRAMERATE; }
bool channelsInRange(uint32_t channels) noexcept {
    return channels >= XAPO_MIN_CHANNELS && channels <= XAPO_MAX_CHANNELS;
}

}  // namespace

// ---- the parameter exchange ----

ParameterExchange::~ParameterExchange() { delete[] slots_; }

// Drops any earlier slots first, so a failure leaves size_ at 0, and with that publish(),
// copyLatest() and take() do nothing. Not for use while another thread is in one of them.
bool ParameterExchange::allocate(uint32_t size) noexcept {
    delete[] slots_;
    slots_ = nullptr;
    size_ = 0;
    if (size == 0) return true;
    // Four slots must not wrap a 32-bit size.
    if (size > SIZE_MAX / 4) return false;
    slots_ = new (std::nothrow) uint8_t[size_t(size) * 4];
    if (!slots_) return false;
    std::memset(slots_, 0, size_t(size) * 4);
    size_ = size;
    return true;
}

// Serialises publish() and copyLatest() among themselves. take() does not come here, so the
// engine's thread never waits for a writer.
void ParameterExchange::lockWriters() noexcept {
    while (writing_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

void ParameterExchange::publish(const void* record) noexcept {
    if (!size_ || !record) return;
    lockWriters();
    std::memcpy(slot(back_), record, size_);
    // The second copy serves copyLatest(): once the back slot is swapped away it may belong to the
    // reader, while slot 3 is touched only under the writers' flag.
    std::memcpy(slot(3), record, size_);
    published_ = true;
    // Offers the filled slot and gets the middle one back to write next. From the start (back 0,
    // middle 1, front 2) the first publish leaves middle_ at 0 | 4 = 4 and back_ at 1. A second
    // one before any take() gets slot 0 back, so the unread record is simply replaced.
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & 3;
    writing_.clear(std::memory_order_release);
}

bool ParameterExchange::copyLatest(void* out) noexcept {
    if (!size_ || !out) return false;
    lockWriters();
    const bool any = published_;
    if (any) std::memcpy(out, slot(3), size_);
    writing_.clear(std::memory_order_release);
    return any;
}

const void* ParameterExchange::take() noexcept {
    if (!size_) return nullptr;
    // A relaxed look is enough: only take() clears kFresh, so once seen it stays set until the
    // exchange, whose acquire makes the record's bytes visible.
    if (middle_.load(std::memory_order_relaxed) & kFresh) {
        // Gives the old front slot back without kFresh, so the same record is not taken as new
        // twice. With middle_ at 4 and front_ at 2, front_ becomes 0 and middle_ becomes 2.
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & 3;
        frontHolds_ = true;
    }
    return frontHolds_ ? slot(front_) : nullptr;
}

// ---- the adapter ----

EffectAdapter::EffectAdapter(std::unique_ptr<dsp::EffectCore> core) noexcept : core_(std::move(core)) {
    // Without its slots the adapter gives up the core, which makes ready() false. The other
    // methods use core_ unchecked, so ready() has to be asked first.
    if (core_ && !parameters_.allocate(core_->parameterSize())) core_.reset();
}

HRESULT EffectAdapter::registrationProperties(XAPO_REGISTRATION_PROPERTIES** out,
                                              EngineAlloc allocate) const noexcept {
    if (!out) return hr::invalidArg;
    *out = static_cast<XAPO_REGISTRATION_PROPERTIES*>(allocate(sizeof(XAPO_REGISTRATION_PROPERTIES)));
    if (!*out) return hr::outOfMemory;
    XAPO_REGISTRATION_PROPERTIES& p = **out;
    // Clears the whole record, so fields not set below, and the text after each terminator, do not
    // hand stray heap bytes to the engine.
    std::memset(&p, 0, sizeof p);
    p.clsid = kEffectClass;
    copyText(p.FriendlyName, "Quendra effect");
    copyText(p.CopyrightInfo, "Quendra");
    p.MajorVersion = 1;
    // The channel count may change (one in, two out); rate and sample size
    // may not; one buffer each way; never in place.
    p.Flags = XAPO_FLAG_FRAMERATE_MUST_MATCH | XAPO_FLAG_BITSPERSAMPLE_MUST_MATCH | XAPO_FLAG_BUFFERCOUNT_MUST_MATCH;
    p.MinInputBufferCount = p.MaxInputBufferCount = 1;
    p.MinOutputBufferCount = p.MaxOutputBufferCount = 1;
    return hr::ok;
}

// The one test behind both formatSupported() and lockForProcess(), so a format reported as
// supported is not refused at the lock for its format. The core is asked last, with rate and
// channel counts already in range.
bool EffectAdapter::runs(const WAVEFORMATEX& input, const WAVEFORMATEX& output) const noexcept {
    return isFloat32(input) && isFloat32(output) && input.nSamplesPerSec == output.nSamplesPerSec &&
           rateInRange(input.nSamplesPerSec) && channelsInRange(input.nChannels) &&
           channelsInRange(output.nChannels) &&
           core_->supports(input.nSamplesPerSec, input.nChannels, output.nChannels);
}

HRESULT EffectAdapter::formatSupported(const WAVEFORMATEX* other, const WAVEFORMATEX* requested,
                                       bool requestedIsInput, WAVEFORMATEX** nearest,
                                       EngineAlloc allocate) const noexcept {
    if (nearest) *nearest = nullptr;
    if (!other || !requested) return hr::invalidArg;
    const WAVEFORMATEX& in = requestedIsInput ? *requested : *other;
    const WAVEFORMATEX& out = requestedIsInput ? *other : *requested;
    if (runs(in, out)) return hr::ok;
    if (nearest) {
        auto* f = static_cast<WAVEFORMATEXTENSIBLE*>(allocate(sizeof(WAVEFORMATEXTENSIBLE)));
        if (!f) return hr::outOfMemory;
        // The rate comes from the fixed side, not the requested one, because both sides must run
        // at the same rate.
        uint32_t rate = other->nSamplesPerSec;
        rate = rate < XAPO_MIN_FRAMERATE ? XAPO_MIN_FRAMERATE : rate > XAPO_MAX_FRAMERATE ? XAPO_MAX_FRAMERATE : rate;
        // The requested count if the core takes it beside the other side's,
        // else the fewest channels it does take.
        uint32_t channels = requested->nChannels;
        auto takes = [&](uint32_t c) {
            return requestedIsInput ? core_->supports(rate, c, other->nChannels)
                                    : core_->supports(rate, other->nChannels, c);
        };
        if (!channelsInRange(channels) || !takes(channels))
            for (uint32_t c = XAPO_MIN_CHANNELS; c <= XAPO_MAX_CHANNELS; ++c)
                if (takes(c)) {
                    channels = c;
                    break;
                }
        if (!channelsInRange(channels)) channels = 2;
        std::memset(f, 0, sizeof *f);
        f->Format.wFormatTag = kWaveFormatExtensible;
        f->Format.nChannels = static_cast<uint16_t>(channels);
        f->Format.nSamplesPerSec = rate;
        f->Format.wBitsPerSample = 32;
        // Four bytes a sample: stereo at 48000 gives a block of 8 bytes and 384000 bytes a second.
        f->Format.nBlockAlign = static_cast<uint16_t>(channels * 4);
        f->Format.nAvgBytesPerSec = rate * channels * 4;
        f->Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        f->wValidBitsPerSample = 32;
        f->SubFormat = kSubtypeFloat;
        *nearest = &f->Format;
    }
    // Returned even when a nearest format was supplied: the suggestion does not make the request
    // supported.
    return hr::formatUnsupported;
}

HRESULT EffectAdapter::initialize(const void* data, uint32_t size) noexcept {
    if (size == 0) return hr::ok;
    if (!data || size != parameters_.size()) return hr::invalidArg;
    parameters_.publish(data);
    return hr::ok;
}

void EffectAdapter::reset() noexcept {
    core_->reset();
    quiet_ = true;
}

HRESULT EffectAdapter::lockForProcess(uint32_t inputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* input,
                                      uint32_t outputCount,
                                      const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* output) noexcept {
    if (locked_) return hr::fail;
    if (inputCount != 1 || outputCount != 1 || !input || !output || !input->pFormat || !output->pFormat)
        return hr::invalidArg;
    const uint32_t rate = input->pFormat->nSamplesPerSec;
    const uint32_t in = input->pFormat->nChannels, out = output->pFormat->nChannels;
    // The larger of the two limits, so the core is prepared for the longest pass either side
    // announces.
    const uint32_t frames = input->MaxFrameCount > output->MaxFrameCount ? input->MaxFrameCount : output->MaxFrameCount;
    // FAudio makes the voice even when this fails and runs the effect
    // anyway: the shape offered lets an unlocked pass write silence.
    const bool shaped = channelsInRange(in) && channelsInRange(out);
    // Stored before the format test below, so a refused lock still leaves a shape for process().
    // Counts out of range give zeros, and then process() handles no frames.
    inChannels_ = shaped ? in : 0;
    outChannels_ = shaped ? out : 0;
    maxFrames_ = shaped ? frames : 0;
    if (!runs(*input->pFormat, *output->pFormat)) return hr::formatUnsupported;
    if (!core_->prepare(rate, in, out, frames)) return hr::outOfMemory;
    core_->reset();
    quiet_ = true;
    locked_ = true;
    return hr::ok;
}

void EffectAdapter::unlockForProcess() noexcept {
    if (!locked_) return;
    // The channel counts and maxFrames_ stay as they were, so a pass after this still writes
    // silence of the right size.
    core_->unprepare();
    locked_ = false;
}

void EffectAdapter::process(uint32_t inputCount, const XAPO_PROCESS_BUFFER_PARAMETERS* input,
                            uint32_t outputCount, XAPO_PROCESS_BUFFER_PARAMETERS* output,
                            bool enabled) noexcept {
    if (inputCount != 1 || outputCount != 1 || !input || !output) return;
    // Never more frames than the lock announced: the core was prepared for maxFrames_ and no more.
    const uint32_t frames = input->ValidFrameCount < maxFrames_ ? input->ValidFrameCount : maxFrames_;
    if (!locked_) {
        if (output->pBuffer) std::memset(output->pBuffer, 0, size_t(frames) * outChannels_ * sizeof(float));
        output->ValidFrameCount = frames;
        output->BufferFlags = XAPO_BUFFER_SILENT;
        return;
    }
    const bool silentIn = input->BufferFlags == XAPO_BUFFER_SILENT;
    const auto* in = static_cast<const float*>(input->pBuffer);
    auto* out = static_cast<float*>(output->pBuffer);
    output->ValidFrameCount = frames;
    // The latest record is taken every pass, so none waits behind a quiet stretch.
    const void* parameters = parameters_.take();
    if (!enabled) {
        // Bypassed: the input passes through, its channels repeated over the output's.
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < outChannels_; ++c)
                out[size_t(f) * outChannels_ + c] = silentIn ? 0.0f : in[size_t(f) * inChannels_ + c % inChannels_];
        output->BufferFlags = input->BufferFlags;
        return;
    }
    if (silentIn && quiet_) {
        // FAudio mixes what the buffer holds, whatever the flag says.
        std::memset(out, 0, size_t(frames) * outChannels_ * sizeof(float));
        output->BufferFlags = XAPO_BUFFER_SILENT;
        return;
    }
    // Silent input still reaches a core that last reported sound, so a tail can ring out. When it
    // reports silence, quiet_ turns true and the next silent pass stops above.
    const bool sounding = core_->process(parameters, in, silentIn, out, frames);
    quiet_ = !sounding;
    output->BufferFlags = sounding ? XAPO_BUFFER_VALID : XAPO_BUFFER_SILENT;
}

void EffectAdapter::setParameters(const void* record, uint32_t size) noexcept {
    if (record && size == parameters_.size()) parameters_.publish(record);
}

void EffectAdapter::getParameters(void* record, uint32_t size) noexcept {
    if (!record || size != parameters_.size()) return;
    // Until something has been published the caller gets a record of zeros, not whatever its
    // buffer held.
    if (!parameters_.copyLatest(record)) std::memset(record, 0, size);
}

}  // namespace quendra::platform
