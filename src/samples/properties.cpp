#include "engine/state.h"
#include "provider/entries.h"

// Placeholder handlers until this subsystem lands: each answers as for a
// handle that is no sample.
namespace quendra {

void QAPI M3D_set_3D_sample_volume(ObjectHandle /*sample*/, SampleVolume /*volume*/) noexcept {
}

SampleVolume QAPI M3D_3D_sample_volume(ObjectHandle /*sample*/) noexcept {
    return {};
}

void QAPI M3D_set_3D_sample_playback_rate(ObjectHandle /*sample*/, int32_t /*rate*/) noexcept {
}

int32_t QAPI M3D_3D_sample_playback_rate(ObjectHandle /*sample*/) noexcept {
    return {};
}

void QAPI M3D_set_3D_sample_offset(ObjectHandle /*sample*/, uint32_t /*offset*/) noexcept {
}

uint32_t QAPI M3D_3D_sample_offset(ObjectHandle /*sample*/) noexcept {
    return {};
}

uint32_t QAPI M3D_3D_sample_length(ObjectHandle /*sample*/) noexcept {
    return {};
}

void QAPI M3D_set_3D_sample_loop_count(ObjectHandle /*sample*/, uint32_t /*count*/) noexcept {
}

uint32_t QAPI M3D_3D_sample_loop_count(ObjectHandle /*sample*/) noexcept {
    return {};
}

void QAPI M3D_set_3D_sample_loop_block(ObjectHandle /*sample*/, int32_t /*start*/, int32_t /*end*/) noexcept {
}

void QAPI M3D_set_3D_sample_distances(ObjectHandle /*sample*/, float /*maximum*/, float /*minimum*/) noexcept {
}

void QAPI M3D_3D_sample_distances(ObjectHandle /*sample*/, float* /*maximum*/, float* /*minimum*/) noexcept {
}

void QAPI M3D_set_3D_sample_cone(ObjectHandle /*sample*/, float /*innerAngle*/, float /*outerAngle*/, int32_t /*outerVolume*/) noexcept {
}

void QAPI M3D_3D_sample_cone(ObjectHandle /*sample*/, float* /*innerAngle*/, float* /*outerAngle*/, int32_t* /*outerVolume*/) noexcept {
}

void QAPI M3D_set_3D_sample_obstruction(ObjectHandle /*sample*/, float /*obstruction*/) noexcept {
}

float QAPI M3D_3D_sample_obstruction(ObjectHandle /*sample*/) noexcept {
    return {};
}

void QAPI M3D_set_3D_sample_occlusion(ObjectHandle /*sample*/, float /*occlusion*/) noexcept {
}

float QAPI M3D_3D_sample_occlusion(ObjectHandle /*sample*/) noexcept {
    return {};
}

}  // namespace quendra
