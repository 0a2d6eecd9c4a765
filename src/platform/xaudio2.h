// Our declarations of the XAudio2 2.7 engine interfaces and records, laid out
// exactly as the 32-bit Windows ABI has them (every record packed to 1 byte,
// every method __stdcall with `this` first), so that the real COM objects can
// be used directly on Windows and adapters or fakes can stand in elsewhere.
#pragma once

#include "platform/abi.h"

namespace quendra {

// {5A508685-A254-4FBA-9B82-9A24B00306AF}
constexpr GUID CLSID_XAudio2 = {0x5A508685, 0xA254, 0x4FBA, {0x9B, 0x82, 0x9A, 0x24, 0xB0, 0x03, 0x06, 0xAF}};
// {8BCF1F58-9FE7-4583-8AC6-E2ADC465C8BB}
constexpr GUID IID_IXAudio2 = {0x8BCF1F58, 0x9FE7, 0x4583, {0x8A, 0xC6, 0xE2, 0xAD, 0xC4, 0x65, 0xC8, 0xBB}};
// {6A93130E-1D53-41D1-A9CF-E758800BB179}
constexpr GUID CLSID_AudioReverb = {0x6A93130E, 0x1D53, 0x41D1, {0xA9, 0xCF, 0xE7, 0x58, 0x80, 0x0B, 0xB1, 0x79}};

// A method given this operation set takes effect without waiting for CommitChanges(); another
// number holds the change back until that set is committed.
constexpr uint32_t XAUDIO2_COMMIT_NOW = 0;
constexpr uint32_t XAUDIO2_DEFAULT_CHANNELS = 0;
constexpr uint32_t XAUDIO2_DEFAULT_SAMPLERATE = 0;
// All bits set leaves the choice of processor to the engine; it goes to IXAudio2::Initialize().
constexpr uint32_t XAUDIO2_DEFAULT_PROCESSOR = 0xFFFFFFFFu;
// Filters have to be asked for in advance: this flag on a send allows SetOutputFilterParameters()
// for that destination, and XAUDIO2_VOICE_USEFILTER at creation allows SetFilterParameters() on
// the voice.
constexpr uint32_t XAUDIO2_SEND_USEFILTER = 0x80;
constexpr uint32_t XAUDIO2_VOICE_USEFILTER = 0x8;
constexpr uint32_t XAUDIO2_MAX_AUDIO_CHANNELS = 64;
// Lies one above the largest finite count, 254, so a counted loop can never be mistaken for an
// endless one.
constexpr uint32_t XAUDIO2_LOOP_INFINITE = 255;
constexpr uint32_t XAUDIO2_MAX_LOOP_COUNT = 254;
// Goes into XAUDIO2_BUFFER::Flags on the last buffer of a stream and leads to OnStreamEnd() once
// that buffer has played.
constexpr uint32_t XAUDIO2_END_OF_STREAM = 0x40;
// The usual ceiling given to a source voice at creation: twice the speed, or one octave up.
constexpr float XAUDIO2_DEFAULT_FREQ_RATIO = 2.0f;
// The ranges XAudio2 2.7 documents for what a voice is given.
constexpr float XAUDIO2_MIN_FREQ_RATIO = 1.0f / 1024.0f;
// 1024 is 2 to the 10th, so the two limits allow ten octaves up and ten down.
constexpr float XAUDIO2_MAX_FREQ_RATIO = 1024.0f;
constexpr float XAUDIO2_MAX_VOLUME_LEVEL = 16777216.0f;  // 2^24, for volumes and matrix levels
// The filter frequency is not in hertz but 2 * sin(pi * cutoff / sample rate). The limit 1.0 is
// thus a sixth of the sample rate, or 8000 Hz at 48000 Hz.
constexpr float XAUDIO2_MAX_FILTER_FREQUENCY = 1.0f;
constexpr float XAUDIO2_MAX_FILTER_ONEOVERQ = 1.5f;
constexpr uint32_t XAUDIO2_MIN_SAMPLE_RATE = 1000;
constexpr uint32_t XAUDIO2_MAX_SAMPLE_RATE = 200000;
constexpr uint16_t kWaveFormatPcm = 1;

#pragma pack(push, 1)

// For PCM the fields depend on one another: nBlockAlign is nChannels * wBitsPerSample / 8, and
// nAvgBytesPerSec is that times the rate. 16-bit stereo at 44100 Hz gives 4 and 176400.
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

// Format must stay first, so that a pointer to this record also serves as a WAVEFORMATEX pointer.
// Its cbSize counts the bytes after the base record, 40 - 18 = 22 here.
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    uint16_t wValidBitsPerSample;
    uint32_t dwChannelMask;
    GUID SubFormat;
};

// The roles are bits that can be combined; GlobalDefaultDevice is all four of them, 1 + 2 + 4 + 8
// = 15.
enum XAUDIO2_DEVICE_ROLE : uint32_t {
    NotDefaultDevice = 0x0,
    DefaultConsoleDevice = 0x1,
    DefaultMultimediaDevice = 0x2,
    DefaultCommunicationsDevice = 0x4,
    DefaultGameDevice = 0x8,
    GlobalDefaultDevice = 0xF,
};

// Both strings are stored inside the record, so a caller provides the whole 1068 bytes and has no
// string to free.
struct XAUDIO2_DEVICE_DETAILS {
    WCHAR DeviceID[256];
    WCHAR DisplayName[256];
    XAUDIO2_DEVICE_ROLE Role;
    WAVEFORMATEXTENSIBLE OutputFormat;
};

struct XAUDIO2_VOICE_DETAILS {
    uint32_t CreationFlags;
    uint32_t InputChannels;
    uint32_t InputSampleRate;
};

class IXAudio2Voice;

struct XAUDIO2_SEND_DESCRIPTOR {
    uint32_t Flags;
    IXAudio2Voice* pOutputVoice;
};

// A null list and an empty one differ: null selects the default output, the mastering voice, while
// SendCount 0 connects the voice to nothing.
struct XAUDIO2_VOICE_SENDS {
    uint32_t SendCount;
    XAUDIO2_SEND_DESCRIPTOR* pSends;
};

// InitialState says whether the effect starts out enabled; EnableEffect() and DisableEffect()
// change that later, addressing the effect by its index in the chain.
struct XAUDIO2_EFFECT_DESCRIPTOR {
    IUnknown* pEffect;
    BOOL InitialState;
    uint32_t OutputChannels;
};

struct XAUDIO2_EFFECT_CHAIN {
    uint32_t EffectCount;
    XAUDIO2_EFFECT_DESCRIPTOR* pEffectDescriptors;
};

enum XAUDIO2_FILTER_TYPE : uint32_t {
    LowPassFilter = 0,
    BandPassFilter = 1,
    HighPassFilter = 2,
    NotchFilter = 3,
};

// Frequency and OneOverQ have to stay within XAUDIO2_MAX_FILTER_FREQUENCY and
// XAUDIO2_MAX_FILTER_ONEOVERQ above.
struct XAUDIO2_FILTER_PARAMETERS {
    XAUDIO2_FILTER_TYPE Type;
    float Frequency;
    float OneOverQ;
};

// AudioBytes is in bytes, but the play and loop fields are in samples per channel: 4000 bytes of
// 16-bit stereo are 1000 samples. A PlayLength of 0 plays everything. The engine does not copy the
// audio, so pAudioData must stay valid until the buffer has ended; pContext comes back in the
// buffer callbacks.
struct XAUDIO2_BUFFER {
    uint32_t Flags;
    uint32_t AudioBytes;
    const uint8_t* pAudioData;
    uint32_t PlayBegin;
    uint32_t PlayLength;
    uint32_t LoopBegin;
    uint32_t LoopLength;
    uint32_t LoopCount;
    void* pContext;
};

struct XAUDIO2_BUFFER_WMA {
    const uint32_t* pDecodedPacketCumulativeBytes;
    uint32_t PacketCount;
};

// SamplesPlayed needs its 64 bits: at 48000 Hz a 32-bit count would wrap after about 25 hours.
struct XAUDIO2_VOICE_STATE {
    void* pCurrentBufferContext;
    uint32_t BuffersQueued;
    uint64_t SamplesPlayed;
};

// The two cycle counts run from the previous query, so a second reader shortens the interval the
// first one sees.
struct XAUDIO2_PERFORMANCE_DATA {
    uint64_t AudioCyclesSinceLastQuery;
    uint64_t TotalCyclesSinceLastQuery;
    uint32_t MinimumCyclesPerQuantum;
    uint32_t MaximumCyclesPerQuantum;
    uint32_t MemoryUsageInBytes;
    uint32_t CurrentLatencyInSamples;
    uint32_t GlitchesSinceEngineStarted;
    uint32_t ActiveSourceVoiceCount;
    uint32_t TotalSourceVoiceCount;
    uint32_t ActiveSubmixVoiceCount;
    uint32_t ActiveResamplerCount;
    uint32_t ActiveMatrixMixCount;
    uint32_t ActiveXmaSourceVoices;
    uint32_t ActiveXmaStreams;
};

struct XAUDIO2_DEBUG_CONFIGURATION {
    uint32_t TraceMask;
    uint32_t BreakMask;
    BOOL LogThreadID;
    BOOL LogFileline;
    BOOL LogFunctionName;
    BOOL LogTiming;
};

// The native parameters of the XAudio2 2.7 reverb (no DisableLateField).
struct XAUDIO2FX_REVERB_PARAMETERS {
    // Twelve single bytes sit between the first two fields and the floats, which gives 4 + 4 + 12
    // + 8 * 4 = 52 bytes.
    float WetDryMix;
    uint32_t ReflectionsDelay;
    uint8_t ReverbDelay;
    uint8_t RearDelay;
    uint8_t PositionLeft;
    uint8_t PositionRight;
    uint8_t PositionMatrixLeft;
    uint8_t PositionMatrixRight;
    uint8_t EarlyDiffusion;
    uint8_t LateDiffusion;
    uint8_t LowEQGain;
    uint8_t LowEQCutoff;
    uint8_t HighEQGain;
    uint8_t HighEQCutoff;
    float RoomFilterFreq;
    float RoomFilterMain;
    float RoomFilterHF;
    float ReflectionsGain;
    float ReverbGain;
    float DecayTime;
    float Density;
    float RoomSize;
};

// Thirteen 4-byte fields make 52 bytes, the same size as the native record. A byte count therefore
// cannot tell the two apart, and passing one for the other goes unnoticed. The units differ as
// well: the delays here are seconds in floats, there whole milliseconds.
struct XAUDIO2FX_REVERB_I3DL2_PARAMETERS {
    float WetDryMix;
    int32_t Room;
    int32_t RoomHF;
    float RoomRolloffFactor;
    float DecayTime;
    float DecayHFRatio;
    int32_t Reflections;
    float ReflectionsDelay;
    int32_t Reverb;
    float ReverbDelay;
    float Diffusion;
    float Density;
    float HFReference;
};

#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE");
// Two strings of 256 two-byte characters, the 4-byte role and the 40-byte format: 1024 + 4 + 40.
// This fails where WCHAR is not 16 bits wide.
static_assert(sizeof(XAUDIO2_DEVICE_DETAILS) == 1068, "XAUDIO2_DEVICE_DETAILS");
static_assert(sizeof(XAUDIO2_VOICE_DETAILS) == 12, "XAUDIO2_VOICE_DETAILS");
static_assert(sizeof(XAUDIO2_FILTER_PARAMETERS) == 12, "XAUDIO2_FILTER_PARAMETERS");
static_assert(sizeof(XAUDIO2FX_REVERB_PARAMETERS) == 52, "native reverb parameters");
static_assert(sizeof(XAUDIO2FX_REVERB_I3DL2_PARAMETERS) == 52, "I3DL2 reverb parameters");
#if QUENDRA_WIN32
// These records hold pointers, so their sizes are checked only where pointers take 4 bytes; the
// buffer, for one, is nine 4-byte fields, 36 in all.
static_assert(sizeof(XAUDIO2_SEND_DESCRIPTOR) == 8, "send descriptor");
static_assert(sizeof(XAUDIO2_VOICE_SENDS) == 8, "voice sends");
static_assert(sizeof(XAUDIO2_EFFECT_DESCRIPTOR) == 12, "effect descriptor");
static_assert(sizeof(XAUDIO2_EFFECT_CHAIN) == 8, "effect chain");
static_assert(sizeof(XAUDIO2_BUFFER) == 36, "buffer");
static_assert(sizeof(XAUDIO2_VOICE_STATE) == 16, "voice state");
#endif

// The voice callback of 2.7: seven methods, no IUnknown.
class IXAudio2VoiceCallback {
public:
    // The engine makes these calls on its own audio thread, so an implementation must return
    // quickly and must not block, or the sound breaks up.
    virtual void QAPI OnVoiceProcessingPassStart(uint32_t bytesRequired) = 0;
    virtual void QAPI OnVoiceProcessingPassEnd() = 0;
    virtual void QAPI OnStreamEnd() = 0;
    virtual void QAPI OnBufferStart(void* bufferContext) = 0;
    virtual void QAPI OnBufferEnd(void* bufferContext) = 0;
    virtual void QAPI OnLoopEnd(void* bufferContext) = 0;
    virtual void QAPI OnVoiceError(void* bufferContext, HRESULT error) = 0;

protected:
    // Protected and not virtual: a virtual destructor would add entries to the method table and
    // break the layout the engine expects, and outside code cannot delete through this interface.
    ~IXAudio2VoiceCallback() = default;
};

class IXAudio2EngineCallback {
public:
    virtual void QAPI OnProcessingPassStart() = 0;
    virtual void QAPI OnProcessingPassEnd() = 0;
    virtual void QAPI OnCriticalError(HRESULT error) = 0;

protected:
    ~IXAudio2EngineCallback() = default;
};

// Voices have no IUnknown; submix and mastering voices add no method.
class IXAudio2Voice {
public:
    // With no IUnknown in front, this is the first entry of the method table. The order of the
    // declarations is the binary contract: swapping two would still compile, yet calls on a real
    // engine object would reach the wrong method.
    virtual void QAPI GetVoiceDetails(XAUDIO2_VOICE_DETAILS* details) = 0;
    virtual HRESULT QAPI SetOutputVoices(const XAUDIO2_VOICE_SENDS* sendList) = 0;
    virtual HRESULT QAPI SetEffectChain(const XAUDIO2_EFFECT_CHAIN* effectChain) = 0;
    virtual HRESULT QAPI EnableEffect(uint32_t effectIndex, uint32_t operationSet) = 0;
    virtual HRESULT QAPI DisableEffect(uint32_t effectIndex, uint32_t operationSet) = 0;
    virtual void QAPI GetEffectState(uint32_t effectIndex, BOOL* enabled) = 0;
    // The effect gets the bytes untyped, so parametersByteSize has to match the record it expects,
    // for example 52 for the native reverb.
    virtual HRESULT QAPI SetEffectParameters(uint32_t effectIndex, const void* parameters,
                                             uint32_t parametersByteSize, uint32_t operationSet) = 0;
    virtual HRESULT QAPI GetEffectParameters(uint32_t effectIndex, void* parameters,
                                             uint32_t parametersByteSize) = 0;
    virtual HRESULT QAPI SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS* parameters,
                                             uint32_t operationSet) = 0;
    virtual void QAPI GetFilterParameters(XAUDIO2_FILTER_PARAMETERS* parameters) = 0;
    virtual HRESULT QAPI SetOutputFilterParameters(IXAudio2Voice* destination,
                                                   const XAUDIO2_FILTER_PARAMETERS* parameters,
                                                   uint32_t operationSet) = 0;
    virtual void QAPI GetOutputFilterParameters(IXAudio2Voice* destination,
                                                XAUDIO2_FILTER_PARAMETERS* parameters) = 0;
    virtual HRESULT QAPI SetVolume(float volume, uint32_t operationSet) = 0;
    virtual void QAPI GetVolume(float* volume) = 0;
    virtual HRESULT QAPI SetChannelVolumes(uint32_t channels, const float* volumes,
                                           uint32_t operationSet) = 0;
    virtual void QAPI GetChannelVolumes(uint32_t channels, float* volumes) = 0;
    // The level from source channel S to destination channel D is at levelMatrix[sourceChannels *
    // D + S]. With 2 source channels, channel 1 into destination channel 2 is element 5. The array
    // holds sourceChannels * destinationChannels floats.
    virtual HRESULT QAPI SetOutputMatrix(IXAudio2Voice* destination, uint32_t sourceChannels,
                                         uint32_t destinationChannels, const float* levelMatrix,
                                         uint32_t operationSet) = 0;
    virtual void QAPI GetOutputMatrix(IXAudio2Voice* destination, uint32_t sourceChannels,
                                      uint32_t destinationChannels, float* levelMatrix) = 0;
    // Stands in for Release(), as voices are not reference counted. It waits for the audio thread,
    // so it must not be called from a callback, and voices that send to this one have to go or be
    // redirected first.
    virtual void QAPI DestroyVoice() = 0;

protected:
    ~IXAudio2Voice() = default;
};

class IXAudio2SubmixVoice : public IXAudio2Voice {
protected:
    ~IXAudio2SubmixVoice() = default;
};

class IXAudio2MasteringVoice : public IXAudio2Voice {
protected:
    ~IXAudio2MasteringVoice() = default;
};

// Its own methods follow the 19 inherited ones, so Start() is the twentieth entry of the table.
class IXAudio2SourceVoice : public IXAudio2Voice {
public:
    virtual HRESULT QAPI Start(uint32_t flags, uint32_t operationSet) = 0;
    virtual HRESULT QAPI Stop(uint32_t flags, uint32_t operationSet) = 0;
    // Queues the buffer behind those already submitted. The record itself may be reused after the
    // call, unlike the audio it points to; bufferWma is null for PCM.
    virtual HRESULT QAPI SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer,
                                            const XAUDIO2_BUFFER_WMA* bufferWma) = 0;
    virtual HRESULT QAPI FlushSourceBuffers() = 0;
    virtual HRESULT QAPI Discontinuity() = 0;
    virtual HRESULT QAPI ExitLoop(uint32_t operationSet) = 0;
    virtual void QAPI GetState(XAUDIO2_VOICE_STATE* state) = 0;
    virtual HRESULT QAPI SetFrequencyRatio(float ratio, uint32_t operationSet) = 0;
    virtual void QAPI GetFrequencyRatio(float* ratio) = 0;
    // Works only while no buffers are queued on the voice.
    virtual HRESULT QAPI SetSourceSampleRate(uint32_t newSourceSampleRate) = 0;

protected:
    ~IXAudio2SourceVoice() = default;
};

// IUnknown's three methods come first in the table, which makes GetDeviceCount() the fourth entry.
// Unlike voices, the engine is reference counted.
class IXAudio2 : public IUnknown {
public:
    virtual HRESULT QAPI GetDeviceCount(uint32_t* count) = 0;
    virtual HRESULT QAPI GetDeviceDetails(uint32_t index, XAUDIO2_DEVICE_DETAILS* details) = 0;
    // An engine created through COM must be initialized with this before it can make voices.
    virtual HRESULT QAPI Initialize(uint32_t flags, uint32_t processor) = 0;
    virtual HRESULT QAPI RegisterForCallbacks(IXAudio2EngineCallback* callback) = 0;
    virtual void QAPI UnregisterForCallbacks(IXAudio2EngineCallback* callback) = 0;
    // maxFrequencyRatio is fixed here for the life of the voice and limits what
    // SetFrequencyRatio() can reach. With a null sendList a mastering voice must already exist to
    // receive the output.
    virtual HRESULT QAPI CreateSourceVoice(IXAudio2SourceVoice** sourceVoice,
                                           const WAVEFORMATEX* sourceFormat, uint32_t flags,
                                           float maxFrequencyRatio,
                                           IXAudio2VoiceCallback* callback,
                                           const XAUDIO2_VOICE_SENDS* sendList,
                                           const XAUDIO2_EFFECT_CHAIN* effectChain) = 0;
    virtual HRESULT QAPI CreateSubmixVoice(IXAudio2SubmixVoice** submixVoice,
                                           uint32_t inputChannels, uint32_t inputSampleRate,
                                           uint32_t flags, uint32_t processingStage,
                                           const XAUDIO2_VOICE_SENDS* sendList,
                                           const XAUDIO2_EFFECT_CHAIN* effectChain) = 0;
    virtual HRESULT QAPI CreateMasteringVoice(IXAudio2MasteringVoice** masteringVoice,
                                              uint32_t inputChannels, uint32_t inputSampleRate,
                                              uint32_t flags, uint32_t deviceIndex,
                                              const XAUDIO2_EFFECT_CHAIN* effectChain) = 0;
    virtual HRESULT QAPI StartEngine() = 0;
    virtual void QAPI StopEngine() = 0;
    // Applies together the changes held back under this number. Here 0 means every pending set,
    // whereas in the voice methods it means at once.
    virtual HRESULT QAPI CommitChanges(uint32_t operationSet) = 0;
    virtual void QAPI GetPerformanceData(XAUDIO2_PERFORMANCE_DATA* data) = 0;
    virtual void QAPI SetDebugConfiguration(const XAUDIO2_DEBUG_CONFIGURATION* configuration,
                                            void* reserved) = 0;

protected:
    ~IXAudio2() = default;
};

}  // namespace quendra
