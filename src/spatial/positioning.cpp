#include "spatial/positioning.h"

#include "engine/state.h"
#include "provider/host_binding.h"
#include "provider/entries.h"

// Placeholder handlers until this subsystem lands: each answers as for a
// handle that is no sample.
namespace quendra {

void stopAutoUpdateTimer(TimerHandle& timer) noexcept {
    if (timer == 0) return;
    const TimerHandle stored = timer;
    timer = 0;
    if (gHost.AIL_stop_timer) gHost.AIL_stop_timer(stored);
    if (gHost.AIL_release_timer_handle) gHost.AIL_release_timer_handle(stored);
}

void QAPI autoUpdateTick(HostValue /*user*/) noexcept {
}

void QAPI M3D_set_3D_position(ObjectHandle /*object*/, float /*x*/, float /*y*/, float /*z*/) noexcept {
}

void QAPI M3D_set_3D_velocity(ObjectHandle /*object*/, float /*dx*/, float /*dy*/, float /*dz*/, float /*magnitude*/) noexcept {
}

void QAPI M3D_set_3D_velocity_vector(ObjectHandle /*object*/, float /*vx*/, float /*vy*/, float /*vz*/) noexcept {
}

void QAPI M3D_set_3D_orientation(ObjectHandle /*object*/, float /*faceX*/, float /*faceY*/, float /*faceZ*/, float /*upX*/, float /*upY*/, float /*upZ*/) noexcept {
}

void QAPI M3D_3D_position(ObjectHandle /*object*/, float* /*x*/, float* /*y*/, float* /*z*/) noexcept {
}

void QAPI M3D_3D_velocity(ObjectHandle /*object*/, float* /*dx*/, float* /*dy*/, float* /*dz*/) noexcept {
}

void QAPI M3D_3D_orientation(ObjectHandle /*object*/, float* /*faceX*/, float* /*faceY*/, float* /*faceZ*/, float* /*upX*/, float* /*upY*/, float* /*upZ*/) noexcept {
}

void QAPI M3D_3D_update_position(ObjectHandle /*object*/, float /*elapsedMilliseconds*/) noexcept {
}

void QAPI M3D_3D_auto_update_position(ObjectHandle /*object*/, int32_t /*enable*/) noexcept {
}

}  // namespace quendra
