// Our declarations of the X3DAudio 1.7 records, packed as the library has them.
#pragma once

#include "platform/abi.h"

namespace quendra {

// Each flag is a bit of its own, so requests combine with OR: matrix and Doppler together are
// 0x21.
constexpr uint32_t X3DAUDIO_CALCULATE_MATRIX = 0x00000001;
constexpr uint32_t X3DAUDIO_CALCULATE_DELAY = 0x00000002;
constexpr uint32_t X3DAUDIO_CALCULATE_LPF_DIRECT = 0x00000004;
constexpr uint32_t X3DAUDIO_CALCULATE_LPF_REVERB = 0x00000008;
constexpr uint32_t X3DAUDIO_CALCULATE_REVERB = 0x00000010;
constexpr uint32_t X3DAUDIO_CALCULATE_DOPPLER = 0x00000020;
constexpr uint32_t X3DAUDIO_CALCULATE_EMITTER_ANGLE = 0x00000040;
constexpr uint32_t X3DAUDIO_CALCULATE_ZEROCENTER = 0x00010000;
constexpr uint32_t X3DAUDIO_CALCULATE_REDIRECT_TO_LFE = 0x00020000;

constexpr uint32_t X3DAUDIO_HANDLE_BYTESIZE = 20;

#pragma pack(push, 1)

struct X3DAUDIO_VECTOR {
    float x;
    float y;
    float z;
};

struct X3DAUDIO_DISTANCE_CURVE_POINT {
    float Distance;
    float DSPSetting;
};

// PointCount is the number of elements at pPoints, not of bytes; one point takes 8 bytes.
struct X3DAUDIO_DISTANCE_CURVE {
    X3DAUDIO_DISTANCE_CURVE_POINT* pPoints;
    uint32_t PointCount;
};

struct X3DAUDIO_CONE {
    float InnerAngle;
    float OuterAngle;
    float InnerVolume;
    float OuterVolume;
    float InnerLPF;
    float OuterLPF;
    float InnerReverb;
    float OuterReverb;
};

struct X3DAUDIO_LISTENER {
    X3DAUDIO_VECTOR OrientFront;
    X3DAUDIO_VECTOR OrientTop;
    X3DAUDIO_VECTOR Position;
    X3DAUDIO_VECTOR Velocity;
    X3DAUDIO_CONE* pCone;
};

// The field order is part of the binary layout: here pCone comes first, while in the listener it
// comes last. The count and the pointers must agree, as ChannelCount says how many azimuths
// pChannelAzimuths holds.
struct X3DAUDIO_EMITTER {
    X3DAUDIO_CONE* pCone;
    X3DAUDIO_VECTOR OrientFront;
    X3DAUDIO_VECTOR OrientTop;
    X3DAUDIO_VECTOR Position;
    X3DAUDIO_VECTOR Velocity;
    float InnerRadius;
    float InnerRadiusAngle;
    uint32_t ChannelCount;
    float ChannelRadius;
    float* pChannelAzimuths;
    X3DAUDIO_DISTANCE_CURVE* pVolumeCurve;
    X3DAUDIO_DISTANCE_CURVE* pLFECurve;
    X3DAUDIO_DISTANCE_CURVE* pLPFDirectCurve;
    X3DAUDIO_DISTANCE_CURVE* pLPFReverbCurve;
    X3DAUDIO_DISTANCE_CURVE* pReverbCurve;
    float CurveDistanceScaler;
    float DopplerScaler;
};

// Both input and output: the caller sets the channel counts and supplies the arrays, and the
// calculation fills them along with the floats the flags ask for. The matrix needs SrcChannelCount
// times DstChannelCount floats, so 1 source into 6 speakers takes 6.
struct X3DAUDIO_DSP_SETTINGS {
    float* pMatrixCoefficients;
    float* pDelayTimes;
    uint32_t SrcChannelCount;
    uint32_t DstChannelCount;
    float LPFDirectCoefficient;
    float LPFReverbCoefficient;
    float ReverbLevel;
    float DopplerFactor;
    float EmitterToListenerAngle;
    float EmitterToListenerDistance;
    float EmitterVelocityComponent;
    float ListenerVelocityComponent;
};

// Opaque bytes that x3dInitialize() fills and x3dCalculate() reads; they must be initialized
// before the first calculation.
struct X3DAUDIO_HANDLE {
    uint8_t bytes[X3DAUDIO_HANDLE_BYTESIZE];
};

#pragma pack(pop)

static_assert(sizeof(X3DAUDIO_CONE) == 32, "cone");
static_assert(sizeof(X3DAUDIO_HANDLE) == 20, "handle");
#if QUENDRA_WIN32
// These sizes hold only with 4-byte pointers, hence the condition: four vectors of 12 bytes and
// one pointer make 52.
static_assert(sizeof(X3DAUDIO_LISTENER) == 52, "listener");
static_assert(sizeof(X3DAUDIO_EMITTER) == 100, "emitter");
static_assert(sizeof(X3DAUDIO_DSP_SETTINGS) == 48, "DSP settings");
#endif

}  // namespace quendra
