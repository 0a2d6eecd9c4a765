#include "samples/playback.h"

#include "engine/state.h"
#include "provider/entries.h"

// Placeholder handlers until this subsystem lands: each answers as for a
// handle that is no sample.
namespace quendra {

int32_t QAPI M3D_set_3D_sample_data(ObjectHandle /*sample*/, const SampleDataInfo* /*info*/) noexcept {
    return {};
}

void QAPI M3D_start_3D_sample(ObjectHandle /*sample*/) noexcept {
}

void QAPI M3D_stop_3D_sample(ObjectHandle /*sample*/) noexcept {
}

void QAPI M3D_resume_3D_sample(ObjectHandle /*sample*/) noexcept {
}

EosCallback QAPI M3D_set_3D_EOS(HostValue /*client*/, ObjectHandle /*sample*/, EosCallback /*callback*/) noexcept {
    return {};
}

void retireSourceVoice(IXAudio2SourceVoice* voice) noexcept {
    if (voice) voice->DestroyVoice();
}

void QAPI XAudio2Callback::OnVoiceProcessingPassStart(uint32_t) {}
void QAPI XAudio2Callback::OnVoiceProcessingPassEnd() {}
void QAPI XAudio2Callback::OnStreamEnd() {}
void QAPI XAudio2Callback::OnBufferStart(void*) {}
void QAPI XAudio2Callback::OnBufferEnd(void*) {}
void QAPI XAudio2Callback::OnLoopEnd(void*) {}
void QAPI XAudio2Callback::OnVoiceError(void*, HRESULT) {}

}  // namespace quendra
