// The voice changes given an operation set, kept until the start of the first
// pass after their commit and then made at once on the mix thread, in the
// order they came, before anything is mixed: what an operation set means.
// FAudio's own sets (and so Wine's) mean the same, but FAudio walks its whole
// queue for every call it queues and takes a heap block for each, so 64
// voices' changes in one set cost a listener change about 100 us and 500
// blocks, measured natively. Here a call is one record in a list made once.
//
// Only the calls a mix makes are kept (matrix, frequency ratio, volume, the
// two filters and an effect's parameters); a matrix or a parameter record
// larger than a record holds is the caller's to hand to the engine with its
// set. With no pass to make them (an engine
// rendered offline and not asked for a quantum), a full list drops the
// committed calls that later ones replace, and only when thousands of
// different calls wait does a call go to the engine with its set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/lock.h"
#include "platform/xaudio2.h"

namespace quendra::policy {

class DeferredCalls {
public:
    enum class Kind : uint8_t { OutputMatrix, FrequencyRatio, Volume, OutputFilter, Filter, EffectParameters };
    static constexpr uint32_t kMostValues = 8;
    struct Call {
        Kind kind;
        bool committed;
        bool superseded;
        uint32_t set;
        IXAudio2Voice* voice;  // a source voice for FrequencyRatio
        IXAudio2Voice* destination;
        uint32_t sourceChannels;       // for EffectParameters: the effect's index
        uint32_t destinationChannels;  // for EffectParameters: the record's bytes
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
    [[nodiscard]] bool effectParameters(IXAudio2Voice* voice, uint32_t index, const void* parameters, uint32_t size,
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
    // Twice the list, for the calls told apart while it is full.
    static constexpr size_t kTargets = 2 * kCapacity;

    bool keep(const Call& call) noexcept;
    // Under the lock, with the list full: drops each committed call that a
    // later committed one of the same kind to the same voice and
    // destination replaces. Both would be made at the same pass start, so
    // the first is never heard: nothing changes but the room left.
    void dropSuperseded() noexcept;
    // After calls were taken out: where the first uncommitted one is now.
    void findFirstUncommitted() noexcept;

    // Held while the calls are made too: a voice is forgotten, and then
    // destroyed, only once no call of it is being made.
    platform::RecursiveLock lock_{platform::LockRank::DeferredCalls, "the deferred voice calls' lock"};
    Call* calls_ = nullptr;
    size_t count_ = 0;
    // Every call before it is committed: a commit looks only from here on,
    // at the few calls of host calls still being made.
    size_t firstUncommitted_ = 0;
    int32_t* targets_ = nullptr;  // dropSuperseded's own
};

}  // namespace quendra::policy
