// What the provider tells a player who switched its log on: the log started
// as the settings say, and the lines of start-up, activation and shut-down.
// The log itself is core/log.h; its settings are read in settings/snapshot.h.
#pragma once

#include <cstdint>

#include "core/log.h"
#include "platform/engine_identity.h"
#include "platform/xaudio2.h"
#include "policy/engine_choices.h"
#include "settings/snapshot.h"
#include "spatial/binaural_graph.h"

namespace quendra {

// The provider's file name without its extension: the log's heading and default file.
#if QUENDRA_OLDER_HOST
constexpr char kProviderFile[] = "Quendrah";
#else
constexpr char kProviderFile[] = "Quendra";
#endif

// At start-up the level comes from the variable alone: without it nothing is
// read and the log stays as it is.
void configureLogAtStartUp() noexcept;
// At activation, from the snapshot: starts or stops the log.
void configureLog(const LogChoice& choice) noexcept;

// Activation's lines, each written only when the log is on.
void logSettingsRead(const SettingsSnapshot& settings) noexcept;
// The switches, the engine and each choice with why.
void logEngineChoices(const SettingsSnapshot& settings, const platform::EngineIdentity& engine,
                      const policy::EngineChoices& choices) noexcept;
void logDevice(const WAVEFORMATEXTENSIBLE& output, const char16_t* name, uint32_t engineRate) noexcept;
void logHeadphones(const ChoiceSetting& setting, const policy::Decision& decision, uint32_t deviceChannels,
                   BinauralStart start) noexcept;

}  // namespace quendra
