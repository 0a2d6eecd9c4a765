/*
 * Keeps voice calls as fixed-size records and makes them later. Each public setter copies its
 * arguments into a Call and hands it to keep, which appends it under the lock; commit only marks
 * records, and run makes the marked ones and closes the gaps. The list stays in order of arrival
 * throughout, and everything before firstUncommitted_ is committed, so each method that takes
 * records out has to find that index again. reserve has to succeed before anything can be kept.
 */
#include "policy/deferred_calls.h"

#include <cstring>
#include <new>

namespace quendra::policy {

DeferredCalls::~DeferredCalls() {
    delete[] calls_;
    delete[] targets_;
    if (lock_.exists()) lock_.destroy();
}

// Makes only what is missing, so a second call keeps the existing list and retries a part that
// failed.
bool DeferredCalls::reserve() noexcept {
    if (!lock_.exists()) lock_.create();
    if (!calls_) calls_ = new (std::nothrow) Call[kCapacity];
    if (!targets_) targets_ = new (std::nothrow) int32_t[kTargets];
    return calls_ && targets_;
}

// A false result leaves the call to the caller: it carries no set, has no voice, or found no room.
bool DeferredCalls::keep(const Call& call) noexcept {
    if (call.set == XAUDIO2_COMMIT_NOW || !calls_ || !call.voice) return false;
    platform::LockGuard hold(lock_);
    // Room is sought only when the list is full, and the count is tested again because there may
    // have been nothing to drop.
    if (count_ == kCapacity) dropSuperseded();
    if (count_ == kCapacity) return false;
    calls_[count_++] = call;
    return true;
}

void DeferredCalls::dropSuperseded() noexcept {
    // -1 marks a free slot; any other value is an index into calls_.
    for (size_t t = 0; t < kTargets; ++t) targets_[t] = -1;
    // Newest first: the first committed call seen of each target stays.
    for (size_t i = count_; i-- > 0;) {
        Call& c = calls_[i];
        c.superseded = false;
        if (!c.committed) continue;
        // The key only picks where the search starts. Two targets with the same key are still told
        // apart by the full comparison below.
        const uintptr_t key = reinterpret_cast<uintptr_t>(c.voice) * 31u +
                              reinterpret_cast<uintptr_t>(c.destination) * 7u + static_cast<uintptr_t>(c.kind);
        // Ends without a counter: at most 8192 records go into 16384 slots, so a free one is
        // always met.
        for (size_t t = (key ^ (key >> 15)) % kTargets;; t = (t + 1) % kTargets) {
            const int32_t seen = targets_[t];
            if (seen < 0) {
                targets_[t] = static_cast<int32_t>(i);
                break;
            }
            const Call& later = calls_[seen];
            // An effect's index is kept in sourceChannels, so parameters for effects 0 and 1 of
            // one voice do not replace each other. For a matrix the channel counts are not
            // compared. With committed volumes 0.5 and then 0.8 on one voice, 0.8 takes the slot
            // and 0.5 is dropped.
            if (later.voice == c.voice && later.destination == c.destination && later.kind == c.kind &&
                (c.kind != Kind::EffectParameters || later.sourceChannels == c.sourceChannels)) {
                c.superseded = true;
                break;
            }
        }
    }
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i)
        if (!calls_[i].superseded) calls_[kept++] = calls_[i];
    count_ = kept;
    findFirstUncommitted();
}

bool DeferredCalls::matrix(IXAudio2Voice* voice, IXAudio2Voice* destination, uint32_t sourceChannels,
                           uint32_t destinationChannels, const float* matrix, uint32_t set) noexcept {
    // A 2 by 4 matrix has 8 values and just fits; 2 by 6 has 12 and is refused.
    const uint32_t count = sourceChannels * destinationChannels;
    if (!matrix || count > kMostValues) return false;
    Call call = {Kind::OutputMatrix, false, false, set, voice, destination, sourceChannels, destinationChannels,
                 {}, {}};
    std::memcpy(call.values, matrix, sizeof(float) * count);
    return keep(call);
}

bool DeferredCalls::frequencyRatio(IXAudio2SourceVoice* voice, float ratio, uint32_t set) noexcept {
    return keep({Kind::FrequencyRatio, false, false, set, voice, nullptr, 0, 0, {}, {ratio}});
}

bool DeferredCalls::volume(IXAudio2Voice* voice, float volume, uint32_t set) noexcept {
    return keep({Kind::Volume, false, false, set, voice, nullptr, 0, 0, {}, {volume}});
}

bool DeferredCalls::outputFilter(IXAudio2Voice* voice, IXAudio2Voice* destination,
                                 const XAUDIO2_FILTER_PARAMETERS* parameters, uint32_t set) noexcept {
    return parameters && keep({Kind::OutputFilter, false, false, set, voice, destination, 0, 0, *parameters, {}});
}

bool DeferredCalls::filter(IXAudio2Voice* voice, const XAUDIO2_FILTER_PARAMETERS* parameters, uint32_t set) noexcept {
    return parameters && keep({Kind::Filter, false, false, set, voice, nullptr, 0, 0, *parameters, {}});
}

bool DeferredCalls::effectParameters(IXAudio2Voice* voice, uint32_t index, const void* parameters, uint32_t size,
                                     uint32_t set) noexcept {
    // The record may be up to 32 bytes, the size of eight floats, and is copied, so the caller's
    // memory need not outlive the call.
    if (!parameters || size == 0 || size > sizeof(Call::values)) return false;
    Call call = {Kind::EffectParameters, false, false, set, voice, nullptr, index, size, {}, {}};
    std::memcpy(call.values, parameters, size);
    return keep(call);
}

void DeferredCalls::commit(uint32_t set) noexcept {
    if (!calls_) return;
    platform::LockGuard hold(lock_);
    // With sets 1, 2, 1 waiting, committing 1 marks the first and third, and firstUncommitted_
    // stops at the second. A call kept afterwards with set 1 waits for another commit.
    for (size_t i = firstUncommitted_; i < count_; ++i)
        if (set == XAUDIO2_COMMIT_NOW || calls_[i].set == set) calls_[i].committed = true;
    while (firstUncommitted_ < count_ && calls_[firstUncommitted_].committed) ++firstUncommitted_;
}

void DeferredCalls::findFirstUncommitted() noexcept {
    firstUncommitted_ = 0;
    while (firstUncommitted_ < count_ && calls_[firstUncommitted_].committed) ++firstUncommitted_;
}

// Records naming the voice as destination go too, since making them would pass the engine a dead
// pointer.
void DeferredCalls::forget(const IXAudio2Voice* voice) noexcept {
    if (!calls_) return;
    platform::LockGuard hold(lock_);
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i)
        if (calls_[i].voice != voice && calls_[i].destination != voice) calls_[kept++] = calls_[i];
    count_ = kept;
    findFirstUncommitted();
}

void DeferredCalls::run() noexcept {
    if (!calls_) return;
    platform::LockGuard hold(lock_);
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i) {
        const Call& c = calls_[i];
        if (!c.committed) {
            // kept never passes i, so moving a waiting call forward overwrites no record still to
            // be read.
            calls_[kept++] = c;
            continue;
        }
        switch (c.kind) {
            case Kind::OutputMatrix:
                c.voice->SetOutputMatrix(c.destination, c.sourceChannels, c.destinationChannels, c.values,
                                         XAUDIO2_COMMIT_NOW);
                break;
            case Kind::FrequencyRatio:
                // The cast holds because frequencyRatio, which alone makes this kind, takes a
                // source voice.
                static_cast<IXAudio2SourceVoice*>(c.voice)->SetFrequencyRatio(c.values[0], XAUDIO2_COMMIT_NOW);
                break;
            case Kind::Volume: c.voice->SetVolume(c.values[0], XAUDIO2_COMMIT_NOW); break;
            case Kind::OutputFilter: c.voice->SetOutputFilterParameters(c.destination, &c.filter, XAUDIO2_COMMIT_NOW); break;
            case Kind::Filter: c.voice->SetFilterParameters(&c.filter, XAUDIO2_COMMIT_NOW); break;
            case Kind::EffectParameters:
                // Here sourceChannels is the effect's index and destinationChannels the byte
                // count, as effectParameters stored them.
                c.voice->SetEffectParameters(c.sourceChannels, c.values, c.destinationChannels, XAUDIO2_COMMIT_NOW);
                break;
        }
    }
    count_ = kept;
    findFirstUncommitted();
}

}  // namespace quendra::policy
