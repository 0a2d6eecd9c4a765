#include "samples/pool.h"

#include "engine/state.h"
#include "provider/entries.h"
#include "samples/playback.h"
#include "spatial/positioning.h"

namespace quendra {

namespace {

// A pool exists only while the lock does (activation needs a started
// provider); asking anyway keeps a hostile host off an uncreated lock.
bool lockReady() noexcept { return gEngine.engineLock.exists(); }

void markDone(SampleSlot& slot) noexcept {
    if (!lockReady()) {
        slot.status = Done;
        return;
    }
    platform::LockGuard guard(gEngine.engineLock);
    slot.status = Done;
}

}  // namespace

void endSample(SampleSlot& slot) noexcept {
    if (IXAudio2SourceVoice* voice = slot.sourceVoice) {
        voice->Stop(0, XAUDIO2_COMMIT_NOW);
        // Out of the slot before it goes: an end-of-sample callback that ends
        // the same slot again while the voice is being retired finds nothing.
        slot.sourceVoice = nullptr;
        retireSourceVoice(voice);
    }
    slot.data = nullptr;
    slot.dataLength = 0;
    slot.format = {};
    slot.buffer = {};
    markDone(slot);
}

ObjectHandle QAPI M3D_allocate_3D_sample_handle() noexcept {
    if (!gEngine.masteringVoice) return 0;
    SampleSlot* slots = gEngine.slots;
    if (!slots || !lockReady()) return 0;
    platform::LockGuard guard(gEngine.engineLock);
    for (int i = 0; i < kSlotCount; ++i) {
        if (slots[i].status == Free) {
            slots[i].status = Done;
            return handleOf(&slots[i]);
        }
    }
    return 0;
}

void QAPI M3D_release_3D_sample_handle(ObjectHandle sample) noexcept {
    SampleSlot* slot = slotFromHandle(sample);
    if (!slot) return;
    // The host's timer would otherwise go on naming a record that now belongs
    // to nobody, or to the slot's next owner.
    stopAutoUpdateTimer(slot->autoUpdateTimer);
    endSample(*slot);
    resetSlot(*slot);
}

void QAPI M3D_end_3D_sample(ObjectHandle sample) noexcept {
    if (SampleSlot* slot = slotFromHandle(sample)) endSample(*slot);
}

int32_t QAPI M3D_active_3D_sample_count() noexcept {
    SampleSlot* slots = gEngine.slots;
    if (!slots || !lockReady()) return 0;
    platform::LockGuard guard(gEngine.engineLock);
    int32_t count = 0;
    for (int i = 0; i < kSlotCount; ++i) count += slots[i].status != Free;
    return count;
}

uint32_t QAPI M3D_3D_sample_status(ObjectHandle sample) noexcept {
    SampleSlot* slot = slotFromHandle(sample);
    if (!slot || !lockReady()) return 0;
    platform::LockGuard guard(gEngine.engineLock);
    return slot->status;
}

}  // namespace quendra
