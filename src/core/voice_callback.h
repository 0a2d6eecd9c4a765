#pragma once

#include "platform/xaudio2.h"

namespace quendra {

// The one voice callback every source voice is created with. It keeps no data;
// the buffer context it is handed is the slot.
class XAudio2Callback final : public IXAudio2VoiceCallback {
public:
    void QAPI OnVoiceProcessingPassStart(uint32_t bytesRequired) noexcept override;
    void QAPI OnVoiceProcessingPassEnd() noexcept override;
    void QAPI OnStreamEnd() noexcept override;
    void QAPI OnBufferStart(void* bufferContext) noexcept override;
    void QAPI OnBufferEnd(void* bufferContext) noexcept override;
    void QAPI OnLoopEnd(void* bufferContext) noexcept override;
    void QAPI OnVoiceError(void* bufferContext, HRESULT error) noexcept override;
};

}  // namespace quendra
