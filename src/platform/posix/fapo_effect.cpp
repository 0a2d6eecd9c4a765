// An effect of our own as FAudio runs it: the FAPO table of function pointers
// over the adapter that both effect interfaces share. Our XAPO records are
// FAudio's FAPO records byte for byte, so the adapter takes them unchanged.
#include "platform/posix/fapo_effect.h"

#include <cstddef>
#include <cstdlib>

#include "platform/effect_adapter.h"

namespace quendra::platform {
namespace {

// The callbacks below cast FAudio's pointers straight to the XAPO types. These checks stop the
// build when a size or a checked offset differs, where the casts alone would compile and read the
// wrong fields.
static_assert(sizeof(FAPORegistrationProperties) == sizeof(XAPO_REGISTRATION_PROPERTIES), "registration");
static_assert(offsetof(FAPORegistrationProperties, Flags) == offsetof(XAPO_REGISTRATION_PROPERTIES, Flags),
              "registration flags");
static_assert(sizeof(FAPOLockForProcessBufferParameters) == sizeof(XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS),
              "lock parameters");
static_assert(sizeof(FAPOProcessBufferParameters) == sizeof(XAPO_PROCESS_BUFFER_PARAMETERS), "process parameters");
// Equal sizes do not show that the fields stand in the same order, so the frame count's place is
// checked too.
static_assert(offsetof(FAPOProcessBufferParameters, ValidFrameCount) ==
                  offsetof(XAPO_PROCESS_BUFFER_PARAMETERS, ValidFrameCount), "process parameters");
// The flags travel inside the records and are not translated on the way, so the values themselves
// must agree.
static_assert(int(FAPO_BUFFER_SILENT) == int(XAPO_BUFFER_SILENT) && int(FAPO_BUFFER_VALID) == int(XAPO_BUFFER_VALID),
              "buffer flags");
static_assert(sizeof(FAudioWaveFormatExtensible) == sizeof(WAVEFORMATEXTENSIBLE), "format");

// FAudio frees what an effect hands it with its default allocator: the C heap.
void* engineAlloc(size_t bytes) { return std::malloc(bytes); }

// FAudio sees a C table of function pointers, not this object. Each entry is a lambda without
// captures, which converts to a plain function pointer, finds the object again through self and
// forwards to the adapter.
class CoreFapo final : public FapoCarrier, public EffectHolder {
public:
    // table_ and adapter_ are both built before this body runs, so the table is complete before
    // fapo can hand it out.
    explicit CoreFapo(std::unique_ptr<dsp::EffectCore> core) noexcept : adapter_(std::move(core)) {
        table_.self = this;
        FAPO& t = table_.fapo;
        // The table has no count of its own: FAudio's references go through the object's AddRef
        // and Release, like those of any other holder.
        t.AddRef = [](void* f) -> int32_t { return int32_t(self(f)->AddRef()); };
        t.Release = [](void* f) -> int32_t { return int32_t(self(f)->Release()); };
        t.GetRegistrationProperties = [](void* f, FAPORegistrationProperties** p) -> uint32_t {
            // The adapter allocates the record with the function given here, because FAudio will
            // free it; memory from new would not match that free.
            return uint32_t(self(f)->adapter_.registrationProperties(
                reinterpret_cast<XAPO_REGISTRATION_PROPERTIES**>(p), engineAlloc));
        };
        t.IsInputFormatSupported = [](void* f, const FAudioWaveFormatEx* output, const FAudioWaveFormatEx* requested,
                                      FAudioWaveFormatEx** nearest) -> uint32_t {
            // One adapter function answers both directions. The flag is true when the requested
            // format is for the input, and the first argument is then the output's format; the
            // entry below swaps the roles and passes false.
            return uint32_t(self(f)->adapter_.formatSupported(format(output), format(requested), true,
                                                              reinterpret_cast<WAVEFORMATEX**>(nearest), engineAlloc));
        };
        t.IsOutputFormatSupported = [](void* f, const FAudioWaveFormatEx* input, const FAudioWaveFormatEx* requested,
                                       FAudioWaveFormatEx** nearest) -> uint32_t {
            return uint32_t(self(f)->adapter_.formatSupported(format(input), format(requested), false,
                                                              reinterpret_cast<WAVEFORMATEX**>(nearest), engineAlloc));
        };
        t.Initialize = [](void* f, const void* data, uint32_t size) -> uint32_t {
            return uint32_t(self(f)->adapter_.initialize(data, size));
        };
        t.Reset = [](void* f) { self(f)->adapter_.reset(); };
        t.LockForProcess = [](void* f, uint32_t inputs, const FAPOLockForProcessBufferParameters* input, uint32_t outputs,
                              const FAPOLockForProcessBufferParameters* output) -> uint32_t {
            return uint32_t(self(f)->adapter_.lockForProcess(
                inputs, reinterpret_cast<const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS*>(input), outputs,
                reinterpret_cast<const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS*>(output)));
        };
        t.UnlockForProcess = [](void* f) { self(f)->adapter_.unlockForProcess(); };
        t.Process = [](void* f, uint32_t inputs, const FAPOProcessBufferParameters* input, uint32_t outputs,
                       FAPOProcessBufferParameters* output, int32_t enabled) {
            // FAudio passes enabled as an integer, so any value but 0 counts as on. The output
            // records stay writable, unlike the input ones.
            self(f)->adapter_.process(inputs, reinterpret_cast<const XAPO_PROCESS_BUFFER_PARAMETERS*>(input), outputs,
                                      reinterpret_cast<XAPO_PROCESS_BUFFER_PARAMETERS*>(output), enabled != 0);
        };
        // Frames map one to one: 480 frames in mean 480 out, and the reverse. An effect that
        // changed the frame count could not use these two entries.
        t.CalcInputFrames = [](void*, uint32_t frames) { return frames; };
        t.CalcOutputFrames = [](void*, uint32_t frames) { return frames; };
        t.SetParameters = [](void* f, const void* record, uint32_t size) { self(f)->adapter_.setParameters(record, size); };
        t.GetParameters = [](void* f, void* record, uint32_t size) { self(f)->adapter_.getParameters(record, size); };
    }

    [[nodiscard]] bool ready() const noexcept { return adapter_.ready(); }

    FAPO* fapo() noexcept override { return &table_.fapo; }
    bool effectLocked() const noexcept override { return adapter_.locked(); }

private:
    // Private, so code that holds a CoreFapo cannot delete it or put one on the stack. It
    // overrides a base's virtual destructor, and destruction has to come through that base.
    ~CoreFapo() override = default;
    // The address FAudio passes is that of the fapo member. As the first member of a plain struct
    // it shares the address of its Table, so the cast is valid and the stored pointer leads to the
    // object. Casting straight to CoreFapo would be wrong, since the table does not lie at the
    // object's start.
    static CoreFapo* self(void* fapo) noexcept { return reinterpret_cast<Table*>(fapo)->self; }
    static const WAVEFORMATEX* format(const FAudioWaveFormatEx* f) noexcept {
        return reinterpret_cast<const WAVEFORMATEX*>(f);
    }

    struct Table {
        FAPO fapo;  // first: FAudio hands back its address
        // Holds the address of the enclosing object, so a copied table would still lead back to
        // the original.
        CoreFapo* self;
    } table_ = {};
    EffectAdapter adapter_;
};

}  // namespace

// Takes over the core and passes it to a new CoreFapo. The caller receives it as an IUnknown, not
// as the FAPO table.
HRESULT createBackendEffect(std::unique_ptr<dsp::EffectCore> core, IUnknown** out) noexcept {
    return makeAdaptedEffect<CoreFapo, IUnknown>(std::move(core), out);
}

}  // namespace quendra::platform
