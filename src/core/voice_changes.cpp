#include "core/voice_changes.h"

#include <atomic>

#include "core/buffer_end.h"
#include "core/state.h"

namespace quendra {

namespace {

// Each host call's own set, whichever thread makes it: a commit applies every
// call queued with its id, so two calls sharing one would land in pieces.
std::atomic<uint32_t> gLastSet{XAUDIO2_COMMIT_NOW};

uint32_t newSet() noexcept {
    uint32_t id = gLastSet.fetch_add(1, std::memory_order_relaxed) + 1;
    // After 2^32 sets the count passes XAUDIO2_COMMIT_NOW, which is no set.
    while (id == XAUDIO2_COMMIT_NOW) id = gLastSet.fetch_add(1, std::memory_order_relaxed) + 1;
    return id;
}

}  // namespace

VoiceChanges::VoiceChanges(When when) noexcept
    : deferred_(when == When::WithTheCall && gEngine.choices.operationSets.on && !insideBufferEnd()) {}

VoiceChanges::~VoiceChanges() {
    if (engine_) engine_->CommitChanges(id_);
}

uint32_t VoiceChanges::set() noexcept {
    if (!deferred_) return XAUDIO2_COMMIT_NOW;
    if (!engine_) {
        // Named at the first call that needs it: the gate keeps the engine
        // for as long as the entry making these changes runs.
        engine_ = gEngine.xaudio2;
        if (!engine_) return XAUDIO2_COMMIT_NOW;
        id_ = newSet();
    }
    return id_;
}

}  // namespace quendra
