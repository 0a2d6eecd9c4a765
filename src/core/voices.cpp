#include "core/voices.h"

#include <atomic>

#include "core/locks.h"
#include "core/log.h"
#include "platform/pause.h"

namespace quendra {

namespace {

// Voices retired on the engine's thread, waiting for a host thread. Each
// remembers its engine, so that a list left over from an engine that is gone
// is never called. Fixed in size: nothing allocates on the engine's thread.
struct RetiredVoice {
    IXAudio2SourceVoice* voice;
    IXAudio2* engine;
    int slot;
};
constexpr int kRetiredCapacity = 2 * kSlotCount;
RetiredVoice gRetired[kRetiredCapacity];
std::atomic<int> gRetiredCount{0};
// Threads between taking a voice from a slot and their last call of it, by
// slot index; and how many such uses this thread holds.
std::atomic<int> gSlotUsers[kSlotCount];
thread_local int tUsesHeld = 0;

// No lock held: the users are short calls, and one may be the engine's
// thread, which needs the locks to finish.
void waitForUsersOf(int slot) noexcept {
    if (slot < 0) return;
    while (gSlotUsers[slot].load(std::memory_order_seq_cst) != 0) platform::yieldThread();
}

bool putAside(IXAudio2SourceVoice* voice, int slot) noexcept {
    HeldIfExists hold(gEngine.engineLock);
    const int count = gRetiredCount.load(std::memory_order_relaxed);
    if (count >= kRetiredCapacity) return false;
    gRetired[count] = {voice, gEngine.xaudio2, slot};
    gRetiredCount.store(count + 1, std::memory_order_release);
    return true;
}

}  // namespace

VoiceUse::~VoiceUse() {
    if (slot_ < 0) return;
    gSlotUsers[slot_].fetch_sub(1, std::memory_order_seq_cst);
    --tUsesHeld;
}

IXAudio2SourceVoice* VoiceUse::claim(SampleSlot& slot) noexcept {
    if (slot_ >= 0) return nullptr;
    IXAudio2SourceVoice* voice = slot.sourceVoice;
    const int index = slotIndex(slot);
    if (!voice || index < 0) return nullptr;
    gSlotUsers[index].fetch_add(1, std::memory_order_seq_cst);
    ++tUsesHeld;
    slot_ = index;
    return voice;
}

void destroyRetiredVoices() noexcept {
    // Waiting for users of a slot while holding one could wait for itself.
    if (insideBufferEnd() || tUsesHeld > 0) return;
    if (gRetiredCount.load(std::memory_order_acquire) == 0) return;
    RetiredVoice taken[kRetiredCapacity];
    int count = 0;
    {
        HeldIfExists hold(gEngine.engineLock);
        count = gRetiredCount.load(std::memory_order_relaxed);
        for (int i = 0; i < count; ++i) taken[i] = gRetired[i];
        gRetiredCount.store(0, std::memory_order_release);
    }
    // Whoever could still be calling one of these took it from its slot
    // before it was put aside, so is counted by now. Outside the lock: the
    // engine may be waiting for it in a notification, and DestroyVoice waits
    // for the engine.
    for (int i = 0; i < count; ++i) {
        if (!taken[i].engine || taken[i].engine != gEngine.xaudio2) continue;
        waitForUsersOf(taken[i].slot);
        VoiceLockOnHostThread change;
        taken[i].voice->DestroyVoice();
    }
}

void forgetRetiredVoicesOf(const IXAudio2* engine) noexcept {
    HeldIfExists hold(gEngine.engineLock);
    const int count = gRetiredCount.load(std::memory_order_relaxed);
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (gRetired[i].engine != engine) gRetired[kept++] = gRetired[i];
    gRetiredCount.store(kept, std::memory_order_release);
}

void discardRetiredVoices() noexcept { gRetiredCount.store(0, std::memory_order_release); }

void retireSourceVoice(SampleSlot& slot, IXAudio2SourceVoice* voice) noexcept {
    if (!voice) return;
    const int index = slotIndex(slot);
    // Taken from its slot already, so no thread can pick it up any more; one
    // that picked it up before may still be calling it.
    if (insideBufferEnd() || tUsesHeld > 0) {
        // Stopped already, so it renders nothing more. Should the list be
        // full, the voice stays stopped until the engine is released.
        putAside(voice, index);
        return;
    }
    destroyRetiredVoices();
    // Destroyed before the end returns: a late notification of this voice
    // waits for DestroyVoice, finds the slot without it, and can never meet
    // the data the host binds next.
    waitForUsersOf(index);
    // On a host thread here: inside a notification the voice was put aside.
    VoiceLockOnHostThread change;
    voice->DestroyVoice();
}

}  // namespace quendra
