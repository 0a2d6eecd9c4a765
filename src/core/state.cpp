#include "core/state.h"

#include <cstring>
#include <new>

#include "core/log.h"

namespace quendra {

EngineState gEngine;

SampleSlot* openPool() noexcept {
    if (gEngine.poolClosed.load(std::memory_order_acquire)) return nullptr;
    return gEngine.slots;
}

namespace {

// A context is a number, not an address: its low bits hold the slot's index,
// the rest (26 bits in the 32-bit builds) the binding's number.
constexpr unsigned kIndexBits = 6;
static_assert(kSlotCount == 1 << kIndexBits, "a slot's index fills its bits");
constexpr uintptr_t kIndexMask = (uintptr_t{1} << kIndexBits) - 1;
std::atomic<uintptr_t> gBindings{0};

SampleSlot* noSample(ObjectHandle handle, const char* entry) noexcept {
    // The listener's handle is asked for as a sample first by the entries that take either.
    if (handle == 0)
        noteIncident(Incident::NullHandle, entry);
    else if (!isListenerHandle(handle))
        noteIncident(Incident::UnknownHandle, entry, static_cast<uint32_t>(handle));
    return nullptr;
}

}  // namespace

SampleSlot* slotFromHandle(ObjectHandle handle, const char* entry) noexcept {
    SampleSlot* slots = openPool();
    if (!slots) return nullptr;
    if (handle == 0) return noSample(handle, entry);
    const uintptr_t first = reinterpret_cast<uintptr_t>(slots);
    if (handle < first) return noSample(handle, entry);
    const uintptr_t offset = handle - first;
    if (offset % sizeof(SampleSlot) != 0 || offset / sizeof(SampleSlot) >= kSlotCount)
        return noSample(handle, entry);
    SampleSlot* slot = slots + offset / sizeof(SampleSlot);
    return slot->isSample ? slot : noSample(handle, entry);
}

SampleSlot* heldSlotFromHandle(ObjectHandle handle, const char* entry) noexcept {
    SampleSlot* slot = slotFromHandle(handle, entry);
    if (!slot) return nullptr;
    if (gEngine.handedOut[slot - gEngine.slots].load(std::memory_order_acquire)) return slot;
    noteIncident(Incident::ReleasedHandle, entry, static_cast<uint32_t>(handle));
    return nullptr;
}

void* newBindingContext(const SampleSlot& slot) noexcept {
    const int index = slotIndex(slot);
    if (index < 0) return nullptr;
    uintptr_t number = 0;
    // Past the width, the count starts again; 0 would make a null context.
    while (number == 0) number = (gBindings.fetch_add(1, std::memory_order_relaxed) + 1) & (~uintptr_t{0} >> kIndexBits);
    return reinterpret_cast<void*>((number << kIndexBits) | static_cast<uintptr_t>(index));
}

SampleSlot* slotOfBindingContext(const void* context) noexcept {
    SampleSlot* slots = openPool();
    if (!slots || !context) return nullptr;
    SampleSlot& slot = slots[reinterpret_cast<uintptr_t>(context) & kIndexMask];
    const void* current = slot.buffer.pContext;
    return current == context ? &slot : nullptr;
}

int slotIndex(const SampleSlot& slot) noexcept {
    const SampleSlot* slots = gEngine.slots;
    if (!slots || &slot < slots || &slot >= slots + kSlotCount) return -1;
    return static_cast<int>(&slot - slots);
}

void setHandedOut(const SampleSlot& slot, bool handedOut) noexcept {
    const int index = slotIndex(slot);
    if (index >= 0) gEngine.handedOut[index].store(handedOut, std::memory_order_release);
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

namespace {

// The arrays of the last pools, oldest first from gNextReserved. The allocator
// hands a freed block of the same size straight back, so a pool freed at
// deactivation would lie at the same address as the next one, and a handle
// kept from before would name a slot of the new pool. Only lifecycle changes,
// one at a time behind the gate, make and retire pools.
SampleSlot* gReserved[kReservedPools] = {};
int gNextReserved = 0;

}  // namespace

void retireSlotArray(SampleSlot* slots) noexcept {
    if (!slots) return;
    delete[] gReserved[gNextReserved];
    gReserved[gNextReserved] = slots;
    gNextReserved = (gNextReserved + 1) % kReservedPools;
}

void releaseReservedSlotArrays() noexcept {
    for (SampleSlot*& slots : gReserved) {
        delete[] slots;
        slots = nullptr;
    }
    gNextReserved = 0;
}

void resetSlot(SampleSlot& slot) noexcept {
    // isSample is written once, in a fresh slot: every entry reads it without
    // a lock, and a host may use a handle on one thread while it releases it
    // on another (a stale one from an earlier pool names a slot of this one).
    static_assert(offsetof(SampleSlot, isSample) == 0 && sizeof slot.isSample == 4, "isSample first");
    std::memset(reinterpret_cast<unsigned char*>(&slot) + sizeof slot.isSample, 0,
                offsetof(SampleSlot, reverbEffect) - sizeof slot.isSample);
    if (slot.isSample != 1) slot.isSample = 1;
    slot.status = Free;
    slot.face = {0.0f, 0.0f, 1.0f};
    slot.up = {0.0f, 1.0f, 0.0f};
    slot.minDistance = 1.0f;
    slot.coneInnerAngle = 360.0f;
    slot.effectsLevel = 0.0f;
}

}  // namespace quendra
