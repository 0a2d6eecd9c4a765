#include "samples/pool.h"

#include "core/entries.h"
#include "core/gate.h"
#include "core/locks.h"
#include "core/state.h"
#include "core/voices.h"
#include "reverb/groups.h"
#include "reverb/rooms.h"
#include "spatial/binaural_graph.h"
#include "spatial/positioning.h"

namespace quendra {

namespace {

// A slot's own reverb and its submix, where it has them.
void stripSlot(SampleSlot& slot) noexcept {
    if (slot.submixVoice) {
        slot.submixVoice->DestroyVoice();
        slot.submixVoice = nullptr;
    }
    if (slot.reverbEffect) {
        slot.reverbEffect->Release();
        slot.reverbEffect = nullptr;
    }
}

}  // namespace

const char* buildPool(bool sharedReverbs, uint32_t engineRate) noexcept {
    gEngine.slots = newSlotArray();
    if (!gEngine.slots) return "memory short";
    for (std::atomic<bool>& handedOut : gEngine.handedOut) handedOut.store(false);
    const XAUDIO2FX_REVERB_PARAMETERS preset = roomTypeReverb();
    if (!beginReverbGroups(sharedReverbs, engineRate, preset))
        return "the engine refused the pass callbacks that shared reverbs need";
    for (int i = 0; i < kSlotCount; ++i) {
        SampleSlot& slot = gEngine.slots[i];
        resetSlot(slot);
        // Shared, a slot's reverb submix is made at its first binding.
        if (!sharedReverbs && !makeReverbSubmix(engineRate, 0, true, preset, slot.submixVoice, slot.reverbEffect))
            return "a sample's reverb or its submix voice could not be made";
    }
    return nullptr;
}

void discardPool() noexcept {
    if (SampleSlot* slots = gEngine.slots) {
        for (int i = 0; i < kSlotCount; ++i) stripSlot(slots[i]);
        gEngine.slots = nullptr;
        deleteSlotArray(slots);
    }
    endBinauralGraph();
    endReverbGroups();
}

void tearDownPool() noexcept {
    // Voices ended inside an end-of-buffer notification wait for a host
    // thread; they send into the submix voices destroyed below.
    destroyRetiredVoices();
    if (SampleSlot* slots = gEngine.slots) {
        for (int i = 0; i < kSlotCount; ++i) {
            SampleSlot& slot = slots[i];
            // The host's timer names the slot, which is about to be freed.
            stopAutoUpdateTimer(slot.autoUpdateTimer);
            endSample(slot);
            // Notifications go on until every slot has ended, and their host
            // callbacks may end this slot or a later one meanwhile.
            destroyRetiredVoices();
            stripSlot(slot);
        }
        forgetSlotsForTicks();
        // The host may still hold its handles: no later pool may lie here.
        retireSlotArray(slots);
    }
    destroyRetiredVoices();
    // No source voice is left to send into the binaural submixes.
    endBinauralGraph();
    endReverbGroups();
}

void endSample(SampleSlot& slot) noexcept {
    IXAudio2SourceVoice* voice = nullptr;
    {
        // Out of the slot before it goes, under both locks: a notification or
        // a mix on another thread either finished with the voice or finds
        // none, and an end-of-sample callback that ends the slot again finds
        // nothing to destroy.
        HeldIfExists status(gEngine.engineLock);
        HeldIfExists mixing(gEngine.mixLock);
        voice = slot.sourceVoice;
        slot.sourceVoice = nullptr;
        slot.binauralSend = nullptr;
        slot.queuedBuffers = 0;
        slot.data = nullptr;
        slot.dataLength = 0;
        slot.format = {};
        slot.buffer = {};
        slot.status = Done;
    }
    if (voice) {
        voice->Stop(0, XAUDIO2_COMMIT_NOW);
        reverbStopsSounding(slot);
        retireSourceVoice(slot, voice);
    }
}

ObjectHandle QAPI M3D_allocate_3D_sample_handle() noexcept {
    EntryShare share;
    SampleSlot* slots = openPool();
    if (!gEngine.masteringVoice || !slots) return 0;
    HeldIfExists status(gEngine.engineLock);
    if (!status.held()) return 0;
    for (int i = 0; i < kSlotCount; ++i) {
        if (slots[i].status == Free) {
            slots[i].status = Done;
            setHandedOut(slots[i], true);
            return handleOf(&slots[i]);
        }
    }
    return 0;
}

void QAPI M3D_release_3D_sample_handle(ObjectHandle sample) noexcept {
    EntryShare share;
    SampleSlot* slot = heldSlotFromHandle(sample);
    if (!slot) return;
    // The host's timer would otherwise go on naming a record that now belongs
    // to nobody, or to the slot's next owner.
    stopAutoUpdateTimer(slot->autoUpdateTimer);
    endSample(*slot);
    // Another thread using the same handle may have bound data or switched
    // the automatic update on meanwhile: undone here, not lost with the record.
    IXAudio2SourceVoice* late = nullptr;
    TimerHandle lateTimer = 0;
    {
        // Under both locks: other threads scan every slot's status and data,
        // and a listener change may be mixing this one; under the position
        // guard: a tick of the host's timer may be moving it.
        HeldIfExists status(gEngine.engineLock);
        HeldIfExists mixing(gEngine.mixLock);
        PositionGuard moving;
        late = slot->sourceVoice;
        lateTimer = slot->autoUpdateTimer;
        resetSlot(*slot);
        setHandedOut(*slot, false);
    }
    stopAutoUpdateTimer(lateTimer);
    if (late) {
        late->Stop(0, XAUDIO2_COMMIT_NOW);
        retireSourceVoice(*slot, late);
    }
}

void QAPI M3D_end_3D_sample(ObjectHandle sample) noexcept {
    EntryShare share;
    if (SampleSlot* slot = heldSlotFromHandle(sample)) endSample(*slot);
}

int32_t QAPI M3D_active_3D_sample_count() noexcept {
    EntryShare share;
    SampleSlot* slots = openPool();
    if (!slots) return 0;
    HeldIfExists status(gEngine.engineLock);
    if (!status.held()) return 0;
    int32_t count = 0;
    for (int i = 0; i < kSlotCount; ++i) count += slots[i].status != Free;
    return count;
}

uint32_t QAPI M3D_3D_sample_status(ObjectHandle sample) noexcept {
    EntryShare share;
    SampleSlot* slot = slotFromHandle(sample);
    if (!slot) return 0;
    HeldIfExists status(gEngine.engineLock);
    return status.held() ? slot->status : 0;
}

}  // namespace quendra
