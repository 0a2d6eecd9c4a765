// The voice changes of one host call. Where activation chose operation sets
// (policy/engine_choices.h: the engine defers them and the filtered-send
// layer keeps their calls), each call made with set() is queued in one
// set of this host call's own and the set is committed once, when this goes:
// every change lands in the same engine pass, and the caller never waits for
// a pass in progress. Elsewhere set() is XAUDIO2_COMMIT_NOW and nothing is
// committed: the calls are exactly those of an engine without sets.
//
// Changes that must apply before what follows them apply at once on every
// engine (When::AtOnce): a start's mix, which must reach the voice before it
// runs, and whatever the engine's own thread does inside a notification.
#pragma once

#include <cstdint>

#include "platform/xaudio2.h"

namespace quendra {

class VoiceChanges {
public:
    enum class When { WithTheCall, AtOnce };
    explicit VoiceChanges(When when = When::WithTheCall) noexcept;
    ~VoiceChanges();
    VoiceChanges(const VoiceChanges&) = delete;
    VoiceChanges& operator=(const VoiceChanges&) = delete;

    // The operation set to hand the next voice call.
    [[nodiscard]] uint32_t set() noexcept;

private:
    bool deferred_;
    uint32_t id_ = XAUDIO2_COMMIT_NOW;
    IXAudio2* engine_ = nullptr;
};

}  // namespace quendra
