// Every call the scene player makes into a provider, with the argument types
// of the provider's registered entries. Implemented over the host, which looks
// each entry up by its registered name; tests implement it with a recorder.
#pragma once

#include <cstdint>
#include <string>

#include "platform/abi.h"
#include "core/host_abi.h"

namespace render {

using quendra::EosCallback;
using quendra::HostValue;
using quendra::ObjectHandle;
using quendra::SampleDataInfo;

class ProviderCalls {
public:
    virtual ~ProviderCalls() = default;

    // The older host's build takes sample volumes as integers 0..127.
    [[nodiscard]] virtual bool integerVolumes() const = 0;

    virtual int32_t startup() = 0;                 // M3D_startup
    virtual int32_t shutdown() = 0;                // M3D_shutdown
    virtual std::string errorText() = 0;           // M3D_error, empty for null
    virtual int32_t activate(int32_t enable) = 0;  // M3D_activate
    virtual ObjectHandle openListener() = 0;       // M3D_3D_open_listener

    virtual ObjectHandle allocateSample() = 0;                                 // M3D_allocate_3D_sample_handle
    virtual void releaseSample(ObjectHandle sample) = 0;                      // M3D_release_3D_sample_handle
    virtual int32_t setSampleData(ObjectHandle sample, const SampleDataInfo* info) = 0;  // M3D_set_3D_sample_data
    virtual void startSample(ObjectHandle sample) = 0;                        // M3D_start_3D_sample
    virtual void stopSample(ObjectHandle sample) = 0;                         // M3D_stop_3D_sample
    virtual void resumeSample(ObjectHandle sample) = 0;                       // M3D_resume_3D_sample
    virtual void endSample(ObjectHandle sample) = 0;                          // M3D_end_3D_sample
    virtual uint32_t sampleStatus(ObjectHandle sample) = 0;                   // M3D_3D_sample_status
    virtual EosCallback setEos(HostValue client, ObjectHandle sample, EosCallback callback) = 0;  // M3D_set_3D_EOS

    // M3D_set_3D_sample_volume, one of the two by integerVolumes().
    virtual void setVolumeFloat(ObjectHandle sample, float volume) = 0;
    virtual void setVolumeInteger(ObjectHandle sample, int32_t volume) = 0;
    virtual void setPlaybackRate(ObjectHandle sample, int32_t rate) = 0;       // M3D_set_3D_sample_playback_rate
    virtual void setOffset(ObjectHandle sample, uint32_t offset) = 0;          // M3D_set_3D_sample_offset
    virtual void setLoopCount(ObjectHandle sample, uint32_t count) = 0;        // M3D_set_3D_sample_loop_count
    virtual void setLoopBlock(ObjectHandle sample, int32_t start, int32_t end) = 0;  // M3D_set_3D_sample_loop_block
    virtual void setDistances(ObjectHandle sample, float maximum, float minimum) = 0;  // M3D_set_3D_sample_distances
    virtual void setCone(ObjectHandle sample, float inner, float outer, int32_t outerVolume) = 0;  // M3D_set_3D_sample_cone
    virtual void setObstruction(ObjectHandle sample, float obstruction) = 0;   // M3D_set_3D_sample_obstruction
    virtual void setOcclusion(ObjectHandle sample, float occlusion) = 0;       // M3D_set_3D_sample_occlusion
    virtual void setEffectsLevel(ObjectHandle sample, float level) = 0;        // M3D_set_3D_sample_effects_level
    virtual void setRoomType(int32_t room) = 0;                                // M3D_set_3D_room_type

    virtual void setPosition(ObjectHandle object, float x, float y, float z) = 0;         // M3D_set_3D_position
    virtual void setVelocityVector(ObjectHandle object, float vx, float vy, float vz) = 0;  // M3D_set_3D_velocity_vector
    virtual void setOrientation(ObjectHandle object, float faceX, float faceY, float faceZ,
                                float upX, float upY, float upZ) = 0;  // M3D_set_3D_orientation
};

}  // namespace render
