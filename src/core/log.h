// The provider's log, for players: off unless a player switches it on
// (provider/logging.cpp reads the level and the file). Lines are formatted
// and written on host threads only. The mix and the end-of-buffer paths, and
// whatever the host's callback calls from there, only bump counters
// (noteIncident): nothing there allocates, formats or waits. What they noted
// is written by the next host thread that enters, and summed up at
// deactivation and shut-down. docs/log.md says what each level writes.
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace quendra {

enum class LogLevel : int { None, Error, Warning, Info, Trace };

// True when lines of `level` are written: one atomic load, on any thread.
[[nodiscard]] bool logs(LogLevel level) noexcept;

// Switches the log to `level`, its lines to the file `path` (null: the
// debugger's output). An output already open for the same path stays open;
// another path opens its own (platform::LogOutput::open: a file that is not
// a log of ours is never replaced). An output opened anew gets `heading`
// (which begins "Quendra" and ends ": log opened"; a bare one when null) as
// its first line, at every level, and then, when another process had the
// file, a line that names the one written instead. True when the output was
// opened anew; false as well when it cannot be opened, with the reason in
// `refusal`, and the log is off then: no call ever fails for it. An empty
// file at `path` is taken unless it is `settingsFile`.
bool startLog(LogLevel level, const char* path, const char* heading = nullptr,
              platform::files::LogRefusal* refusal = nullptr, const char* settingsFile = nullptr) noexcept;
// Closes the output; the log is off.
void stopLog() noexcept;
// Tells a player who has no log why, formatted as printf does: one line to
// the debugger's output (natively the standard error). For host threads.
void tellWithoutLog(const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// One line at `level`, formatted as printf does, cut at 1000 bytes. For host
// threads outside the mix, holding no provider lock: on the engine's thread
// the line is left out.
void logLine(LogLevel level, const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;


// What a caller did that the provider refused or changed, and what happened
// on the engine's thread that a host thread must tell.
enum class Incident : int {
    NullHandle,
    UnknownHandle,
    ReleasedHandle,
    NoDataDescription,
    DataFormat,
    DataChannels,
    DataRate,
    DataPlayers,
    VoiceRefused,
    Offset,
    LevelOutOfRange,
    PitchOutOfRange,
    FilterOutOfRange,
    NotFinite,
    EngineEndedInCallback,
    ActivationInCallback,
    BinauralRefused,
    Count
};

// Counts one incident; the first since the last summary keeps `entry` (a
// name with static storage) and two details. Lock-free and allocation-free,
// for any thread.
void noteIncident(Incident kind, const char* entry, uint32_t first = 0, uint32_t second = 0) noexcept;

// Writes what was noted since the last call: the first of each kind with its
// details, and at trace level a count whenever one reaches a power of two.
// For host threads holding no provider lock; cheap when nothing is pending.
void writeNotedIncidents() noexcept;
// Writes the counts of every kind noted since the last summary, with `when`
// ("since the activation"), and starts counting afresh; with `sayNothing`,
// a line when there is none.
void summariseIncidents(const char* when, bool sayNothing = true) noexcept;

// For tests: every count back to zero and nothing pending.
void forgetIncidents() noexcept;

}  // namespace quendra
