/*
 * Queues voice changes that carry an operation set in one array of records, so that they can be
 * made together later. The methods taking a change build a record and pass it to keep(), which
 * appends it; commit() marks the queued records of a set, and run() makes the marked ones in order
 * and keeps the rest. reserve() has to come first: without its array nothing is kept and the other
 * calls return at once. One lock guards the records and their count.
 */
#include "platform/deferred_calls.h"

#include <cstring>
#include <new>

namespace quendra::platform {

DeferredCalls::~DeferredCalls() {
    delete[] calls_;
    if (lock_.exists()) lock_.destroy();
}

bool DeferredCalls::reserve() noexcept {
    // The lock is made before the array, so a non-null calls_ also tells the other methods that
    // lock_ can be taken.
    if (!lock_.exists()) lock_.create();
    if (!calls_) calls_ = new (std::nothrow) Call[kCapacity];
    return calls_ != nullptr;
}

bool DeferredCalls::keep(const Call& call) noexcept {
    // No record ever carries XAUDIO2_COMMIT_NOW, which leaves commit() free to read that value as
    // every set.
    if (call.set == XAUDIO2_COMMIT_NOW || !calls_ || !call.voice) return false;
    LockGuard hold(lock_);
    if (count_ == kCapacity) return false;
    calls_[count_++] = call;
    return true;
}

bool DeferredCalls::matrix(IXAudio2Voice* voice, IXAudio2Voice* destination, uint32_t sourceChannels,
                           uint32_t destinationChannels, const float* matrix, uint32_t set) noexcept {
    const uint32_t count = sourceChannels * destinationChannels;
    // Checked before the copy, since a record holds 8 values: 2 by 4 channels fits, 2 by 6 makes
    // 12 and is refused.
    if (!matrix || count > kMostValues) return false;
    Call call = {Kind::OutputMatrix, false, set, voice, destination, sourceChannels, destinationChannels, {}, {}};
    std::memcpy(call.values, matrix, sizeof(float) * count);
    return keep(call);
}

bool DeferredCalls::frequencyRatio(IXAudio2SourceVoice* voice, float ratio, uint32_t set) noexcept {
    return keep({Kind::FrequencyRatio, false, set, voice, nullptr, 0, 0, {}, {ratio}});
}

bool DeferredCalls::volume(IXAudio2Voice* voice, float volume, uint32_t set) noexcept {
    return keep({Kind::Volume, false, set, voice, nullptr, 0, 0, {}, {volume}});
}

bool DeferredCalls::outputFilter(IXAudio2Voice* voice, IXAudio2Voice* destination,
                                 const XAUDIO2_FILTER_PARAMETERS* parameters, uint32_t set) noexcept {
    return parameters && keep({Kind::OutputFilter, false, set, voice, destination, 0, 0, *parameters, {}});
}

bool DeferredCalls::filter(IXAudio2Voice* voice, const XAUDIO2_FILTER_PARAMETERS* parameters, uint32_t set) noexcept {
    return parameters && keep({Kind::Filter, false, set, voice, nullptr, 0, 0, *parameters, {}});
}

void DeferredCalls::commit(uint32_t set) noexcept {
    if (!calls_) return;
    LockGuard hold(lock_);
    // Marks only what is queued now: a call added later under the same set starts uncommitted and
    // waits for another commit.
    for (size_t i = 0; i < count_; ++i)
        if (set == XAUDIO2_COMMIT_NOW || calls_[i].set == set) calls_[i].committed = true;
}

void DeferredCalls::forget(const IXAudio2Voice* voice) noexcept {
    if (!calls_) return;
    LockGuard hold(lock_);
    size_t kept = 0;
    // Survivors are packed in place and stay in order, as kept never passes i. A voice is matched
    // as destination too, or a later run() would send to it after it is gone.
    for (size_t i = 0; i < count_; ++i)
        if (calls_[i].voice != voice && calls_[i].destination != voice) calls_[kept++] = calls_[i];
    count_ = kept;
}

void DeferredCalls::run() noexcept {
    if (!calls_) return;
    LockGuard hold(lock_);
    size_t kept = 0;
    // Waiting records slide down over the ones made: with records 0 and 2 committed and 1 not,
    // record 1 moves to index 0 and count_ becomes 1.
    for (size_t i = 0; i < count_; ++i) {
        const Call& c = calls_[i];
        if (!c.committed) {
            calls_[kept++] = c;
            continue;
        }
        switch (c.kind) {
            case Kind::OutputMatrix:
                c.voice->SetOutputMatrix(c.destination, c.sourceChannels, c.destinationChannels, c.values,
                                         XAUDIO2_COMMIT_NOW);
                break;
            case Kind::FrequencyRatio:
                static_cast<IXAudio2SourceVoice*>(c.voice)->SetFrequencyRatio(c.values[0], XAUDIO2_COMMIT_NOW);
                break;
            case Kind::Volume: c.voice->SetVolume(c.values[0], XAUDIO2_COMMIT_NOW); break;
            case Kind::OutputFilter: c.voice->SetOutputFilterParameters(c.destination, &c.filter, XAUDIO2_COMMIT_NOW); break;
            case Kind::Filter: c.voice->SetFilterParameters(&c.filter, XAUDIO2_COMMIT_NOW); break;
        }
    }
    count_ = kept;
}

}  // namespace quendra::platform
