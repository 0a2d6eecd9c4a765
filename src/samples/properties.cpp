// Per-sample properties: volume, rate, offset, loops, distances, cone,
// obstruction and occlusion.
#include "core/entries.h"
#include "core/gate.h"
#include "core/locks.h"
#include "core/log.h"
#include "core/state.h"
#include "spatial/mix.h"

namespace quendra {

// Setters write under the mix lock: a listener or room change on another
// thread may be mixing this slot, and a start on the engine's thread reads
// the loop and offset fields. The mix itself runs after it is let go.
// Getters read under it too, so that what they answer is whole: both
// distances, the whole cone, as one setter left them.

namespace {

// `read` of the slot under the mix lock, or `none` for no sample.
template <class Value, class Read>
Value readSlot(ObjectHandle sample, Value none, Read read, const char* entry = QUENDRA_CALLER) noexcept {
    const SampleSlot* slot = slotFromHandle(sample, entry);
    HeldIfExists mixing(gEngine.mixLock);
    return slot ? read(*slot) : none;
}

// Stores through `store` (which may refuse) and re-mixes the slot. A
// released handle stores nothing: the values would be its next owner's.
template <class Store>
void storeAndMix(ObjectHandle sample, Store store, const char* entry = QUENDRA_CALLER) noexcept {
    // The slot is looked up before the lock is taken, and both a missing slot and a refusing store
    // leave here without a mix. The store therefore runs with the mix lock held and should do no
    // more than write fields of the slot.
    SampleSlot* slot = heldSlotFromHandle(sample, entry);
    HeldIfExists mixing(gEngine.mixLock);
    if (!slot || !store(*slot)) return;
    mixing.release();
    spatializeSample(*slot);
}

}  // namespace

void QAPI M3D_set_3D_sample_volume(ObjectHandle sample, SampleVolume volume) noexcept {
    EntryShare share;
    // The comma expression assigns and then yields true, so this store never refuses and a held
    // slot is re-mixed even when the volume is unchanged.
    storeAndMix(sample, [=](SampleSlot& slot) { return slot.volume = volume, true; });
}

SampleVolume QAPI M3D_3D_sample_volume(ObjectHandle sample) noexcept {
    EntryShare share;
    return readSlot(sample, SampleVolume{}, [](const SampleSlot& slot) { return slot.volume; });
}

void QAPI M3D_set_3D_sample_playback_rate(ObjectHandle sample, int32_t rate) noexcept {
    EntryShare share;
    // A rate given while no data is bound is not kept.
    storeAndMix(sample, [=](SampleSlot& slot) {
        // Refusing also skips the re-mix. endSample clears the buffer, so a rate has to be given
        // after data is bound; one stored earlier stays in the slot, since neither endSample nor a
        // new binding writes playbackRate.
        if (!slot.buffer.pAudioData) return false;
        slot.playbackRate = rate;
        return true;
    });
}

int32_t QAPI M3D_3D_sample_playback_rate(ObjectHandle sample) noexcept {
    EntryShare share;
    return readSlot(sample, int32_t{0}, [](const SampleSlot& slot) { return slot.playbackRate; });
}

void QAPI M3D_set_3D_sample_offset(ObjectHandle sample, uint32_t offset) noexcept {
    EntryShare share;
    SampleSlot* slot = heldSlotFromHandle(sample);
    HeldIfExists mixing(gEngine.mixLock);
    // Beyond the data the buffer would describe memory the host never gave.
    if (!slot || !slot->data) return;
    // Checked against the whole bound length, not what an earlier offset left, so offsets do not
    // add up and can move back. An offset equal to the length is accepted and leaves 0 bytes, for
    // which a start submits its silent frame.
    if (offset > slot->dataLength) {
        noteIncident(Incident::Offset, "M3D_set_3D_sample_offset", offset, slot->dataLength);
        return;
    }
    // The offset is kept only as the buffer's start and size: with 1000 bytes bound, 400 gives
    // data + 400 and 600 bytes. A start copies the buffer, so a change counts from the next start,
    // and loop positions are then measured from this new beginning.
    slot->buffer.pAudioData = static_cast<const uint8_t*>(slot->data) + offset;
    slot->buffer.AudioBytes = slot->dataLength - offset;
}

uint32_t QAPI M3D_3D_sample_offset(ObjectHandle sample) noexcept {
    EntryShare share;
    return readSlot(sample, uint32_t{0}, [](const SampleSlot& slot) -> uint32_t {
        if (!slot.data || !slot.buffer.pAudioData) return 0;
        return static_cast<uint32_t>(slot.buffer.pAudioData - static_cast<const uint8_t*>(slot.data));
    });
}

// The data fields are written under both the engine lock and the mix lock.
uint32_t QAPI M3D_3D_sample_length(ObjectHandle sample) noexcept {
    EntryShare share;
    return readSlot(sample, uint32_t{0}, [](const SampleSlot& slot) { return slot.dataLength; });
}

void QAPI M3D_set_3D_sample_loop_count(ObjectHandle sample, uint32_t count) noexcept {
    EntryShare share;
    SampleSlot* slot = heldSlotFromHandle(sample);
    HeldIfExists mixing(gEngine.mixLock);
    // Stored as given and translated by workOutLoop at the next start: 0 loops endlessly, 1 plays
    // once, and 3 becomes a LoopCount of 2, the first pass plus two repeats. The getter returns
    // the raw number, even one too large for the engine to count.
    if (slot) slot->loopCount = count;
}

uint32_t QAPI M3D_3D_sample_loop_count(ObjectHandle sample) noexcept {
    EntryShare share;
    return readSlot(sample, uint32_t{0}, [](const SampleSlot& slot) { return slot.loopCount; });
}

void QAPI M3D_set_3D_sample_loop_block(ObjectHandle sample, int32_t start, int32_t end) noexcept {
    EntryShare share;
    SampleSlot* slot = heldSlotFromHandle(sample);
    HeldIfExists mixing(gEngine.mixLock);
    if (!slot) return;
    // Byte positions, stored unchecked under one hold so that a start sees both from the same
    // call. workOutLoop divides them by the block size: with 2-byte frames a start of 2000 is
    // frame 1000. If that frame lies at or past the end of the buffer, the whole buffer loops
    // instead.
    slot->loopStart = start;
    slot->loopEnd = end;
}

void QAPI M3D_set_3D_sample_distances(ObjectHandle sample, float maximum, float minimum) noexcept {
    EntryShare share;
    // Both distances go in with one store, so a mix on another thread never pairs a new maximum
    // with an old minimum. The maximum comes first in the arguments, here and in the getter.
    storeAndMix(sample, [=](SampleSlot& slot) {
        slot.maxDistance = maximum;
        slot.minDistance = minimum;
        return true;
    });
}

void QAPI M3D_3D_sample_distances(ObjectHandle sample, float* maximum, float* minimum) noexcept {
    EntryShare share;
    const SampleSlot* slot = slotFromHandle(sample);
    HeldIfExists mixing(gEngine.mixLock);
    if (!slot) return;
    if (maximum) *maximum = slot->maxDistance;
    if (minimum) *minimum = slot->minDistance;
}

void QAPI M3D_set_3D_sample_cone(ObjectHandle sample, float innerAngle, float outerAngle,
                                 int32_t outerVolume) noexcept {
    EntryShare share;
    // One store for all three values, so they are mixed once and as a set.
    storeAndMix(sample, [=](SampleSlot& slot) {
        slot.coneInnerAngle = innerAngle;
        slot.coneOuterAngle = outerAngle;
        slot.coneOuterVolume = outerVolume;
        return true;
    });
}

void QAPI M3D_3D_sample_cone(ObjectHandle sample, float* innerAngle, float* outerAngle,
                             int32_t* outerVolume) noexcept {
    EntryShare share;
    const SampleSlot* slot = slotFromHandle(sample);
    HeldIfExists mixing(gEngine.mixLock);
    if (!slot) return;
    if (innerAngle) *innerAngle = slot->coneInnerAngle;
    if (outerAngle) *outerAngle = slot->coneOuterAngle;
    if (outerVolume) *outerVolume = slot->coneOuterVolume;
}

void QAPI M3D_set_3D_sample_obstruction(ObjectHandle sample, float obstruction) noexcept {
    EntryShare share;
    storeAndMix(sample, [=](SampleSlot& slot) { return slot.obstruction = obstruction, true; });
}

float QAPI M3D_3D_sample_obstruction(ObjectHandle sample) noexcept {
    EntryShare share;
    return readSlot(sample, 0.0f, [](const SampleSlot& slot) { return slot.obstruction; });
}

void QAPI M3D_set_3D_sample_occlusion(ObjectHandle sample, float occlusion) noexcept {
    EntryShare share;
    storeAndMix(sample, [=](SampleSlot& slot) { return slot.occlusion = occlusion, true; });
}

float QAPI M3D_3D_sample_occlusion(ObjectHandle sample) noexcept {
    EntryShare share;
    return readSlot(sample, 0.0f, [](const SampleSlot& slot) { return slot.occlusion; });
}

}  // namespace quendra
