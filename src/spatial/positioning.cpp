#include "spatial/positioning.h"

#include "core/entries.h"
#include "core/gate.h"
#include "core/host_binding.h"
#include "core/locks.h"
#include "core/state.h"
#include "platform/services.h"
#include "spatial/mix.h"

namespace quendra {

namespace {

constexpr uint32_t kTicksPerSecond = 10;
constexpr float kTickMilliseconds = 100.0f;
constexpr float kSpeedOfSound = 343.5f;

// The fields of whatever a handle names: a slot of the current pool or the
// listener.
struct Placed {
    SampleSlot* slot;  // null for the listener
    Vector3* position;
    Vector3* face;
    Vector3* up;
    Vector3* velocity;
    TimerHandle* timer;
};

// `toChange`: a released handle, whose slot is Free, is no object then.
bool lookUp(ObjectHandle object, Placed& placed, bool toChange = false) noexcept {
    if (SampleSlot* slot = toChange ? heldSlotFromHandle(object) : slotFromHandle(object)) {
        placed = {slot, &slot->position, &slot->face, &slot->up, &slot->velocity, &slot->autoUpdateTimer};
        return true;
    }
    if (isListenerHandle(object)) {
        ListenerObject& l = gEngine.listener;
        placed = {nullptr, &l.position, &l.face, &l.up, &l.velocity, &l.autoUpdateTimer};
        return true;
    }
    return false;
}

void remix(const Placed& placed) noexcept {
    if (placed.slot)
        spatializeSample(*placed.slot);
    else
        refreshListener();
}

void write(float* out, float value) noexcept {
    if (out) *out = value;
}

// Under the position guard.
void advance(Vector3& position, const Vector3& velocity, float elapsedMilliseconds) noexcept {
    position.x += velocity.x * elapsedMilliseconds;
    position.y += velocity.y * elapsedMilliseconds;
    position.z += velocity.z * elapsedMilliseconds;
}

}  // namespace

void forgetSlotsForTicks() noexcept {
    // A tick looks the pool up under the guard, so none still reads it once
    // this returns and the array may be freed.
    PositionGuard guard;
    gEngine.slots = nullptr;
}

void beginSpatialMix(uint32_t speakerChannelMask) noexcept {
    platform::services().x3dInitialize(speakerChannelMask, kSpeedOfSound, gEngine.x3dHandle);
    // Cleared below, so a running timer could no longer be switched off.
    stopAutoUpdateTimer(gEngine.listener.autoUpdateTimer);
    {
        // A tick already on its way may still be moving the listener.
        PositionGuard guard;
        gEngine.listener = {};
        gEngine.listener.face = {0.0f, 0.0f, 1.0f};
        gEngine.listener.up = {0.0f, 1.0f, 0.0f};
    }
    refreshListener();
}

void stopAutoUpdateTimer(TimerHandle& timer) noexcept {
    TimerHandle stored = 0;
    {
        // Cleared first: a tick already on its way finds no timer and stays put.
        PositionGuard guard;
        stored = timer;
        timer = 0;
    }
    if (stored == 0) return;
    if (gHost.AIL_stop_timer) gHost.AIL_stop_timer(stored);
    if (gHost.AIL_release_timer_handle) gHost.AIL_release_timer_handle(stored);
}

void QAPI autoUpdateTick(HostValue user) noexcept {
    // The handle is looked up under the guard, after any switch-off that
    // cleared the timer of a record about to go.
    PositionGuard guard;
    Placed placed{};
    if (!lookUp(user, placed)) return;
    // A released slot or a reset listener has no timer: a late tick must not
    // move the record of its next owner.
    if (*placed.timer == 0) return;
    advance(*placed.position, *placed.velocity, kTickMilliseconds);
}

void QAPI M3D_set_3D_position(ObjectHandle object, float x, float y, float z) noexcept {
    EntryShare share;
    Placed placed{};
    if (!lookUp(object, placed, true)) return;
    {
        PositionGuard guard;
        *placed.position = {x, y, z};
    }
    remix(placed);
}

void QAPI M3D_set_3D_velocity(ObjectHandle object, float dx, float dy, float dz, float magnitude) noexcept {
    EntryShare share;
    Placed placed{};
    if (!lookUp(object, placed, true)) return;
    {
        PositionGuard guard;
        *placed.velocity = {dx * magnitude, dy * magnitude, dz * magnitude};
    }
    remix(placed);
}

void QAPI M3D_set_3D_velocity_vector(ObjectHandle object, float vx, float vy, float vz) noexcept {
    EntryShare share;
    Placed placed{};
    if (!lookUp(object, placed, true)) return;
    {
        PositionGuard guard;
        *placed.velocity = {vx, vy, vz};
    }
    remix(placed);
}

void QAPI M3D_set_3D_orientation(ObjectHandle object, float faceX, float faceY, float faceZ, float upX,
                                 float upY, float upZ) noexcept {
    EntryShare share;
    Placed placed{};
    if (!lookUp(object, placed, true)) return;
    {
        PositionGuard guard;
        if (placed.slot) {
            *placed.face = {faceX, faceY, faceZ};
            *placed.up = {upX, upY, upZ};
        } else {
            // The listener keeps one vector: it faces along the second triple.
            *placed.face = {upX, upY, upZ};
        }
    }
    remix(placed);
}

void QAPI M3D_3D_position(ObjectHandle object, float* x, float* y, float* z) noexcept {
    EntryShare share;
    Placed placed{};
    if (!lookUp(object, placed)) return;
    Vector3 value;
    {
        PositionGuard guard;
        value = *placed.position;
    }
    write(x, value.x);
    write(y, value.y);
    write(z, value.z);
}

void QAPI M3D_3D_velocity(ObjectHandle object, float* dx, float* dy, float* dz) noexcept {
    EntryShare share;
    Placed placed{};
    if (!lookUp(object, placed)) return;
    Vector3 value;
    {
        PositionGuard guard;
        value = *placed.velocity;
    }
    write(dx, value.x);
    write(dy, value.y);
    write(dz, value.z);
}

void QAPI M3D_3D_orientation(ObjectHandle object, float* faceX, float* faceY, float* faceZ, float* upX,
                             float* upY, float* upZ) noexcept {
    EntryShare share;
    Placed placed{};
    if (!lookUp(object, placed)) return;
    Vector3 face;
    Vector3 up;
    {
        PositionGuard guard;
        face = *placed.face;
        up = placed.slot ? *placed.up : face;
    }
    write(faceX, face.x);
    write(faceY, face.y);
    write(faceZ, face.z);
    write(upX, up.x);
    write(upY, up.y);
    write(upZ, up.z);
}

void QAPI M3D_3D_update_position(ObjectHandle object, float elapsedMilliseconds) noexcept {
    EntryShare share;
    Placed placed{};
    if (!lookUp(object, placed, true)) return;
    PositionGuard guard;
    advance(*placed.position, *placed.velocity, elapsedMilliseconds);
}

void QAPI M3D_3D_auto_update_position(ObjectHandle object, int32_t enable) noexcept {
    EntryShare share;
    Placed placed{};
    if (!lookUp(object, placed, true)) return;
    // A stored timer is stopped and released first, so that none is lost
    // still naming this object.
    stopAutoUpdateTimer(*placed.timer);
    if (!enable) return;
    const TimerHandle timer = gHost.AIL_register_timer ? gHost.AIL_register_timer(autoUpdateTick) : 0;
    TimerHandle displaced = 0;
    {
        PositionGuard guard;
        displaced = *placed.timer;
        *placed.timer = timer;
    }
    // Another thread switched the update on meanwhile: its timer would be
    // lost, still running and naming this object.
    stopAutoUpdateTimer(displaced);
    if (timer == 0) return;
    if (gHost.AIL_set_timer_user) gHost.AIL_set_timer_user(timer, object);
    if (gHost.AIL_set_timer_frequency) gHost.AIL_set_timer_frequency(timer, kTicksPerSecond);
    if (gHost.AIL_start_timer) gHost.AIL_start_timer(timer);
}

}  // namespace quendra
