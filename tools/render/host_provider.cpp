/*
 * Turns the ProviderCalls interface into direct calls of the entries a provider registered with
 * the host. The constructor asks the host for the entries by interface and entry name and keeps
 * them as typed function pointers, so later calls involve no lookup. This means the provider has
 * to be loaded before the object is made, and the object must not be used once that provider is
 * unloaded. Volume is the one entry whose argument type depends on the provider build, so it has
 * two pointers and a flag that tells them apart.
 */
#include "host_provider.h"

namespace render {

namespace {

// An entry is looked up under the interface it is registered with, so these two strings and the
// entry names are matched as text; the compiler cannot catch a misspelling.
constexpr const char* kAudio = "MSS 3D audio services";
constexpr const char* kSample = "MSS 3D sample services";

// The methods below pass their arguments on in the same order and add no checks of handles or
// ranges. Callers therefore deal with the provider's own rules directly.
class HostProvider final : public ProviderCalls {
public:
    // The flag must describe the provider that is loaded: nothing here can detect from the entry
    // itself which volume type it takes.
    HostProvider(const qhost::Host& host, bool integerVolumes) : host_(host), integer_(integerVolumes) {
        get(startup_, kAudio, "M3D_startup");
        get(shutdown_, kAudio, "M3D_shutdown");
        get(error_, kAudio, "M3D_error");
        get(activate_, kAudio, "M3D_activate");
        get(openListener_, kAudio, "M3D_3D_open_listener");
        get(allocate_, kAudio, "M3D_allocate_3D_sample_handle");
        get(release_, kAudio, "M3D_release_3D_sample_handle");
        get(setData_, kAudio, "M3D_set_3D_sample_data");
        get(start_, kAudio, "M3D_start_3D_sample");
        get(stop_, kAudio, "M3D_stop_3D_sample");
        get(resume_, kAudio, "M3D_resume_3D_sample");
        get(end_, kAudio, "M3D_end_3D_sample");
        get(status_, kAudio, "M3D_3D_sample_status");
        get(eos_, kSample, "M3D_set_3D_EOS");
        // Both builds register the same entry name, but one takes a float and the other an
        // integer. Calling it through the wrong type would pass the value in the wrong form, so
        // only the matching pointer is looked up and the other stays null.
        if (integer_) get(volumeInteger_, kAudio, "M3D_set_3D_sample_volume");
        else get(volumeFloat_, kAudio, "M3D_set_3D_sample_volume");
        get(rate_, kAudio, "M3D_set_3D_sample_playback_rate");
        get(offset_, kAudio, "M3D_set_3D_sample_offset");
        get(loopCount_, kAudio, "M3D_set_3D_sample_loop_count");
        get(loopBlock_, kAudio, "M3D_set_3D_sample_loop_block");
        get(distances_, kAudio, "M3D_set_3D_sample_distances");
        get(cone_, kSample, "M3D_set_3D_sample_cone");
        get(obstruction_, kSample, "M3D_set_3D_sample_obstruction");
        get(occlusion_, kSample, "M3D_set_3D_sample_occlusion");
        get(effects_, kSample, "M3D_set_3D_sample_effects_level");
        get(room_, kSample, "M3D_set_3D_room_type");
        get(position_, kAudio, "M3D_set_3D_position");
        get(velocity_, kAudio, "M3D_set_3D_velocity_vector");
        get(orientation_, kAudio, "M3D_set_3D_orientation");
    }

    // Callers have to ask this before they set a volume, as it decides which of the two volume
    // setters may be called.
    bool integerVolumes() const override { return integer_; }
    int32_t startup() override { return startup_(); }
    int32_t shutdown() override { return shutdown_(); }
    // The text is copied into a string at once. A null pointer becomes an empty string, because
    // building a std::string from null is undefined.
    std::string errorText() override {
        const char* text = error_();
        return text ? text : "";
    }
    int32_t activate(int32_t enable) override { return activate_(enable); }
    ObjectHandle openListener() override { return openListener_(); }
    ObjectHandle allocateSample() override { return allocate_(); }
    void releaseSample(ObjectHandle s) override { release_(s); }
    int32_t setSampleData(ObjectHandle s, const SampleDataInfo* info) override { return setData_(s, info); }
    void startSample(ObjectHandle s) override { start_(s); }
    void stopSample(ObjectHandle s) override { stop_(s); }
    void resumeSample(ObjectHandle s) override { resume_(s); }
    void endSample(ObjectHandle s) override { end_(s); }
    uint32_t sampleStatus(ObjectHandle s) override { return status_(s); }
    // The callback that the entry returns is handed back as it is, and `client` goes through
    // without being looked at.
    EosCallback setEos(HostValue client, ObjectHandle s, EosCallback cb) override { return eos_(client, s, cb); }
    // Valid only when integerVolumes() is false; otherwise the pointer behind it is null.
    void setVolumeFloat(ObjectHandle s, float v) override { volumeFloat_(s, v); }
    // The counterpart for integer builds, valid only when integerVolumes() is true.
    void setVolumeInteger(ObjectHandle s, int32_t v) override { volumeInteger_(s, v); }
    void setPlaybackRate(ObjectHandle s, int32_t r) override { rate_(s, r); }
    void setOffset(ObjectHandle s, uint32_t o) override { offset_(s, o); }
    void setLoopCount(ObjectHandle s, uint32_t c) override { loopCount_(s, c); }
    void setLoopBlock(ObjectHandle s, int32_t a, int32_t b) override { loopBlock_(s, a, b); }
    // The maximum comes before the minimum. Both are floats, so swapped arguments would still
    // compile.
    void setDistances(ObjectHandle s, float maximum, float minimum) override { distances_(s, maximum, minimum); }
    void setCone(ObjectHandle s, float inner, float outer, int32_t v) override { cone_(s, inner, outer, v); }
    void setObstruction(ObjectHandle s, float v) override { obstruction_(s, v); }
    void setOcclusion(ObjectHandle s, float v) override { occlusion_(s, v); }
    void setEffectsLevel(ObjectHandle s, float v) override { effects_(s, v); }
    void setRoomType(int32_t r) override { room_(r); }
    void setPosition(ObjectHandle o, float x, float y, float z) override { position_(o, x, y, z); }
    void setVelocityVector(ObjectHandle o, float x, float y, float z) override { velocity_(o, x, y, z); }
    void setOrientation(ObjectHandle o, float a, float b, float c, float d, float e, float f) override {
        orientation_(o, a, b, c, d, e, f);
    }

private:
    // F is deduced from the field, so the field's declaration alone sets the signature of the
    // call. The cast checks nothing: a changed parameter, return type or calling convention there
    // has to match what the provider registered.
    template <typename F>
    void get(F& fn, const char* interfaceName, const char* entryName) {
        fn = reinterpret_cast<F>(host_.handler(interfaceName, entryName));
    }

    // Held by reference, so the host has to outlive this object.
    const qhost::Host& host_;
    bool integer_;
    // QAPI is part of each pointer type below, so that the calls follow the convention the entries
    // were declared with.
    int32_t(QAPI* startup_)() = nullptr;
    int32_t(QAPI* shutdown_)() = nullptr;
    const char*(QAPI* error_)() = nullptr;
    int32_t(QAPI* activate_)(int32_t) = nullptr;
    ObjectHandle(QAPI* openListener_)() = nullptr;
    ObjectHandle(QAPI* allocate_)() = nullptr;
    void(QAPI* release_)(ObjectHandle) = nullptr;
    int32_t(QAPI* setData_)(ObjectHandle, const SampleDataInfo*) = nullptr;
    void(QAPI* start_)(ObjectHandle) = nullptr;
    void(QAPI* stop_)(ObjectHandle) = nullptr;
    void(QAPI* resume_)(ObjectHandle) = nullptr;
    void(QAPI* end_)(ObjectHandle) = nullptr;
    uint32_t(QAPI* status_)(ObjectHandle) = nullptr;
    EosCallback(QAPI* eos_)(HostValue, ObjectHandle, EosCallback) = nullptr;
    // One entry seen through two types; the constructor fills the one that integer_ selects.
    void(QAPI* volumeFloat_)(ObjectHandle, float) = nullptr;
    void(QAPI* volumeInteger_)(ObjectHandle, int32_t) = nullptr;
    void(QAPI* rate_)(ObjectHandle, int32_t) = nullptr;
    void(QAPI* offset_)(ObjectHandle, uint32_t) = nullptr;
    void(QAPI* loopCount_)(ObjectHandle, uint32_t) = nullptr;
    void(QAPI* loopBlock_)(ObjectHandle, int32_t, int32_t) = nullptr;
    void(QAPI* distances_)(ObjectHandle, float, float) = nullptr;
    void(QAPI* cone_)(ObjectHandle, float, float, int32_t) = nullptr;
    void(QAPI* obstruction_)(ObjectHandle, float) = nullptr;
    void(QAPI* occlusion_)(ObjectHandle, float) = nullptr;
    void(QAPI* effects_)(ObjectHandle, float) = nullptr;
    void(QAPI* room_)(int32_t) = nullptr;
    void(QAPI* position_)(ObjectHandle, float, float, float) = nullptr;
    void(QAPI* velocity_)(ObjectHandle, float, float, float) = nullptr;
    void(QAPI* orientation_)(ObjectHandle, float, float, float, float, float, float) = nullptr;
};

}  // namespace

std::unique_ptr<ProviderCalls> providerThroughHost(const qhost::Host& host, bool integerVolumes) {
    return std::make_unique<HostProvider>(host, integerVolumes);
}

}  // namespace render
