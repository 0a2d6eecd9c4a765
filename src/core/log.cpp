/*
 * Writes the provider's log and counts incidents, the refusals and corrections that would flood it
 * if each got a line. Ordinary lines are formatted on the caller's stack and handed to the
 * platform's output under one spin lock, up to a size limit. Incidents are only counted in
 * atomics, because they may come from the engine's thread, where no line may wait for that lock. A
 * later call on a host thread writes out the first of each kind, and a summary gives the totals
 * and starts a new count.
 */
#include "core/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/buffer_end.h"
#include "platform/log_output.h"
#include "platform/pause.h"

namespace quendra {

namespace {

// A trace log of a long session must not fill a disk.
constexpr uint64_t kLogCap = 8u << 20;
// Longer text is cut. Two bytes are kept back for the newline and the terminating null.
constexpr size_t kLineSize = 1024;

// Zero logs nothing. It is read without the lock, so a call that is not wanted costs one relaxed
// load.
std::atomic<int> gLevel{0};
// Held while a line is written or the output changes; host threads only.
std::atomic_flag gWriting = ATOMIC_FLAG_INIT;
// Under gWriting.
bool gOpen = false;
// Means something only while gOpen is true; a failed open sets it too.
bool gToDebugger = false;
// The path asked for, not the one the output may have opened instead, so that asking again for the
// same path is recognised.
char gPath[1024] = {};
uint64_t gWritten = 0;
bool gCut = false;

// Each `first` text is formatted with the entry's name and two 32-bit numbers, in that order. A
// text may use fewer of them, but must not reorder them or ask for another type.
struct Kind {
    LogLevel level;
    const char* name;   // in the summary's counts
    const char* first;  // the first one's line: the entry, then two numbers
};

// Indexed by the Incident value, so the rows must stand in the enum's order.
constexpr Kind kKinds[] = {
    {LogLevel::Warning, "null handles", "%s was given a null handle"},
    {LogLevel::Warning, "handles of no sample",
     "%s was given a handle (0x%08x) that names no sample of this activation: foreign, or from an earlier one"},
    {LogLevel::Warning, "handles of released samples", "%s was given the handle of a released sample (0x%08x)"},
    {LogLevel::Warning, "data without a description", "%s was given no description of the data"},
    {LogLevel::Warning, "data of another format", "%s refused data of format %u: only 1 (PCM) is played"},
    {LogLevel::Warning, "data of more than one channel", "%s refused data of %u channels: only mono is played"},
    {LogLevel::Warning, "data at a rate out of range",
     "%s refused data at %u Hz: the engine plays 1000 to 200000 Hz"},
    {LogLevel::Warning, "data played by too many samples",
     "%s refused data that %u other samples play already: at most 3 may"},
    {LogLevel::Error, "voices the engine refused", "%s: the engine made no source voice (0x%08x)"},
    {LogLevel::Warning, "offsets beyond the data", "%s refused an offset of %u bytes beyond the data's %u"},
    {LogLevel::Warning, "levels brought into range",
     "%s: a level outside the engine's range (+-16777216) was brought into it"},
    {LogLevel::Warning, "pitches brought into range",
     "%s: a pitch (playback rate times Doppler) outside 1/1024 to 2 was brought into it"},
    {LogLevel::Warning, "filter frequencies brought into range",
     "%s: a filter frequency outside 0 to 1 was brought into it"},
    {LogLevel::Warning, "values not finite",
     "%s: a value that is not finite was left out; the voice keeps its last setting"},
    {LogLevel::Info, "engines ended in a callback",
     "%s inside an end-of-sample callback ended the engine; a host thread tears it down"},
    {LogLevel::Warning, "activations in a callback",
     "%s inside an end-of-sample callback was refused: no engine is built there"},
    {LogLevel::Warning, "samples played through the speaker pan",
     "%s: no binaural submix could be made for this sample (0x%08x): it plays through the speaker pan"},
};
// Catches a missing or surplus row, but not two rows that changed places.
static_assert(sizeof kKinds / sizeof kKinds[0] == static_cast<size_t>(Incident::Count), "one text per incident");

// The count since the last summary is count minus base: 12 and 9 give 3. The unsigned subtraction
// stays right when count wraps.
struct Counter {
    std::atomic<uint32_t> count{0};
    std::atomic<uint32_t> base{0};      // the count at the last summary
    std::atomic<uint32_t> reported{0};  // the count last written at trace level
    std::atomic<const char*> entry{nullptr};
    std::atomic<uint32_t> first{0};
    std::atomic<uint32_t> second{0};
    std::atomic<bool> detailsPending{false};
};

Counter gCounters[static_cast<size_t>(Incident::Count)];
// One flag for all kinds, so that an entry with nothing to write checks a single atomic.
std::atomic<bool> gPending{false};

const char* levelWord(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::Error: return "error";
        case LogLevel::Warning: return "warning";
        case LogLevel::Info: return "info";
        default: return "trace";
    }
}

// Under gWriting.
void emit(const char* text, size_t length) noexcept {
    if (!gOpen || gCut) return;
    // The limit is 8388608 bytes. With 8388600 written, a line of 20 is replaced by the notice,
    // which itself goes past the limit uncounted; a line that ends exactly on the limit is still
    // written.
    if (gWritten + length > kLogCap) {
        static constexpr char kCut[] = "warning: the log reached its limit of 8 MiB; nothing more is written\n";
        platform::logOutput().write(kCut, sizeof kCut - 1);
        gCut = true;
        return;
    }
    platform::logOutput().write(text, length);
    gWritten += length;
}

}  // namespace

bool logs(LogLevel level) noexcept {
    return level != LogLevel::None && static_cast<int>(level) <= gLevel.load(std::memory_order_relaxed);
}

// True only when a new output was opened. False also covers level None and an output that is
// already open; `refusal` tells a failed open from these.
bool startLog(LogLevel level, const char* path, const char* heading, platform::files::LogRefusal* refusal,
              const char* settingsFile) noexcept {
    using platform::files::LogRefusal;
    if (refusal) *refusal = LogRefusal::None;
    platform::SpinGuard writing(gWriting, platform::LockRank::Log, "the log's spin lock");
    if (level == LogLevel::None) {
        // The output stays open, so a later call with the same path goes on in the same log, with
        // its size still counted.
        gLevel.store(0, std::memory_order_relaxed);
        return false;
    }
    // Paths are compared byte for byte; another spelling of the same file closes the log and opens
    // it anew.
    const bool same = gOpen && (path ? !gToDebugger && std::strcmp(gPath, path) == 0 : gToDebugger);
    if (same) {
        gLevel.store(static_cast<int>(level), std::memory_order_relaxed);
        return false;
    }
    if (gOpen) platform::logOutput().close();
    gOpen = false;
    gPath[0] = 0;
    // Receives the name actually opened. A path of 1024 bytes or more is refused beforehand, since
    // it would not fit gPath with its null.
    char opened[sizeof gPath] = {};
    const LogRefusal why = path && std::strlen(path) >= sizeof gPath
                               ? LogRefusal::TooLong
                               : platform::logOutput().open(path, settingsFile, opened, sizeof opened);
    if (refusal) *refusal = why;
    gOpen = why == LogRefusal::None;
    gToDebugger = !path;
    if (gOpen) std::snprintf(gPath, sizeof gPath, "%s", path ? path : "");
    gWritten = 0;
    gCut = false;
    gLevel.store(gOpen ? static_cast<int>(level) : 0, std::memory_order_relaxed);
    if (gOpen) {
        char line[kLineSize];
        // The precision keeps the line inside the buffer, so the length returned is the length
        // stored.
        int length = heading ? std::snprintf(line, sizeof line, "%.1000s\n", heading)
                             : std::snprintf(line, sizeof line, "%s%s\n", platform::kLogHeadingStart,
                                             platform::kLogHeadingEnd);
        if (length > 0) emit(line, static_cast<size_t>(length));
        if (path && std::strcmp(opened, path) != 0) {
            length = std::snprintf(line, sizeof line, "warning: %.450s is in use by another process: this log is %.450s\n",
                                   path, opened);
            if (length > 0) emit(line, static_cast<size_t>(length));
        }
    }
    return gOpen;
}

void stopLog() noexcept {
    platform::SpinGuard writing(gWriting, platform::LockRank::Log, "the log's spin lock");
    // A logLine that passed the level check earlier may still be waiting for the lock; emit then
    // finds gOpen false and drops its line.
    gLevel.store(0, std::memory_order_relaxed);
    if (gOpen) platform::logOutput().close();
    gOpen = false;
    gPath[0] = 0;
}

// Passes by the level, the size limit and gOpen, so it speaks even when no log could be opened.
void tellWithoutLog(const char* format, ...) noexcept {
    char line[kLineSize];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    // Measured afresh because vsnprintf returns the length before cutting.
    const size_t n = std::strlen(line);
    line[n] = '\n';
    line[n + 1] = 0;
    platform::SpinGuard writing(gWriting, platform::LockRank::Log, "the log's spin lock");
    platform::logOutput().tell(line);
}

void logLine(LogLevel level, const char* format, ...) noexcept {
    // Inside the notification the line is dropped; noteIncident is the way to leave word from
    // there.
    if (!logs(level) || insideBufferEnd()) return;
    char line[kLineSize];
    int length = std::snprintf(line, sizeof line, "%s: ", levelWord(level));
    va_list arguments;
    va_start(arguments, format);
    const int text = std::vsnprintf(line + length, sizeof line - 1 - length, format, arguments);
    va_end(arguments);
    if (text < 0) return;
    length += text;
    // For "warning: " and 2000 characters of text, length is 2009 and becomes 1022; the newline
    // goes to index 1022 and the null to 1023.
    if (length > static_cast<int>(sizeof line) - 2) length = static_cast<int>(sizeof line) - 2;
    line[length++] = '\n';
    line[length] = 0;
    platform::SpinGuard writing(gWriting, platform::LockRank::Log, "the log's spin lock");
    emit(line, static_cast<size_t>(length));
}


// Takes no lock. The entry's name is kept as a pointer, so it must outlive the call, as a string
// literal does. A kind whose level is not logged is not even counted.
void noteIncident(Incident kind, const char* entry, uint32_t first, uint32_t second) noexcept {
    const size_t index = static_cast<size_t>(kind);
    if (index >= static_cast<size_t>(Incident::Count) || !logs(kKinds[index].level)) return;
    Counter& counter = gCounters[index];
    const uint32_t since = counter.count.fetch_add(1, std::memory_order_relaxed) + 1 -
                           counter.base.load(std::memory_order_relaxed);
    if (since == 1) {
        counter.entry.store(entry, std::memory_order_relaxed);
        counter.first.store(first, std::memory_order_relaxed);
        counter.second.store(second, std::memory_order_relaxed);
        // The release publishes the three details stored above to the thread that takes the flag.
        counter.detailsPending.store(true, std::memory_order_release);
        gPending.store(true, std::memory_order_release);
    } else if ((since & (since - 1)) == 0 && logs(LogLevel::Trace)) {
        // At trace level the running total is asked for at 2, 4, 8 and so on: 8 & 7 is 0, while 6
        // & 5 is 4 and stays quiet.
        gPending.store(true, std::memory_order_release);
    }
}

void writeNotedIncidents() noexcept {
    if (!gPending.load(std::memory_order_acquire) || insideBufferEnd()) return;
    // Cleared before the scan, so an incident noted during it raises the flag again for the next
    // call.
    gPending.store(false, std::memory_order_relaxed);
    for (size_t i = 0; i < static_cast<size_t>(Incident::Count); ++i) {
        Counter& counter = gCounters[i];
        // The exchange lets one thread alone write these details.
        if (counter.detailsPending.exchange(false, std::memory_order_acquire)) {
            const char* entry = counter.entry.load(std::memory_order_relaxed);
            logLine(kKinds[i].level, kKinds[i].first, entry ? entry : "a call",
                    counter.first.load(std::memory_order_relaxed), counter.second.load(std::memory_order_relaxed));
        }
        if (!logs(LogLevel::Trace)) continue;
        const uint32_t count = counter.count.load(std::memory_order_relaxed);
        const uint32_t reported = counter.reported.exchange(count, std::memory_order_relaxed);
        const uint32_t since = count - counter.base.load(std::memory_order_relaxed);
        // The first incident has its own line already, so totals start at two. With base 10,
        // reported 12 and count 14, this writes 4.
        if (count != reported && since > 1) logLine(LogLevel::Trace, "%u %s so far", since, kKinds[i].name);
    }
}

void summariseIncidents(const char* when, bool sayNothing) noexcept {
    if (insideBufferEnd()) return;
    // Puts the details of a first incident ahead of the total that counts it.
    writeNotedIncidents();
    bool any = false;
    for (size_t i = 0; i < static_cast<size_t>(Incident::Count); ++i) {
        Counter& counter = gCounters[i];
        const uint32_t count = counter.count.load(std::memory_order_relaxed);
        // Moving the base makes the next incident of this kind a first one again, with its
        // details.
        const uint32_t base = counter.base.exchange(count, std::memory_order_relaxed);
        // Keeps the trace totals from repeating what the summary says.
        counter.reported.store(count, std::memory_order_relaxed);
        if (count == base) continue;
        any = true;
        logLine(kKinds[i].level, "%s: %u %s", when, count - base, kKinds[i].name);
    }
    if (!any && sayNothing) logLine(LogLevel::Info, "%s: nothing refused or changed", when);
}

// The entry and numbers may stay: they are read only after detailsPending is set, and noteIncident
// rewrites them before that.
void forgetIncidents() noexcept {
    for (Counter& counter : gCounters) {
        counter.count.store(0);
        counter.base.store(0);
        counter.reported.store(0);
        counter.detailsPending.store(false);
    }
    gPending.store(false);
}

}  // namespace quendra
