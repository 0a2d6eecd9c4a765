// The voice changes given an operation set, kept until the start of the first
// pass after their commit and then made at once on the mix thread, in the
// order they came, before anything is mixed: what an operation set means.
// FAudio's own sets (and so Wine's) mean the same, but FAudio walks its whole
// queue for every call it queues and takes a heap block for each, so 64
// voices' changes in one set cost a listener change about 100 us and 500
// blocks, measured natively. Here a call is one record in a list made once.
//
// Only the calls a mix makes are kept (matrix, frequency ratio, volume and
// the two filters); a matrix larger than a record holds, and any call once
// the list is full, is the caller's to hand to the engine with its set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/lock.h"
#include "platform/xaudio2.h"

namespace quendra::platform {

class DeferredCalls {
public:
    enum class Kind : uint8_t { OutputMatrix, FrequencyRatio, Volume, OutputFilter, Filter };
    static constexpr uint32_t kMostValues = 8;
    struct Call {
        Kind kind;
        bool committed;
        uint32_t set;
        IXAudio2Voice* voice;  // a source voice for FrequencyRatio
        IXAudio2Voice* destination;
        uint32_t sourceChannels;
        uint32_t destinationChannels;
        XAUDIO2_FILTER_PARAMETERS filter;
        float values[kMostValues];
    };

    DeferredCalls() noexcept = default;
    ~DeferredCalls();
    DeferredCalls(const DeferredCalls&) = delete;
    DeferredCalls& operator=(const DeferredCalls&) = delete;

    // The list, made once; false when no memory is left.
    [[nodiscard]] bool reserve() noexcept;

    // Each true when the call is kept, false when the caller is to make it.
    [[nodiscard]] bool matrix(IXAudio2Voice* voice, IXAudio2Voice* destination, uint32_t sourceChannels,
                              uint32_t destinationChannels, const float* matrix, uint32_t set) noexcept;
    [[nodiscard]] bool frequencyRatio(IXAudio2SourceVoice* voice, float ratio, uint32_t set) noexcept;
    [[nodiscard]] bool volume(IXAudio2Voice* voice, float volume, uint32_t set) noexcept;
    [[nodiscard]] bool outputFilter(IXAudio2Voice* voice, IXAudio2Voice* destination,
                                    const XAUDIO2_FILTER_PARAMETERS* parameters, uint32_t set) noexcept;
    [[nodiscard]] bool filter(IXAudio2Voice* voice, const XAUDIO2_FILTER_PARAMETERS* parameters,
                              uint32_t set) noexcept;

    // XAUDIO2_COMMIT_ALL (0) commits every set.
    void commit(uint32_t set) noexcept;
    // Before `voice` goes: nothing is made of it, or sent to it, afterwards.
    void forget(const IXAudio2Voice* voice) noexcept;
    // At the start of a pass, on the mix thread: every committed call, at once.
    void run() noexcept;

private:
    // 21 listener changes of 64 voices between two passes.
    static constexpr size_t kCapacity = 8192;

    bool keep(const Call& call) noexcept;

    // Held while the calls are made too: a voice is forgotten, and then
    // destroyed, only once no call of it is being made.
    RecursiveLock lock_{LockRank::DeferredCalls, "the deferred voice calls' lock"};
    Call* calls_ = nullptr;
    size_t count_ = 0;
};

}  // namespace quendra::platform
