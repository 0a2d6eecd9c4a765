#include "samples/pool.h"

#include "engine/state.h"
#include "provider/entries.h"

// Placeholder handlers until this subsystem lands: each answers as for a
// handle that is no sample.
namespace quendra {

void endSample(SampleSlot& /*slot*/) noexcept {
}

ObjectHandle QAPI M3D_allocate_3D_sample_handle() noexcept {
    return {};
}

void QAPI M3D_release_3D_sample_handle(ObjectHandle /*sample*/) noexcept {
}

void QAPI M3D_end_3D_sample(ObjectHandle /*sample*/) noexcept {
}

int32_t QAPI M3D_active_3D_sample_count() noexcept {
    return {};
}

uint32_t QAPI M3D_3D_sample_status(ObjectHandle /*sample*/) noexcept {
    return {};
}

}  // namespace quendra
