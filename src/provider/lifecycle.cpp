#include "engine/state.h"
#include "provider/entries.h"

// Placeholder handlers until this subsystem lands: each answers as for a
// handle that is no sample.
namespace quendra {

uintptr_t QAPI PROVIDER_query_attribute(int32_t /*token*/) noexcept {
    return {};
}

int32_t QAPI M3D_startup() noexcept {
    return 8;
}

const char* QAPI M3D_error() noexcept {
    return {};
}

int32_t QAPI M3D_shutdown() noexcept {
    return 8;
}

int32_t QAPI M3D_set_provider_preference(int32_t /*token*/, uintptr_t /*value*/) noexcept {
    return {};
}

uintptr_t QAPI M3D_3D_sample_query_attribute(ObjectHandle /*sample*/, int32_t /*token*/) noexcept {
    return {};
}

int32_t QAPI M3D_3D_set_sample_preference(ObjectHandle /*sample*/, int32_t /*token*/, uintptr_t /*value*/) noexcept {
    return {};
}

void QAPI M3D_set_3D_speaker_type(int32_t /*speakerType*/) noexcept {
}

int32_t QAPI M3D_3D_speaker_type() noexcept {
    return {};
}

ObjectHandle QAPI M3D_3D_open_listener() noexcept {
    return {};
}

ObjectHandle QAPI M3D_3D_open_object() noexcept {
    return {};
}

void QAPI closeObject(ObjectHandle /*object*/) noexcept {
}

}  // namespace quendra
