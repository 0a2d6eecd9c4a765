// Every handler the provider registers with the host, with the exact argument
// list the host calls it with. Each is defined in the file of its subsystem;
// a reader finds any entry's code by grepping its registered name.
#pragma once

#include "platform/abi.h"
#include "core/host_abi.h"

namespace quendra {

// What M3D_startup, M3D_shutdown and M3D_activate answer: done; already
// started or already active; not started, not active, or activation failed.
constexpr int32_t kResultOk = 0;
// Nonzero like the failure, so a caller that tests for anything but 0 takes a second start-up for
// a refusal; compare with this value to tell the two apart.
constexpr int32_t kResultAlready = 2;
constexpr int32_t kResultFailed = 8;

// The tokens of the provider's attributes, as registered and as asked for.
constexpr int32_t kTokenName = -100;
// A registered attribute carries its token number in InterfaceEntry::token, where a function
// carries its address, so the number registered and the number asked for must be the same
// constant.
constexpr int32_t kTokenVersion = -101;
// Zero is a real token here, so a zero cannot stand for "no attribute".
constexpr int32_t kTokenMaximumSamples = 0;

// provider/lifecycle.cpp
uintptr_t QAPI PROVIDER_query_attribute(int32_t token) noexcept;
// Start-up, shut-down and activation hold a LifecycleChange on a host thread, so they wait for the
// entries in progress to leave. The first start-up also makes the three locks that HeldIfExists
// looks for.
int32_t QAPI M3D_startup() noexcept;
const char* QAPI M3D_error() noexcept;
// The last shut-down deletes those locks; an entry that needs one afterwards finds held() false
// and must do nothing.
int32_t QAPI M3D_shutdown() noexcept;
int32_t QAPI M3D_set_provider_preference(int32_t token, uintptr_t value) noexcept;
uintptr_t QAPI M3D_3D_sample_query_attribute(ObjectHandle sample, int32_t token) noexcept;
int32_t QAPI M3D_3D_set_sample_preference(ObjectHandle sample, int32_t token,
                                          uintptr_t value) noexcept;
void QAPI M3D_set_3D_speaker_type(int32_t speakerType) noexcept;
int32_t QAPI M3D_3D_speaker_type() noexcept;
// Listeners, objects and samples share the ObjectHandle type, so the compiler cannot catch one
// passed in place of another.
ObjectHandle QAPI M3D_3D_open_listener() noexcept;
ObjectHandle QAPI M3D_3D_open_object() noexcept;
// M3D_3D_close_listener and M3D_3D_close_object share this one handler.
void QAPI closeObject(ObjectHandle object) noexcept;

// provider/activation.cpp
int32_t QAPI M3D_activate(int32_t enable) noexcept;

// samples/pool.cpp
ObjectHandle QAPI M3D_allocate_3D_sample_handle() noexcept;
void QAPI M3D_release_3D_sample_handle(ObjectHandle sample) noexcept;
void QAPI M3D_end_3D_sample(ObjectHandle sample) noexcept;
int32_t QAPI M3D_active_3D_sample_count() noexcept;
uint32_t QAPI M3D_3D_sample_status(ObjectHandle sample) noexcept;

// samples/playback.cpp
int32_t QAPI M3D_set_3D_sample_data(ObjectHandle sample, const SampleDataInfo* info) noexcept;
void QAPI M3D_start_3D_sample(ObjectHandle sample) noexcept;
void QAPI M3D_stop_3D_sample(ObjectHandle sample) noexcept;
void QAPI M3D_resume_3D_sample(ObjectHandle sample) noexcept;
// The callback runs inside the end-of-buffer notification, on the engine's thread and under the
// engine lock. Entries it calls pass the gate without waiting or counting, and an engine ended
// there is torn down later by a host thread.
EosCallback QAPI M3D_set_3D_EOS(HostValue client, ObjectHandle sample,
                                EosCallback callback) noexcept;

// samples/properties.cpp
void QAPI M3D_set_3D_sample_volume(ObjectHandle sample, SampleVolume volume) noexcept;
SampleVolume QAPI M3D_3D_sample_volume(ObjectHandle sample) noexcept;
// The pitch is this rate times Doppler, and one outside 1/1024 to 2 is brought into that range, so
// the rate set here is not necessarily the rate heard.
void QAPI M3D_set_3D_sample_playback_rate(ObjectHandle sample, int32_t rate) noexcept;
int32_t QAPI M3D_3D_sample_playback_rate(ObjectHandle sample) noexcept;
// Counted in bytes of 16-bit mono data: offset 200 is 100 samples in. An offset beyond the data is
// refused and noted as an incident.
void QAPI M3D_set_3D_sample_offset(ObjectHandle sample, uint32_t offset) noexcept;
uint32_t QAPI M3D_3D_sample_offset(ObjectHandle sample) noexcept;
uint32_t QAPI M3D_3D_sample_length(ObjectHandle sample) noexcept;
void QAPI M3D_set_3D_sample_loop_count(ObjectHandle sample, uint32_t count) noexcept;
uint32_t QAPI M3D_3D_sample_loop_count(ObjectHandle sample) noexcept;
void QAPI M3D_set_3D_sample_loop_block(ObjectHandle sample, int32_t start, int32_t end) noexcept;
// The maximum comes before the minimum, here and in the getter; both are floats, so swapped
// arguments compile without a word.
void QAPI M3D_set_3D_sample_distances(ObjectHandle sample, float maximum, float minimum) noexcept;
void QAPI M3D_3D_sample_distances(ObjectHandle sample, float* maximum, float* minimum) noexcept;
void QAPI M3D_set_3D_sample_cone(ObjectHandle sample, float innerAngle, float outerAngle,
                                 int32_t outerVolume) noexcept;
void QAPI M3D_3D_sample_cone(ObjectHandle sample, float* innerAngle, float* outerAngle,
                             int32_t* outerVolume) noexcept;
void QAPI M3D_set_3D_sample_obstruction(ObjectHandle sample, float obstruction) noexcept;
float QAPI M3D_3D_sample_obstruction(ObjectHandle sample) noexcept;
void QAPI M3D_set_3D_sample_occlusion(ObjectHandle sample, float occlusion) noexcept;
float QAPI M3D_3D_sample_occlusion(ObjectHandle sample) noexcept;

// spatial/positioning.cpp
void QAPI M3D_set_3D_position(ObjectHandle object, float x, float y, float z) noexcept;
// Takes three components and a separate magnitude, while the vector form below takes components
// alone; the getter hands back three components and no magnitude.
void QAPI M3D_set_3D_velocity(ObjectHandle object, float dx, float dy, float dz,
                              float magnitude) noexcept;
void QAPI M3D_set_3D_velocity_vector(ObjectHandle object, float vx, float vy, float vz) noexcept;
void QAPI M3D_set_3D_orientation(ObjectHandle object, float faceX, float faceY, float faceZ,
                                 float upX, float upY, float upZ) noexcept;
void QAPI M3D_3D_position(ObjectHandle object, float* x, float* y, float* z) noexcept;
void QAPI M3D_3D_velocity(ObjectHandle object, float* dx, float* dy, float* dz) noexcept;
void QAPI M3D_3D_orientation(ObjectHandle object, float* faceX, float* faceY, float* faceZ,
                             float* upX, float* upY, float* upZ) noexcept;
void QAPI M3D_3D_update_position(ObjectHandle object, float elapsedMilliseconds) noexcept;
// The timer thread moves positions while host threads set and read them, so each access to these
// fields belongs under a PositionGuard.
void QAPI M3D_3D_auto_update_position(ObjectHandle object, int32_t enable) noexcept;

// reverb/rooms.cpp
int32_t QAPI M3D_3D_room_type() noexcept;
void QAPI M3D_set_3D_room_type(int32_t roomType) noexcept;
void QAPI M3D_set_3D_sample_effects_level(ObjectHandle sample, float level) noexcept;
float QAPI M3D_3D_sample_effects_level(ObjectHandle sample) noexcept;

}  // namespace quendra
