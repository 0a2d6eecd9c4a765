#include "spatial/mix.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/locks.h"
#include "core/single_precision.h"
#include "core/voices.h"
#include "platform/services.h"
#include "platform/x3daudio.h"
#include "platform/xaudio2.h"

namespace quendra {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kPiOverSix = 0.5235988f;
constexpr uint32_t kCalculateFlags = X3DAUDIO_CALCULATE_MATRIX | X3DAUDIO_CALCULATE_LPF_DIRECT |
                                     X3DAUDIO_CALCULATE_LPF_REVERB | X3DAUDIO_CALCULATE_REVERB |
                                     X3DAUDIO_CALCULATE_DOPPLER;
static_assert(kCalculateFlags == 0x3D, "calculation flags");
// As many output channels as XAudio2 can have.
constexpr uint32_t kMaxMatrixChannels = 64;
constexpr float kFilterOneOverQ = 1.0f;
static_assert(kFilterOneOverQ > 0.0f && kFilterOneOverQ <= XAUDIO2_MAX_FILTER_ONEOVERQ, "filter Q in range");

// Bit 31 of the result is set when the exponent is all ones (an infinity or a
// NaN), so OR-ing the results tests a whole group at once. Integer work: no
// check can raise a floating-point exception that a host has unmasked.
inline uint32_t nonFiniteBit(uint32_t bits) noexcept { return (bits & 0x7f800000u) + 0x00800000u; }
inline uint32_t nonFiniteBit(float value) noexcept {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return nonFiniteBit(bits);
}
inline bool noneNonFinite(uint32_t bits) noexcept { return (bits & 0x80000000u) == 0; }

// The four vectors that lie back to back in a record from `offset` on. Read
// from where the record keeps them, not from a copy made a moment before:
// wide loads of narrow stores just made would stall.
template <typename Record>
uint32_t nonFiniteVectors(const Record& record, size_t offset) noexcept {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record) + offset;
    uint32_t any = 0;
    for (size_t i = 0; i < 12; ++i) {
        uint32_t word;
        std::memcpy(&word, bytes + i * sizeof word, sizeof word);
        any |= nonFiniteBit(word);
    }
    return any;
}
inline uint32_t nonFiniteBits(const X3DAUDIO_VECTOR& v) noexcept {
    return nonFiniteBit(v.x) | nonFiniteBit(v.y) | nonFiniteBit(v.z);
}

static_assert(sizeof(Vector3) == 12 && sizeof(X3DAUDIO_VECTOR) == 12, "vector layout");
static_assert(offsetof(X3DAUDIO_LISTENER, OrientTop) == offsetof(X3DAUDIO_LISTENER, OrientFront) + 12 &&
                  offsetof(X3DAUDIO_LISTENER, Position) == offsetof(X3DAUDIO_LISTENER, OrientFront) + 24 &&
                  offsetof(X3DAUDIO_LISTENER, Velocity) == offsetof(X3DAUDIO_LISTENER, OrientFront) + 36,
              "listener vectors back to back");
static_assert(offsetof(SampleSlot, face) == offsetof(SampleSlot, position) + 12 &&
                  offsetof(SampleSlot, up) == offsetof(SampleSlot, position) + 24 &&
                  offsetof(SampleSlot, velocity) == offsetof(SampleSlot, position) + 36,
              "slot vectors back to back");

inline X3DAUDIO_VECTOR toX3d(const Vector3& v) noexcept { return {v.x, v.y, v.z}; }
// The host gives velocities per millisecond, X3DAudio takes them per second.
inline X3DAUDIO_VECTOR perSecond(const Vector3& v) noexcept {
    return {single(v.x * 1000.0f), single(v.y * 1000.0f), single(v.z * 1000.0f)};
}

inline float degreesToRadians(float degrees) noexcept { return single(single(degrees / 180.0f) * kPi); }

// A value above 1 (or NaN) leaves the signal as it is.
inline float attenuation(float amount) noexcept { return amount <= 1.0f ? single(1.0f - amount) : 1.0f; }

inline float filterFrequency(float coefficient, float occlusionFactor) noexcept {
    const float angle = single(kPiOverSix * coefficient);
    const float sine = single(static_cast<float>(std::sin(static_cast<double>(angle))));
    return single(single(2.0f * sine) * occlusionFactor);
}

inline bool finite(float value) noexcept { return noneNonFinite(nonFiniteBit(value)); }

// A finite value into [low, high]. The engine documents these ranges, and
// FAudio (so Wine's engine) takes what lies outside them: a filter frequency
// above its maximum makes the filter unstable, and the NaN it ends in stays
// in the mix for good. A value that is not finite is left as it is; its call
// is left out.
inline float bounded(float value, float low, float high) noexcept {
    if (!finite(value)) return value;
    return value < low ? low : value > high ? high : value;
}
inline float boundedLevel(float level) noexcept {
    return bounded(level, -XAUDIO2_MAX_VOLUME_LEVEL, XAUDIO2_MAX_VOLUME_LEVEL);
}

// False when a coefficient is not finite: the whole matrix is left out then.
bool boundMatrix(float* matrix, uint32_t count) noexcept {
    for (uint32_t i = 0; i < count; ++i) {
        if (!finite(matrix[i])) return false;
        matrix[i] = boundedLevel(matrix[i]);
    }
    return true;
}

}  // namespace

// A value that is not finite never reaches a voice: that one call is left out
// and the voice keeps its last good setting. One NaN coefficient would
// otherwise poison the mastering voice's whole mix. A finite value is
// brought into the range the engine documents.
void spatializeSample(SampleSlot& slot) noexcept {
    EngineState& engine = gEngine;
    VoiceUse use;
    IXAudio2SourceVoice* voice = nullptr;
    IXAudio2SubmixVoice* submix = nullptr;
    // The shared results are copied out under the mix lock; the voice calls
    // come after it, since the engine's thread may want it while it notifies.
    bool calculated = false;
    uint32_t channels = 0;
    float matrix[kMaxMatrixChannels];
    float reverbLevel = 0.0f;
    float dopplerFactor = 1.0f;
    float lpfDirect = 0.0f;
    float lpfReverb = 0.0f;
    SampleVolume volume = {};
    int32_t playbackRate = 0;
    uint32_t sampleRate = 0;
    float obstruction = 0.0f;
    float occlusion = 0.0f;
    {
        HeldIfExists mixing(engine.mixLock);
        voice = use.claim(slot);
        if (!voice) return;
        X3DAUDIO_DSP_SETTINGS& dsp = engine.dspSettings;

#if QUENDRA_OLDER_HOST
        const float outsideLevel = single(static_cast<float>(slot.coneOuterVolume) / 127.0f);
#else
        const float outsideLevel = static_cast<float>(slot.coneOuterVolume);
#endif

        X3DAUDIO_CONE cone = {};
        cone.InnerAngle = degreesToRadians(slot.coneInnerAngle);
        cone.OuterAngle = degreesToRadians(slot.coneOuterAngle);
        if (cone.OuterAngle < cone.InnerAngle) cone.OuterAngle = cone.InnerAngle;
        cone.InnerVolume = 1.0f;
        cone.OuterVolume = outsideLevel;
        cone.InnerLPF = 1.0f;
        cone.OuterLPF = outsideLevel;
        cone.InnerReverb = 1.0f;
        cone.OuterReverb = outsideLevel;

        // The reverb send does not fall with distance; only the cone scales it.
        X3DAUDIO_DISTANCE_CURVE_POINT flatPoints[2] = {{0.0f, 1.0f}, {1.0f, 1.0f}};
        X3DAUDIO_DISTANCE_CURVE flatReverb = {flatPoints, 2};

        Vector3 face, up, position, velocity;
        uint32_t placed;
        {
            // The host's timer thread moves positions meanwhile.
            PositionGuard guard;
            face = slot.face;
            up = slot.up;
            position = slot.position;
            velocity = slot.velocity;
            placed = nonFiniteVectors(slot, offsetof(SampleSlot, position));
        }
        const X3DAUDIO_VECTOR velocityPerSecond = perSecond(velocity);
        const float distanceScale = slot.minDistance;
        // Built whole, in field order: filled in field by field after the
        // guard, the record was cleared first with a slow string store.
        const X3DAUDIO_EMITTER emitter = {&cone,   toX3d(face), toX3d(up), toX3d(position), velocityPerSecond,
                                          0.0f,    0.0f,        1,         0.0f,            nullptr,
                                          nullptr, nullptr,     nullptr,   nullptr,         &flatReverb,
                                          distanceScale, 0.0f};
        submix = slot.submixVoice;
        const X3DAUDIO_LISTENER& listener = engine.listener.x3dListener;
        // Everything X3DAudio reads must be finite: a NaN or infinity would
        // come back as a non-finite matrix or filter, and not every X3DAudio
        // tolerates it. The velocity is checked again once scaled, which can
        // overflow; the cone's levels come from an integer and are finite.
        const uint32_t nonFinite = nonFiniteVectors(listener, offsetof(X3DAUDIO_LISTENER, OrientFront)) | placed |
                                   nonFiniteBits(velocityPerSecond) | nonFiniteBit(distanceScale) |
                                   nonFiniteBit(cone.InnerAngle) | nonFiniteBit(cone.OuterAngle);
        calculated = dsp.pMatrixCoefficients && noneNonFinite(nonFinite);
        if (calculated) {
            platform::services().x3dCalculate(engine.x3dHandle, &listener, &emitter, kCalculateFlags, &dsp);
            channels = dsp.DstChannelCount;
            if (channels <= kMaxMatrixChannels)
                for (uint32_t i = 0; i < channels; ++i) matrix[i] = dsp.pMatrixCoefficients[i];
            if (submix) {
                reverbLevel = single(dsp.ReverbLevel * engine.reverbVolume);
                dsp.ReverbLevel = reverbLevel;
            }
            dopplerFactor = dsp.DopplerFactor;
            lpfDirect = dsp.LPFDirectCoefficient;
            lpfReverb = dsp.LPFReverbCoefficient;
        }
        volume = slot.volume;
        playbackRate = slot.playbackRate;
        sampleRate = slot.format.nSamplesPerSec;
        obstruction = slot.obstruction;
        occlusion = slot.occlusion;
    }

    if (calculated) {
        if (channels <= kMaxMatrixChannels && boundMatrix(matrix, channels))
            voice->SetOutputMatrix(engine.masteringVoice, 1, channels, matrix, XAUDIO2_COMMIT_NOW);
        reverbLevel = boundedLevel(reverbLevel);
        if (submix && finite(reverbLevel))
            voice->SetOutputMatrix(submix, 1, 1, &reverbLevel, XAUDIO2_COMMIT_NOW);
        float ratio = 1.0f;
        if (playbackRate != 0 && sampleRate != 0)
            ratio = single(static_cast<float>(playbackRate) / static_cast<float>(sampleRate));
        // A negative or tiny rate plays as slowly as the voice can, a huge one
        // as fast as it was made for.
        const float shifted = bounded(single(ratio * dopplerFactor), XAUDIO2_MIN_FREQ_RATIO, kVoiceMaxFrequencyRatio);
        if (finite(shifted)) voice->SetFrequencyRatio(shifted, XAUDIO2_COMMIT_NOW);
    }

#if QUENDRA_OLDER_HOST
    const float gain = single(static_cast<float>(volume) / 127.0f);
#else
    const float gain = volume;
#endif
    const float level = boundedLevel(single(gain * attenuation(obstruction)));
    if (finite(level)) voice->SetVolume(level, XAUDIO2_COMMIT_NOW);

    if (!calculated) return;
    // Above the maximum the filter is open; below 0, closed.
    const float occlusionFactor = attenuation(occlusion);
    XAUDIO2_FILTER_PARAMETERS direct = {
        LowPassFilter, bounded(filterFrequency(lpfDirect, occlusionFactor), 0.0f, XAUDIO2_MAX_FILTER_FREQUENCY),
        kFilterOneOverQ};
    if (finite(direct.Frequency))
        voice->SetOutputFilterParameters(engine.masteringVoice, &direct, XAUDIO2_COMMIT_NOW);
    if (submix) {
        XAUDIO2_FILTER_PARAMETERS reverb = {
            LowPassFilter, bounded(filterFrequency(lpfReverb, occlusionFactor), 0.0f, XAUDIO2_MAX_FILTER_FREQUENCY),
            kFilterOneOverQ};
        if (finite(reverb.Frequency)) voice->SetOutputFilterParameters(submix, &reverb, XAUDIO2_COMMIT_NOW);
    }
}

void refreshListener() noexcept {
    ListenerObject& listener = gEngine.listener;
    Vector3 face, up, position, velocity;
    {
        PositionGuard guard;
        face = listener.face;
        up = listener.up;
        position = listener.position;
        velocity = listener.velocity;
    }
    {
        HeldIfExists mixing(gEngine.mixLock);
        listener.x3dListener.Position = toX3d(position);
        listener.x3dListener.OrientFront = toX3d(face);
        listener.x3dListener.OrientTop = toX3d(up);
        listener.x3dListener.Velocity = perSecond(velocity);
    }
    SampleSlot* slots = openPool();
    if (!slots) return;
    for (int i = 0; i < kSlotCount; ++i) spatializeSample(slots[i]);
}

}  // namespace quendra
