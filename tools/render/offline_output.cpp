/*
 * Drives the provider's offline engine through functions looked up in its library. Construction
 * finds them, prepare switches offline rendering on, and pull then fetches one quantum per call.
 * The destructor switches it off again, so the library has to stay loaded for as long as the
 * object lives.
 */
#include "offline_output.h"

#include <dlfcn.h>

#include <stdexcept>

#include "platform/posix/quendra_offline.h"

namespace render {

namespace {

class OfflineOutput final : public EngineOutput {
public:
    explicit OfflineOutput(void* module) {
        get(module, enable_, "quendra_offline_enable");
        get(module, disable_, "quendra_offline_disable");
        get(module, quantum_, "quendra_offline_quantum_frames");
        get(module, rate_, "quendra_offline_sample_rate");
        get(module, channels_, "quendra_offline_channels");
        get(module, render_, "quendra_offline_render");
    }
    ~OfflineOutput() override {
        // Undoes only a prepare that succeeded; without one there is nothing to switch off.
        if (enabled_) disable_();
    }

    bool prepare(uint32_t rate, uint32_t channels, std::string& error) override {
        // Zero means success here.
        if (enable_(rate, channels) != 0) {
            error = "the provider cannot render " + std::to_string(channels) + " channels at " +
                    std::to_string(rate) + " Hz";
            return false;
        }
        enabled_ = true;
        return true;
    }
    uint32_t quantumFrames() const override { return quantum_(); }
    uint32_t channels() const override { return channels_(); }
    uint32_t rate() const override { return rate_(); }
    bool pull(float* out, std::string& error) override {
        const uint32_t frames = quantum_();
        // A quantum of zero frames is refused before rendering, and fewer frames than asked for
        // count as a failure, so the caller never takes a partly filled buffer for a full one.
        if (frames == 0 || render_(out, frames) != static_cast<int64_t>(frames)) {
            error = "the provider's engine gave no audio (no offline engine is running)";
            return false;
        }
        return true;
    }

private:
    template <typename F>
    static void get(void* module, F& fn, const char* name) {
        // The cast takes the signature from the field's type, which must match the export of that
        // name.
        fn = reinterpret_cast<F>(dlsym(module, name));
        // Throwing during construction means an object that exists has all its functions, so the
        // methods need no null tests.
        if (!fn)
            throw std::runtime_error(std::string("the provider library cannot render offline: it lacks ") + name);
    }

    quendra_offline_enable_fn enable_ = nullptr;
    quendra_offline_disable_fn disable_ = nullptr;
    quendra_offline_query_fn quantum_ = nullptr;
    quendra_offline_query_fn rate_ = nullptr;
    quendra_offline_query_fn channels_ = nullptr;
    quendra_offline_render_fn render_ = nullptr;
    bool enabled_ = false;
};

}  // namespace

std::unique_ptr<EngineOutput> offlineOutput(void* module) { return std::make_unique<OfflineOutput>(module); }

}  // namespace render
