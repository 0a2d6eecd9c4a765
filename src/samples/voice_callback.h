#pragma once

#include "platform/xaudio2.h"

namespace quendra {

// The one voice callback every source voice is created with. It keeps no data;
// the buffer context it is handed is the slot.
class XAudio2Callback final : public IXAudio2VoiceCallback {
public:
    void QAPI OnVoiceProcessingPassStart(uint32_t bytesRequired) override;
    void QAPI OnVoiceProcessingPassEnd() override;
    void QAPI OnStreamEnd() override;
    void QAPI OnBufferStart(void* bufferContext) override;
    void QAPI OnBufferEnd(void* bufferContext) override;
    void QAPI OnLoopEnd(void* bufferContext) override;
    void QAPI OnVoiceError(void* bufferContext, HRESULT error) override;
};

}  // namespace quendra
