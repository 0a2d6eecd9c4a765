// The engine's own objects, step by step as activation builds them: the
// engine made and identified, kept as the choices say, its device described
// and opened; and released again.
#pragma once

#include <cstdint>

#include "core/state.h"
#include "platform/engine_identity.h"
#include "policy/engine_choices.h"

namespace quendra {

// Why a step failed, with the engine's result where it gave one; none when it did not.
struct StepFailure {
    const char* reason = nullptr;
    HRESULT result = hr::ok;
    explicit operator bool() const noexcept { return reason != nullptr; }
};

// A new XAudio2 engine, created and initialised; null, with why in the log, when there is none.
[[nodiscard]] IXAudio2* makeEngine() noexcept;
// What the services find out about it.
[[nodiscard]] platform::EngineIdentity engineIdentityOf(IXAudio2* engine) noexcept;
// Takes over `engine` as gEngine.xaudio2: wrapped where its filtered sends
// are corrected, else the engine itself, which then gets exactly the calls of
// an engine that is right. False, with the engine released and why in the
// log, when memory is short for the wrapper.
[[nodiscard]] bool keepEngine(IXAudio2* engine, const policy::EngineChoices& choices) noexcept;
// The first device into gEngine.deviceDetails, and the rate the engine mixes at.
[[nodiscard]] StepFailure describeDevice(uint32_t& engineRate) noexcept;
[[nodiscard]] StepFailure openMasteringVoice(uint32_t engineRate) noexcept;
// The mastering voice, then the engine and the choices it was built with.
void releaseEngineObjects() noexcept;

}  // namespace quendra
