// Our declarations of the XAudio2 2.7 effect interfaces (XAPO) and their
// records, as the 32-bit Windows ABI lays them out: what an effect of our own
// needs to sit in an engine's effect chain. Natively the same records are
// checked against FAudio's FAPO ones (platform/posix/fapo_effect.cpp).
#pragma once

#include "platform/abi.h"
#include "platform/xaudio2.h"

namespace quendra {

// The 2.7 interface IDs; 2.8 and later use others, which Wine's 2.7 never asks for.
// {A90BC001-E897-E897-55E4-9E4700000000}
constexpr GUID IID_IXAPO = {0xA90BC001, 0xE897, 0xE897, {0x55, 0xE4, 0x9E, 0x47, 0x00, 0x00, 0x00, 0x00}};
// {A90BC001-E897-E897-55E4-9E4700000001}
constexpr GUID IID_IXAPOParameters = {0xA90BC001, 0xE897, 0xE897, {0x55, 0xE4, 0x9E, 0x47, 0x00, 0x00, 0x00, 0x01}};
// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT {00000003-0000-0010-8000-00AA00389B71}
constexpr GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr uint16_t kWaveFormatFloat = 3;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;

namespace hr {
// XAPO_E_FORMAT_UNSUPPORTED: the format asked for is not one the effect runs on.
constexpr HRESULT formatUnsupported = static_cast<HRESULT>(0x88970001u);
}  // namespace hr

constexpr uint32_t XAPO_MIN_CHANNELS = 1;
constexpr uint32_t XAPO_MAX_CHANNELS = 64;
constexpr uint32_t XAPO_MIN_FRAMERATE = 1000;
constexpr uint32_t XAPO_MAX_FRAMERATE = 200000;
constexpr uint32_t XAPO_REGISTRATION_STRING_LENGTH = 256;
constexpr uint32_t XAPO_FLAG_CHANNELS_MUST_MATCH = 0x1;
constexpr uint32_t XAPO_FLAG_FRAMERATE_MUST_MATCH = 0x2;
constexpr uint32_t XAPO_FLAG_BITSPERSAMPLE_MUST_MATCH = 0x4;
constexpr uint32_t XAPO_FLAG_BUFFERCOUNT_MUST_MATCH = 0x8;
constexpr uint32_t XAPO_FLAG_INPLACE_SUPPORTED = 0x10;
constexpr uint32_t XAPO_FLAG_INPLACE_REQUIRED = 0x20;

enum XAPO_BUFFER_FLAGS : uint32_t {
    XAPO_BUFFER_SILENT = 0,
    XAPO_BUFFER_VALID = 1,
};

#pragma pack(push, 1)

struct XAPO_REGISTRATION_PROPERTIES {
    GUID clsid;
    WCHAR FriendlyName[XAPO_REGISTRATION_STRING_LENGTH];
    WCHAR CopyrightInfo[XAPO_REGISTRATION_STRING_LENGTH];
    uint32_t MajorVersion;
    uint32_t MinorVersion;
    uint32_t Flags;
    uint32_t MinInputBufferCount;
    uint32_t MaxInputBufferCount;
    uint32_t MinOutputBufferCount;
    uint32_t MaxOutputBufferCount;
};

struct XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS {
    const WAVEFORMATEX* pFormat;
    uint32_t MaxFrameCount;
};

struct XAPO_PROCESS_BUFFER_PARAMETERS {
    void* pBuffer;
    XAPO_BUFFER_FLAGS BufferFlags;
    uint32_t ValidFrameCount;
};

#pragma pack(pop)

static_assert(sizeof(XAPO_REGISTRATION_PROPERTIES) == 1068, "registration properties");
#if QUENDRA_WIN32
static_assert(sizeof(XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS) == 8, "lock parameters");
static_assert(sizeof(XAPO_PROCESS_BUFFER_PARAMETERS) == 12, "process parameters");
#endif

// IUnknown, then the effect's ten methods in this order (every one __stdcall).
class IXAPO : public IUnknown {
public:
    // The properties in memory of the caller's to free (CoTaskMemFree on Windows).
    virtual HRESULT QAPI GetRegistrationProperties(XAPO_REGISTRATION_PROPERTIES** properties) = 0;
    virtual HRESULT QAPI IsInputFormatSupported(const WAVEFORMATEX* outputFormat,
                                                const WAVEFORMATEX* requestedInputFormat,
                                                WAVEFORMATEX** supportedInputFormat) = 0;
    virtual HRESULT QAPI IsOutputFormatSupported(const WAVEFORMATEX* inputFormat,
                                                 const WAVEFORMATEX* requestedOutputFormat,
                                                 WAVEFORMATEX** supportedOutputFormat) = 0;
    virtual HRESULT QAPI Initialize(const void* data, uint32_t dataByteSize) = 0;
    virtual void QAPI Reset() = 0;
    virtual HRESULT QAPI LockForProcess(uint32_t inputCount,
                                        const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputParameters,
                                        uint32_t outputCount,
                                        const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputParameters) = 0;
    virtual void QAPI UnlockForProcess() = 0;
    virtual void QAPI Process(uint32_t inputCount, const XAPO_PROCESS_BUFFER_PARAMETERS* inputParameters,
                              uint32_t outputCount, XAPO_PROCESS_BUFFER_PARAMETERS* outputParameters,
                              BOOL isEnabled) = 0;
    virtual uint32_t QAPI CalcInputFrames(uint32_t outputFrameCount) = 0;
    virtual uint32_t QAPI CalcOutputFrames(uint32_t inputFrameCount) = 0;

protected:
    ~IXAPO() = default;
};

class IXAPOParameters : public IUnknown {
public:
    virtual void QAPI SetParameters(const void* parameters, uint32_t parameterByteSize) = 0;
    virtual void QAPI GetParameters(void* parameters, uint32_t parameterByteSize) = 0;

protected:
    ~IXAPOParameters() = default;
};

}  // namespace quendra
