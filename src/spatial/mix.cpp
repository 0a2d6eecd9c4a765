#include "spatial/mix.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/floats.h"
#include "core/locks.h"
#include "core/log.h"
#include "core/voice_changes.h"
#include "core/voices.h"
#include "dsp/listener_frame.h"
#include "dsp/low_pass.h"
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
// With headphones the binaural effect runs the direct path's filter in the
// send's place, within the same bounds.
static_assert(dsp::kLowPassHighestFrequency == XAUDIO2_MAX_FILTER_FREQUENCY &&
                  dsp::kLowPassHighestOneOverQ == XAUDIO2_MAX_FILTER_ONEOVERQ,
              "the binaural low-pass takes the engine's ranges");

inline X3DAUDIO_VECTOR toX3d(const Vector3& v) noexcept { return {v.x, v.y, v.z}; }
inline dsp::Vector3 toDsp(const X3DAUDIO_VECTOR& v) noexcept { return {v.x, v.y, v.z}; }
// The host gives velocities per millisecond, X3DAudio takes them per second.
inline X3DAUDIO_VECTOR perSecond(const Vector3& v) noexcept {
    return {single(v.x * 1000.0f), single(v.y * 1000.0f), single(v.z * 1000.0f)};
}

using quendra::isFinite;
inline bool isFinite(const X3DAUDIO_VECTOR& v) noexcept {
    return isFinite(v.x) && isFinite(v.y) && isFinite(v.z);
}
inline bool isFinite(const Vector3& v) noexcept { return isFinite(toX3d(v)); }

inline float degreesToRadians(float degrees) noexcept { return single(single(degrees / 180.0f) * kPi); }

// A value above 1 (or NaN) leaves the signal as it is.
inline float attenuation(float amount) noexcept { return amount <= 1.0f ? single(1.0f - amount) : 1.0f; }

// The sine of the filter angle, kept per slot and send: the angle is nearly
// always the one of the last mix (0.75 beyond the minimum distance), and the
// double sine is most of a mix's own cost. Keyed by the angle's bits, so the
// result is the one computed. Read and written under the mix lock.
struct SineOf {
    uint32_t angleBits = 0;
    float sine = 0.0f;  // sin(0), so a zeroed entry is right
};
SineOf gSines[kSlotCount][2];

inline float sineOf(float angle, SineOf* kept) noexcept {
    uint32_t bits;
    std::memcpy(&bits, &angle, sizeof bits);
    if (kept && kept->angleBits == bits) return kept->sine;
    const float sine = single(static_cast<float>(std::sin(static_cast<double>(angle))));
    if (kept) *kept = {bits, sine};
    return sine;
}

inline float filterFrequency(float coefficient, float occlusionFactor, SineOf* kept) noexcept {
    const float angle = single(kPiOverSix * coefficient);
    return single(single(2.0f * sineOf(angle, kept)) * occlusionFactor);
}

// A finite value into [low, high]. The engine documents these ranges, and
// FAudio (so Wine's engine) takes what lies outside them: a filter frequency
// above its maximum makes the filter unstable, and the NaN it ends in stays
// in the mix for good. A value that is not finite is left as it is; its call
// is left out.
// Either is counted for the log.
constexpr char kMixName[] = "a mix";
inline float bounded(float value, float low, float high, Incident kind) noexcept {
    if (!isFinite(value)) return value;
    if (value < low || value > high) noteIncident(kind, kMixName);
    return value < low ? low : value > high ? high : value;
}
inline float boundedLevel(float level) noexcept {
    return bounded(level, -XAUDIO2_MAX_VOLUME_LEVEL, XAUDIO2_MAX_VOLUME_LEVEL, Incident::LevelOutOfRange);
}
inline bool finiteOrNoted(float value) noexcept {
    if (isFinite(value)) return true;
    noteIncident(Incident::NotFinite, kMixName);
    return false;
}

// False when a coefficient is not finite: the whole matrix is left out then.
bool boundMatrix(float* matrix, uint32_t count) noexcept {
    for (uint32_t i = 0; i < count; ++i) {
        if (!finiteOrNoted(matrix[i])) return false;
        matrix[i] = boundedLevel(matrix[i]);
    }
    return true;
}

// The cone's outer levels in the host's scale.
inline float outsideLevelOf(const SampleSlot& slot) noexcept {
#if QUENDRA_OLDER_HOST
    return single(static_cast<float>(slot.coneOuterVolume) / 127.0f);
#else
    return static_cast<float>(slot.coneOuterVolume);
#endif
}

inline float gainOf(SampleVolume volume) noexcept {
#if QUENDRA_OLDER_HOST
    return single(static_cast<float>(volume) / 127.0f);
#else
    return volume;
#endif
}

X3DAUDIO_CONE coneOf(const SampleSlot& slot) noexcept {
    const float outsideLevel = outsideLevelOf(slot);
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
    return cone;
}

// Where a slot or the listener is, copied under the position guard: the
// host's timer thread moves positions meanwhile.
struct Placement {
    Vector3 face, up, position, velocity;
};

template <typename Record>
Placement placementOf(const Record& record) noexcept {
    PositionGuard guard;
    return {record.face, record.up, record.position, record.velocity};
}

// What a mix hands to the voice, taken from the slot and X3DAudio's results
// under the mix lock: the voice calls come after it, since the engine's
// thread may want it while it notifies. Each mix has its own, on its stack:
// X3DAudio writes the matrix straight into it.
struct VoiceSettings {
    bool calculated = false;
    uint32_t channels = 0;
    float matrix[kMaxMatrixChannels];
    // With headphones: the way to the emitter in the listener's frame.
    dsp::BinauralParameters direction = {0.0f, 0.0f, 0.0f, dsp::kCentred};
    float reverbLevel = 0.0f;
    float dopplerFactor = 1.0f;
    float directFrequency = 0.0f;
    float reverbFrequency = 0.0f;
    SampleVolume volume = {};
    int32_t playbackRate = 0;
    uint32_t sampleRate = 0;
    float obstruction = 0.0f;
};

// Under the mix lock: X3DAudio on the slot and the listener, its results
// into `out`. Everything X3DAudio reads must be finite: a NaN or infinity
// would come back as a non-finite matrix or filter, and not every X3DAudio
// tolerates it. The velocity is checked again once scaled, which can
// overflow; the cone's levels come from an integer and are finite.
void calculate(EngineState& engine, const SampleSlot& slot, bool binaural, VoiceSettings& out) noexcept {
    const uint32_t channels = engine.deviceDetails.OutputFormat.Format.nChannels;
    const bool engineReady = channels != 0 && channels <= kMaxMatrixChannels;
    X3DAUDIO_CONE cone = coneOf(slot);
    // The reverb send does not fall with distance; only the cone scales it.
    X3DAUDIO_DISTANCE_CURVE_POINT flatPoints[2] = {{0.0f, 1.0f}, {1.0f, 1.0f}};
    X3DAUDIO_DISTANCE_CURVE flatReverb = {flatPoints, 2};
    const Placement placed = placementOf(slot);
    const X3DAUDIO_VECTOR velocityPerSecond = perSecond(placed.velocity);
    const float distanceScale = slot.minDistance;
    const X3DAUDIO_LISTENER& listener = engine.listener.x3dListener;

    out.calculated = engineReady && isFinite(listener.OrientFront) && isFinite(listener.OrientTop) &&
                     isFinite(listener.Position) && isFinite(listener.Velocity) && isFinite(placed.position) &&
                     isFinite(placed.face) && isFinite(placed.up) && isFinite(placed.velocity) &&
                     isFinite(velocityPerSecond) && isFinite(distanceScale) && isFinite(cone.InnerAngle) &&
                     isFinite(cone.OuterAngle);
    if (!out.calculated) {
        if (engineReady) noteIncident(Incident::NotFinite, kMixName);
        return;
    }

    X3DAUDIO_EMITTER emitter = {};
    emitter.pCone = &cone;
    emitter.OrientFront = toX3d(placed.face);
    emitter.OrientTop = toX3d(placed.up);
    emitter.Position = toX3d(placed.position);
    emitter.Velocity = velocityPerSecond;
    emitter.ChannelCount = 1;
    emitter.pReverbCurve = &flatReverb;
    emitter.CurveDistanceScaler = distanceScale;
    X3DAUDIO_DSP_SETTINGS dsp = {};
    dsp.pMatrixCoefficients = out.matrix;
    dsp.SrcChannelCount = 1;
    dsp.DstChannelCount = channels;
    platform::services().x3dCalculate(engine.x3dHandle, &listener, &emitter, kCalculateFlags, &dsp);

    out.channels = channels;
    if (binaural)
        out.direction = dsp::binauralDirection(toDsp(listener.OrientFront), toDsp(listener.OrientTop),
                                               toDsp(listener.Position), toDsp(emitter.Position));
    if (slot.submixVoice) out.reverbLevel = single(dsp.ReverbLevel * engine.reverbVolume);
    out.dopplerFactor = dsp.DopplerFactor;
    const float occlusionFactor = attenuation(slot.occlusion);
    const int index = slotIndex(slot);
    out.directFrequency =
        filterFrequency(dsp.LPFDirectCoefficient, occlusionFactor, index >= 0 ? &gSines[index][0] : nullptr);
    out.reverbFrequency =
        filterFrequency(dsp.LPFReverbCoefficient, occlusionFactor, index >= 0 ? &gSines[index][1] : nullptr);
}

// Under the mix lock.
void readSettings(EngineState& engine, const SampleSlot& slot, bool binaural, VoiceSettings& out) noexcept {
    calculate(engine, slot, binaural, out);
    out.volume = slot.volume;
    out.playbackRate = slot.playbackRate;
    out.sampleRate = slot.format.nSamplesPerSec;
    out.obstruction = slot.obstruction;
}

// The speaker pan's loudness, its power sum, for the one channel a binaural
// submix takes: the measured head, diffuse-field equalised, gives both ears
// together that power on average.
float powerSum(const float* matrix, uint32_t count) noexcept {
    double sum = 0.0;
    for (uint32_t i = 0; i < count; ++i) sum += static_cast<double>(matrix[i]) * matrix[i];
    return static_cast<float>(std::sqrt(sum));
}

// The direct path: the speaker pan to the mastering voice, or with
// headphones its power sum to the slot's binaural submix.
void applyMatrixAndPitch(IXAudio2SourceVoice* voice, IXAudio2Voice* mastering, IXAudio2SubmixVoice* binaural,
                         IXAudio2SubmixVoice* submix, VoiceSettings& s, VoiceChanges& changes) noexcept {
    if (boundMatrix(s.matrix, s.channels)) {
        if (binaural) {
            const float gain = boundedLevel(powerSum(s.matrix, s.channels));
            voice->SetOutputMatrix(binaural, 1, 1, &gain, changes.set());
        } else {
            voice->SetOutputMatrix(mastering, 1, s.channels, s.matrix, changes.set());
        }
    }
    const float reverbLevel = boundedLevel(s.reverbLevel);
    if (submix && finiteOrNoted(reverbLevel)) voice->SetOutputMatrix(submix, 1, 1, &reverbLevel, changes.set());
    float ratio = 1.0f;
    if (s.playbackRate != 0 && s.sampleRate != 0)
        ratio = single(static_cast<float>(s.playbackRate) / static_cast<float>(s.sampleRate));
    // A negative or tiny rate plays as slowly as the voice can, a huge one
    // as fast as it was made for.
    const float shifted = bounded(single(ratio * s.dopplerFactor), XAUDIO2_MIN_FREQ_RATIO, kVoiceMaxFrequencyRatio,
                                  Incident::PitchOutOfRange);
    if (finiteOrNoted(shifted)) voice->SetFrequencyRatio(shifted, changes.set());
}

void applyVolume(IXAudio2SourceVoice* voice, const VoiceSettings& s, VoiceChanges& changes) noexcept {
    const float level = boundedLevel(single(gainOf(s.volume) * attenuation(s.obstruction)));
    if (finiteOrNoted(level)) voice->SetVolume(level, changes.set());
}

// Above the maximum the filter is open; below 0, closed.
inline float boundedFrequency(float frequency) noexcept {
    return bounded(frequency, 0.0f, XAUDIO2_MAX_FILTER_FREQUENCY, Incident::FilterOutOfRange);
}

void applyFilter(IXAudio2SourceVoice* voice, IXAudio2Voice* destination, float frequency,
                 VoiceChanges& changes) noexcept {
    const XAUDIO2_FILTER_PARAMETERS filter = {LowPassFilter, boundedFrequency(frequency), kFilterOneOverQ};
    if (finiteOrNoted(filter.Frequency)) voice->SetOutputFilterParameters(destination, &filter, changes.set());
}

// With headphones the direct path's filter goes to the binaural effect with
// the direction, where the send's would have run, and the send carries none:
// the engine's send filter is a sample-by-sample loop, the dearest part of
// its mix, and the effect runs the same filter a block at a time. A frequency
// that is not finite keeps the filter as it was, as its call is left out
// without headphones.
void applyDirection(IXAudio2SubmixVoice* binaural, VoiceSettings& s, VoiceChanges& changes) noexcept {
    dsp::BinauralParameters& record = s.direction;
    record.flags |= dsp::kLowPass;
    const float frequency = boundedFrequency(s.directFrequency);
    if (finiteOrNoted(frequency)) {
        record.frequency = frequency;
        record.oneOverQ = kFilterOneOverQ;
    } else {
        record.flags |= dsp::kKeepLowPass;
    }
    binaural->SetEffectParameters(0, &record, sizeof record, changes.set());
}

}  // namespace

// A value that is not finite never reaches a voice: that one call is left out
// and the voice keeps its last good setting. One NaN coefficient would
// otherwise poison the mastering voice's whole mix. A finite value is
// brought into the range the engine documents.
void spatializeSample(SampleSlot& slot, VoiceChanges& changes) noexcept {
    EngineState& engine = gEngine;
    VoiceUse use;
    IXAudio2SourceVoice* voice = nullptr;
    IXAudio2SubmixVoice* submix = nullptr;
    IXAudio2SubmixVoice* binaural = nullptr;
    VoiceSettings settings;
    {
        HeldIfExists mixing(engine.mixLock);
        voice = use.claim(slot);
        if (!voice) return;
        submix = slot.submixVoice;
        binaural = slot.binauralSend;
        readSettings(engine, slot, binaural != nullptr, settings);
    }
    if (settings.calculated) applyMatrixAndPitch(voice, engine.masteringVoice, binaural, submix, settings, changes);
    applyVolume(voice, settings, changes);
    if (!settings.calculated) return;
    if (!binaural) applyFilter(voice, engine.masteringVoice, settings.directFrequency, changes);
    if (submix) applyFilter(voice, submix, settings.reverbFrequency, changes);
    // The submix goes at deactivation only, after every voice sending to it.
    if (binaural) applyDirection(binaural, settings, changes);
}

void spatializeSample(SampleSlot& slot) noexcept {
    VoiceChanges changes;
    spatializeSample(slot, changes);
}

void refreshListener() noexcept {
    ListenerObject& listener = gEngine.listener;
    const Placement placed = placementOf(listener);
    {
        HeldIfExists mixing(gEngine.mixLock);
        listener.x3dListener.Position = toX3d(placed.position);
        listener.x3dListener.OrientFront = toX3d(placed.face);
        listener.x3dListener.OrientTop = toX3d(placed.up);
        listener.x3dListener.Velocity = perSecond(placed.velocity);
    }
    SampleSlot* slots = openPool();
    if (!slots) return;
    // All 64 in one set: a listener change is heard in one pass.
    VoiceChanges changes;
    for (int i = 0; i < kSlotCount; ++i) spatializeSample(slots[i], changes);
}

}  // namespace quendra
