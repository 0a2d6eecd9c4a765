/*
 * Holds the engine state, turns host handles into slots by address arithmetic, so that only the
 * address of a real slot is ever read, and makes, frees and resets the records.
 */
#include "engine/state.h"

#include <cstring>
#include <new>

namespace quendra {

EngineState gEngine;

SampleSlot* slotFromHandle(ObjectHandle handle) noexcept {
    SampleSlot* slots = gEngine.slots;
    if (!slots || handle == 0) return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(slots);
    if (handle < first) return nullptr;
    const uintptr_t offset = handle - first;
    // An offset of 2 * sizeof(SampleSlot) gives slot 2; one byte more leaves a remainder, and
    // kSlotCount * sizeof(SampleSlot) lies just past the end.
    if (offset % sizeof(SampleSlot) != 0 || offset / sizeof(SampleSlot) >= kSlotCount) return nullptr;
    SampleSlot* slot = slots + offset / sizeof(SampleSlot);
    return slot->isSample ? slot : nullptr;
}

bool isListenerHandle(ObjectHandle handle) noexcept {
    return handle != 0 && handle == handleOf(&gEngine.listener);
}

SampleSlot* newSlotArray() noexcept {
    auto* slots = new (std::nothrow) SampleSlot[kSlotCount];
    if (slots) std::memset(static_cast<void*>(slots), 0, sizeof(SampleSlot) * kSlotCount);
    return slots;
}

void deleteSlotArray(SampleSlot* slots) noexcept { delete[] slots; }

float* newMatrix(uint32_t channels) noexcept {
    if (channels == 0) channels = 1;
    return new (std::nothrow) float[channels]();
}

void deleteMatrix(float* matrix) noexcept { delete[] matrix; }

void resetSlot(SampleSlot& slot) noexcept {
    // Clearing stops at reverbEffect, so the slot keeps whatever is laid out from there on.
    std::memset(&slot, 0, offsetof(SampleSlot, reverbEffect));
    slot.isSample = 1;
    slot.status = Free;
    slot.face = {0.0f, 0.0f, 1.0f};
    slot.up = {0.0f, 1.0f, 0.0f};
    slot.minDistance = 1.0f;
    slot.coneInnerAngle = 360.0f;
    slot.effectsLevel = 0.0f;
}

}  // namespace quendra
