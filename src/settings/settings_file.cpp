#include "settings/settings_file.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/log.h"
#include "platform/services.h"

namespace quendra {
namespace {

constexpr char kFileName[] = "Vellacorde.ini";
constexpr char kSystemPattern[] = {'S', 'y', 's', 't', 'e', 'm', platform::kPathSeparator, '%', 's', 0};
constexpr char kBackupSuffix[] = ".bak";
// The new contents are written beside the file under this name, then put in
// its place: a name of the provider's own, which no player's file is likely
// to have.
constexpr char kTemporarySuffix[] = ".quendra.tmp";
constexpr char kSectionName[] = "PARAMETERS";
// One read: 1023 bytes and the terminator. A longer line comes in pieces.
constexpr int kLineBufferSize = 1024;
constexpr uint32_t kHeaderLength = 12;

#if defined(_WIN32)
// What a text-mode "%s\n" put on disk there.
constexpr char kDefaultLineEnding[] = "\r\n";
#else
constexpr char kDefaultLineEnding[] = "\n";
#endif

char lowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(const char* a, const char* b, uint32_t n) noexcept {
    for (uint32_t i = 0; i < n; ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
        if (!a[i]) return true;
    }
    return true;
}

bool isHeader(const char* line, const AString& header) noexcept {
    // A shorter line ends in its NUL, which no header character matches.
    return equalsIgnoringCase(line, header.chars(), kHeaderLength);
}

// A key line whose key, blanks removed, is `name` in any case.
bool namesKey(const char* line, const char* name) noexcept {
    const char* equals = std::strchr(line, '=');
    if (!equals) return false;
    AString key;
    key.assignFirst(line, static_cast<uint32_t>(equals - line));
    key.removeAll(' ');
    return key.length() == std::strlen(name) && equalsIgnoringCase(key.chars(), name, key.length());
}

bool namesReverbVolume(const char* line) noexcept { return namesKey(line, kReverbVolumeKey); }

void buildHeader(AString& header) noexcept {
    header.assign("[");
    header.append(kSectionName);
    header.append("]");
}

struct Piece {
    char bytes[kLineBufferSize];
    int size = 0;
    bool startsLine = true;  // the piece before it ended in a line feed
    [[nodiscard]] bool endsLine() const noexcept { return size > 0 && bytes[size - 1] == '\n'; }
    // A NUL ends the text that the string routines see; the bytes go on.
    [[nodiscard]] bool holdsNul() const noexcept { return std::strlen(bytes) < static_cast<size_t>(size); }
};

class PieceReader {
public:
    PieceReader(platform::Services& files, platform::TextFile* file) noexcept : files_(files), file_(file) {}
    bool next(Piece& piece) noexcept {
        piece.startsLine = !previousOpen_;
        piece.size = file_ ? files_.readLine(file_, piece.bytes, kLineBufferSize) : 0;
        if (piece.size <= 0 || piece.size >= kLineBufferSize) {
            failed_ = failed_ || piece.size != 0;
            piece.size = 0;
            return false;
        }
        previousOpen_ = !piece.endsLine();
        if (!lineEnding_ && piece.endsLine())
            lineEnding_ = (piece.size >= 2 ? piece.bytes[piece.size - 2] : lastByte_) == '\r' ? "\r\n" : "\n";
        lastByte_ = piece.bytes[piece.size - 1];
        return true;
    }
    // True when reading stopped on an error rather than at the end of the file.
    [[nodiscard]] bool failed() const noexcept { return failed_; }
    // The ending of the first line read that had one.
    [[nodiscard]] const char* lineEnding() const noexcept { return lineEnding_ ? lineEnding_ : kDefaultLineEnding; }

private:
    platform::Services& files_;
    platform::TextFile* file_;
    bool previousOpen_ = false;
    bool failed_ = false;
    char lastByte_ = 0;
    const char* lineEnding_ = nullptr;
};

// The value of a reverb volume key line starting in `piece`, read on into the
// line's later pieces until it is known to be longer than the caller's buffer.
void takeValue(Piece& piece, PieceReader& reader, AString& value) noexcept {
    value.assign(std::strchr(piece.bytes, '=') + 1);
    bool complete = piece.endsLine() || piece.holdsNul();
    while (!complete && value.length() < kSettingsValueSize && reader.next(piece)) {
        value.append(piece.bytes);
        complete = piece.endsLine() || piece.holdsNul();
    }
    // Text mode would have turned the line's CR LF into a line feed.
    const uint32_t n = value.length();
    if (n >= 2 && value.chars()[n - 2] == '\r' && value.chars()[n - 1] == '\n') value.resize(n - 2);
    value.removeAll('\n');
}

void copyValue(char* buffer, const char* text) noexcept {
    const size_t n = std::strlen(text);
    // Cut to what the caller's buffer holds.
    const size_t kept = n < kSettingsValueSize ? n : kSettingsValueSize - 1;
    std::memcpy(buffer, text, kept);
    buffer[kept] = 0;
}

// The new file, written piece by piece; the first failed write stops it.
class Writer {
public:
    Writer(platform::Services& files, platform::TextFile* file) noexcept : files_(files), file_(file) {}
    void bytes(const char* data, size_t length) noexcept {
        if (!ok_ || length == 0) return;
        ok_ = files_.writeBytes(file_, data, length);
        if (ok_) {
            written_ += length;
            lastByte_ = data[length - 1];
        }
    }
    // An added line starts on a line of its own even after a last line
    // without a line feed.
    void ownLine(const AString& text, const char* ending) noexcept {
        if (written_ && lastByte_ != '\n') bytes(ending, std::strlen(ending));
        bytes(text.chars(), text.length());
        bytes(ending, std::strlen(ending));
    }
    [[nodiscard]] bool ok() const noexcept { return ok_; }
    [[nodiscard]] size_t written() const noexcept { return written_; }

private:
    platform::Services& files_;
    platform::TextFile* file_;
    bool ok_ = true;
    size_t written_ = 0;
    char lastByte_ = 0;
};

// True when a reverb volume key line starting in `piece` carries a value, as
// the reader would take it; a line going on into later pieces is taken to.
bool keyLineHasValue(const Piece& piece) noexcept {
    const char* value = std::strchr(piece.bytes, '=') + 1;
    for (const char* c = value; *c; ++c) {
        if (*c == '\n') continue;
        if (*c == '\r' && c[1] == '\n' && c[2] == 0) continue;
        return true;
    }
    return !piece.endsLine() && !piece.holdsNul();
}

void copyOldLines(PieceReader& old, Writer& out, const AString& header, const AString& keyLine,
                  bool& inSection, bool& keyWritten) noexcept {
    Piece piece;
    bool droppingLine = false;
    while (out.ok() && old.next(piece)) {
        // The rest of a long line belongs to its first piece: it is never a
        // header or key of its own, and goes where its first piece went.
        if (!piece.startsLine) {
            if (!droppingLine) out.bytes(piece.bytes, static_cast<size_t>(piece.size));
            continue;
        }
        droppingLine = false;
        if (!inSection) {
            out.bytes(piece.bytes, static_cast<size_t>(piece.size));
            inSection = isHeader(piece.bytes, header);
        } else if (keyWritten) {
            out.bytes(piece.bytes, static_cast<size_t>(piece.size));
        } else if (std::strchr(piece.bytes, '=')) {
            if (namesReverbVolume(piece.bytes) && keyLineHasValue(piece)) {
                // Only a failed read sends a file with a value here: the
                // user's value stays.
                out.bytes(piece.bytes, static_cast<size_t>(piece.size));
                keyWritten = true;
            } else if (namesReverbVolume(piece.bytes)) {
                out.ownLine(keyLine, old.lineEnding());
                keyWritten = true;
                droppingLine = !piece.endsLine();
            } else {
                out.bytes(piece.bytes, static_cast<size_t>(piece.size));
            }
        } else if (std::strchr(piece.bytes, '[')) {
            out.ownLine(keyLine, old.lineEnding());
            keyWritten = true;
            out.bytes(piece.bytes, static_cast<size_t>(piece.size));
        } else {
            out.bytes(piece.bytes, static_cast<size_t>(piece.size));
        }
    }
}

// One line of a file, however long: its buffer at least doubles when it
// grows, so a line costs time in proportion to its length.
class LineBuffer {
public:
    LineBuffer() noexcept = default;
    ~LineBuffer() { delete[] bytes_; }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    void clear() noexcept { size_ = 0; }
    bool append(const char* data, size_t length) noexcept {
        if (size_ + length + 1 > capacity_) {
            size_t capacity = capacity_ ? capacity_ : kLineBufferSize;
            while (capacity < size_ + length + 1) capacity *= 2;
            char* grown = new (std::nothrow) char[capacity];
            if (!grown) return false;
            if (size_) std::memcpy(grown, bytes_, size_);
            delete[] bytes_;
            bytes_ = grown;
            capacity_ = capacity;
        }
        std::memcpy(bytes_ + size_, data, length);
        size_ += length;
        bytes_[size_] = 0;
        return true;
    }
    void cut(size_t length) noexcept {
        if (length < size_) size_ = length;
        if (bytes_) bytes_[size_] = 0;
    }
    // NUL-terminated; a NUL in the line ends what the string routines see.
    [[nodiscard]] const char* chars() const noexcept { return bytes_ ? bytes_ : ""; }
    [[nodiscard]] size_t size() const noexcept { return size_; }

private:
    char* bytes_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// One whole line, however many pieces it came in, NUL bytes and all, without
// its line ending: lines of two files compare as what they say.
class LineReader {
public:
    LineReader(platform::Services& files, platform::TextFile* file) noexcept : pieces_(files, file) {}
    bool next(LineBuffer& line) noexcept {
        line.clear();
        Piece piece;
        bool any = false;
        while (pieces_.next(piece)) {
            any = true;
            if (!line.append(piece.bytes, static_cast<size_t>(piece.size))) {
                memoryShort_ = true;
                return false;
            }
            if (piece.endsLine()) break;
        }
        size_t n = line.size();
        if (n && line.chars()[n - 1] == '\n') --n;
        if (n && line.chars()[n - 1] == '\r') --n;
        line.cut(n);
        return any;
    }
    [[nodiscard]] bool failed() const noexcept { return memoryShort_ || pieces_.failed(); }

private:
    PieceReader pieces_;
    bool memoryShort_ = false;
};

// The lines of a file compared with a wanted line as they are read, piece by
// piece, as LineReader would cut them: none of them is ever held whole.
class LineMatcher {
public:
    LineMatcher(platform::Services& files, platform::TextFile* file) noexcept : pieces_(files, file) {}
    // Reads one line; true when it is `wanted`. `read` is false at the end.
    bool next(const LineBuffer& wanted, bool& read) noexcept {
        const char* w = wanted.chars();
        const size_t n = wanted.size();
        size_t at = 0;
        bool same = true;
        bool pendingReturn = false;  // a piece ended in a CR, which may be the line's ending
        const auto compare = [&](const char* bytes, size_t size) {
            same = same && at + size <= n && std::memcmp(w + at, bytes, size) == 0;
            at += size;
        };
        read = false;
        Piece piece;
        bool ended = false;
        while (!ended && pieces_.next(piece)) {
            read = true;
            ended = piece.endsLine();
            size_t size = static_cast<size_t>(piece.size) - (ended ? 1 : 0);
            if (pendingReturn && !(ended && size == 0)) compare("\r", 1);
            pendingReturn = false;
            if (size && piece.bytes[size - 1] == '\r') {
                --size;
                pendingReturn = !ended;
            }
            compare(piece.bytes, size);
        }
        // A CR at the very end of the file ends its last line, as in LineReader.
        return read && same && at == n;
    }
    [[nodiscard]] bool failed() const noexcept { return pieces_.failed(); }

private:
    PieceReader pieces_;
};

// A reverb volume key line without a value: the rewrite replaces it by design.
bool holdsNothing(const LineBuffer& line) noexcept {
    const char* equals = std::strchr(line.chars(), '=');
    return equals && namesReverbVolume(line.chars()) && equals[1] == 0;
}

// True when every line of `older` that holds something is in `newer`, in
// its order: the rewrite keeps the order, so a line found nowhere after the
// one before it counts as missing, and the older file stays. Each file is
// read once, in time proportional to its size.
bool everyLineIsIn(platform::Services& files, const char* older, const char* newer) noexcept {
    platform::TextFile* oldFile = files.openTextFile(older, false);
    platform::TextFile* newFile = oldFile ? files.openTextFile(newer, false) : nullptr;
    bool held = oldFile && newFile;
    if (held) {
        LineReader oldLines(files, oldFile);
        LineMatcher newLines(files, newFile);
        LineBuffer wanted;
        while (held && oldLines.next(wanted)) {
            if (holdsNothing(wanted)) continue;
            bool found = false;
            for (bool read = true; !found && read;) found = newLines.next(wanted, read);
            held = found;
        }
        held = held && !oldLines.failed() && !newLines.failed();
    }
    if (newFile) files.closeTextFile(newFile);
    if (oldFile) files.closeTextFile(oldFile);
    return held;
}

// Every name one settings file has: where it is looked for, its backup, the
// file itself once a player's link is followed, and the temporary name
// beside that; and what the file is.
struct SettingsNames {
    AString path;
    AString backup;
    AString file;
    AString temporary;
    bool linked = false;  // `path` is a link to `file`
    platform::FileKind kind = platform::FileKind::None;  // of `file`
};

// False when a name could not be built (memory short: a backup name that
// failed to grow would name the settings file itself) or the settings file
// is a link that leads nowhere. Nothing is touched then.
bool nameSettingsFiles(SettingsNames& names) noexcept {
    platform::Services& files = platform::services();
    locateSettingsFile(names.path);
    names.backup.assign(names.path.chars());
    names.backup.append(kBackupSuffix);
    char target[kLinkTargetSize];
    names.linked = files.linkTarget(names.path.chars(), target, sizeof target);
    if (names.linked) {
        if (!target[0]) return false;
        names.file.assign(target);
    } else {
        names.file.assign(names.path.chars());
    }
    names.kind = files.fileFacts(names.file.chars()).kind;
    names.temporary.assign(names.file.chars());
    names.temporary.append(kTemporarySuffix);
    return names.path.length() > 0 && names.backup.length() == names.path.length() + std::strlen(kBackupSuffix) &&
           names.file.length() > 0 && names.temporary.length() == names.file.length() + std::strlen(kTemporarySuffix);
}

bool isThere(const platform::FileFacts& facts) noexcept {
    return facts.kind != platform::FileKind::None || facts.link;
}

// What a name that is no plain file is, for the log.
const char* whatItIs(const platform::FileFacts& facts) noexcept {
    if (facts.link) return "a link";
    return facts.kind == platform::FileKind::Folder ? "a folder" : "a FIFO, a device or a socket";
}

enum class Contents { Missing, Empty, Some, Unreadable };

Contents contentsOf(platform::Services& files, const char* path) noexcept {
    const platform::FileKind kind = files.fileFacts(path).kind;
    if (kind == platform::FileKind::None) return Contents::Missing;
    if (kind != platform::FileKind::Regular) return Contents::Unreadable;
    platform::TextFile* file = files.openTextFile(path, false);
    if (!file) return Contents::Unreadable;
    char buffer[kLineBufferSize];
    const int n = files.readLine(file, buffer, kLineBufferSize);
    files.closeTextFile(file);
    return n == 0 ? Contents::Empty : n > 0 ? Contents::Some : Contents::Unreadable;
}

// What became of a backup that an older build or an interrupted rewrite
// left: it is never the only copy of a line and goes only when the settings
// file holds all of it.
enum class BackupFate {
    None,
    MovedBack,       // the settings file was missing or empty
    Deleted,         // every line of it is in the settings file
    KeptLines,       // it holds lines the settings file lacks
    NotDeleted,      // all of it is in the settings file, but the delete failed
    NotMovedBack,    // the settings file is missing or empty, and read-only or the move failed
    KeptUnreadable,  // the settings file cannot be read (a folder in its place)
    LeftAlone,       // no regular file of its own: a link, a folder, a FIFO, a device
};

BackupFate settleBackup(const SettingsNames& names, platform::FileFacts& facts) noexcept {
    platform::Services& files = platform::services();
    const char* backup = names.backup.chars();
    const char* file = names.file.chars();
    facts = files.fileFacts(backup);
    if (!isThere(facts)) return BackupFate::None;
    if (backupLeftAlone(facts)) return BackupFate::LeftAlone;
    switch (contentsOf(files, file)) {
        case Contents::Missing:
            // A move, not a replace: a file made meanwhile is not overwritten.
            return files.moveFile(backup, file) ? BackupFate::MovedBack : BackupFate::NotMovedBack;
        case Contents::Empty:
            if (files.isReadOnly(file)) return BackupFate::NotMovedBack;
            return files.replaceFile(backup, file) ? BackupFate::MovedBack : BackupFate::NotMovedBack;
        case Contents::Some:
            if (!everyLineIsIn(files, backup, file)) return BackupFate::KeptLines;
            return files.deleteFile(backup) ? BackupFate::Deleted : BackupFate::NotDeleted;
        case Contents::Unreadable:
            break;
    }
    return BackupFate::KeptUnreadable;
}

void logFate(BackupFate fate, const char* backup, const platform::FileFacts& facts) noexcept {
    switch (fate) {
        case BackupFate::MovedBack:
            logLine(LogLevel::Warning, "the settings file was missing or empty: its backup %s was moved back",
                    backup);
            break;
        case BackupFate::Deleted:
            logLine(LogLevel::Info, "the backup %s, every line of which is in the settings file, was deleted", backup);
            break;
        case BackupFate::KeptLines:
            logLine(LogLevel::Warning, "the backup %s holds lines the settings file lacks: kept", backup);
            break;
        case BackupFate::NotDeleted:
            logLine(LogLevel::Warning, "the backup %s could not be deleted", backup);
            break;
        case BackupFate::NotMovedBack:
            logLine(LogLevel::Warning, "the settings file is missing or empty, and its backup %s could not be moved back",
                    backup);
            break;
        case BackupFate::KeptUnreadable:
            logLine(LogLevel::Warning, "the backup %s was kept: the settings file cannot be read", backup);
            break;
        case BackupFate::LeftAlone:
            logLine(LogLevel::Warning, "%s is %s, not a backup the provider made: left alone", backup, whatItIs(facts));
            break;
        default: break;
    }
}

// The settings file that is no regular file, for the log: it is not read and
// not written, and the default lives in memory.
void logNotRegular(const SettingsNames& names) noexcept {
    const char* what = names.kind == platform::FileKind::Folder ? "a folder" : "a FIFO, a device or a socket";
    if (names.linked)
        logLine(LogLevel::Warning, "the settings file %s is a link to %s, which is %s, not a regular file: not read "
                "or written", names.path.chars(), names.file.chars(), what);
    else
        logLine(LogLevel::Warning, "the settings file %s is %s, not a regular file: not read or written",
                names.path.chars(), what);
}

// A temporary file a killed rewrite left goes; the settings file was never
// touched before the replace, so it is never the only copy. Only a regular
// file under the provider's own name in the settings folder qualifies:
// beside the file a player's link leads to, nothing is deleted that this
// activation did not make.
void settleTemporary(const SettingsNames& names, bool tell) noexcept {
    platform::Services& files = platform::services();
    const char* temporary = names.temporary.chars();
    const platform::FileFacts facts = files.fileFacts(temporary);
    if (!isThere(facts)) return;
    if (temporaryIsOurs(facts, names.linked)) {
        if (files.deleteFile(temporary) && tell)
            logLine(LogLevel::Info, "deleted %s, left by an interrupted rewrite", temporary);
    } else if (tell) {
        logLine(LogLevel::Warning, "%s is %s, where the rewrite writes: left alone, and the settings file is not "
                "rewritten while it is there", temporary,
                isPlainFile(facts) ? "a file beside the one a link leads to" : whatItIs(facts));
    }
}

// Puts right what an interrupted rewrite or an older build left beside the
// settings file, and the log says what became of a backup. `again`: the
// activation's read recovered just before, and told of what it left.
BackupFate recover(const SettingsNames& names, bool again = false) noexcept {
    const bool regular = names.kind == platform::FileKind::Regular || names.kind == platform::FileKind::None;
    if (!regular && !again) logNotRegular(names);
    settleTemporary(names, !again);
    platform::FileFacts facts;
    const BackupFate fate = settleBackup(names, facts);
    if (!again || fate == BackupFate::MovedBack || fate == BackupFate::Deleted) logFate(fate, names.backup.chars(), facts);
    return fate;
}

// Buffered writes can fail only when the file is closed (a full disk): the
// file must read back as long as what was written.
bool readsBackWhole(platform::Services& files, const char* path, size_t expected) noexcept {
    platform::TextFile* file = files.openTextFile(path, false);
    if (!file) return false;
    char buffer[kLineBufferSize];
    size_t total = 0;
    int n;
    while ((n = files.readLine(file, buffer, kLineBufferSize)) > 0) total += static_cast<size_t>(n);
    files.closeTextFile(file);
    return n == 0 && total == expected;
}

}  // namespace

bool isPlainFile(const platform::FileFacts& facts) noexcept {
    return facts.kind == platform::FileKind::Regular && !facts.link;
}

bool backupLeftAlone(const platform::FileFacts& facts) noexcept { return isThere(facts) && !isPlainFile(facts); }

bool temporaryIsOurs(const platform::FileFacts& facts, bool linked) noexcept { return isPlainFile(facts) && !linked; }

bool findSettingsFiles(SettingsFilesFound& found) noexcept {
    found = SettingsFilesFound{};
    SettingsNames names;
    if (!nameSettingsFiles(names)) return false;
    platform::Services& files = platform::services();
    std::snprintf(found.path, sizeof found.path, "%s", names.path.chars());
    std::snprintf(found.file, sizeof found.file, "%s", names.file.chars());
    std::snprintf(found.backupPath, sizeof found.backupPath, "%s", names.backup.chars());
    std::snprintf(found.temporaryPath, sizeof found.temporaryPath, "%s", names.temporary.chars());
    found.linked = names.linked;
    found.kind = names.kind;
    found.backup = files.fileFacts(names.backup.chars());
    found.temporary = files.fileFacts(names.temporary.chars());
    return true;
}

void locateSettingsFile(AString& path) noexcept {
    path.assign(kFileName);
    platform::Services& system = platform::services();
    const uint32_t size = system.currentDirectory(0, nullptr);
    if (size == 0) return;
    WString directory;
    if (!directory.resize(size - 1) || directory.isNull()) return;
    if (system.currentDirectory(size, directory.data()) != size - 1) return;
    directory.data()[size - 1] = 0;
    if (directory.keepLastComponent() == 0) return;
    if (directory.isSystemFolder()) return;
    path.assignFormatted(kSystemPattern, kFileName);
}

void readSettingsValues(const char* path, SettingsValue* values, size_t count) noexcept {
    size_t wanted = 0;
    for (size_t i = 0; i < count; ++i) {
        values[i].found = values[i].cut = false;
        values[i].text[0] = 0;
        if (values[i].key && *values[i].key) ++wanted;
    }
    if (wanted == 0 || !path) return;
    AString header;
    buildHeader(header);
    platform::Services& files = platform::services();
    platform::TextFile* file = files.openTextFile(path, false);
    if (!file) return;
    PieceReader reader(files, file);
    Piece piece;
    bool inSection = false;
    AString value;
    while (wanted > 0 && reader.next(piece)) {
        if (!piece.startsLine) continue;
        if (isHeader(piece.bytes, header)) {
            inSection = true;
        } else if (inSection && std::strchr(piece.bytes, '=')) {
            // The first non-empty value of each key; a key found already
            // leaves its later lines alone.
            SettingsValue* named = nullptr;
            for (size_t i = 0; i < count && !named; ++i)
                if (!values[i].found && values[i].key && *values[i].key && namesKey(piece.bytes, values[i].key))
                    named = &values[i];
            if (!named) continue;
            takeValue(piece, reader, value);
            if (value.length() == 0) continue;
            copyValue(named->text, value.chars());
            named->found = true;
            named->cut = value.length() >= kSettingsValueSize;
            --wanted;
        } else if (inSection && std::strchr(piece.bytes, '[')) {
            inSection = false;
        }
    }
    files.closeTextFile(file);
}

bool readSettingsValue(const char* key, char* buffer, bool* cut) noexcept {
    if (cut) *cut = false;
    if (!buffer) return false;
    buffer[0] = 0;
    if (!key || !*key) return false;
    AString path;
    locateSettingsFile(path);
    SettingsValue value;
    value.key = key;
    readSettingsValues(path.chars(), &value, 1);
    if (value.found) copyValue(buffer, value.text);
    if (cut) *cut = value.cut;
    return value.found;
}

void recoverSettingsFile() noexcept {
    SettingsNames names;
    if (nameSettingsFiles(names)) recover(names);
}

bool writeDefaultSettings() noexcept {
    SettingsNames names;
    AString header;
    buildHeader(header);
    AString keyLine(kReverbVolumeKey);
    keyLine.append("=");
    keyLine.append(kDefaultReverbVolume);
    if (!nameSettingsFiles(names) || header.length() != std::strlen(kSectionName) + 2 ||
        keyLine.length() != std::strlen(kReverbVolumeKey) + 1 + std::strlen(kDefaultReverbVolume))
        return false;
    // A new file would stand in the way of a backup that could not go back.
    // Activation reads (and recovers) just before it writes: a backup kept
    // then is not told of twice.
    if (recover(names, true) == BackupFate::NotMovedBack) return false;
    platform::Services& files = platform::services();
    const char* file = names.file.chars();
    const char* temporary = names.temporary.chars();

    // The player's read-only mark: the default then lives in memory only.
    if (files.isReadOnly(file)) return false;
    platform::TextFile* old = nullptr;
    const platform::FileKind kind = files.fileFacts(file).kind;
    // A folder, a FIFO or a device in its place is the player's.
    if (kind != platform::FileKind::None && kind != platform::FileKind::Regular) return false;
    if (kind == platform::FileKind::Regular) {
        old = files.openTextFile(file, false);
        if (!old) return false;  // no right to read it
    }
    // The settings file stays as it is until the whole new one is on the
    // disk beside it; then one replace puts it in its place.
    platform::TextFile* out = files.createTextFile(temporary);
    if (!out) {
        if (old) files.closeTextFile(old);
        return false;
    }
    PieceReader reader(files, old);
    Writer writer(files, out);
    bool inSection = false;
    bool keyWritten = false;
    copyOldLines(reader, writer, header, keyLine, inSection, keyWritten);
    if (!inSection) {
        writer.ownLine(header, reader.lineEnding());
        writer.ownLine(keyLine, reader.lineEnding());
    } else if (!keyWritten) {
        writer.ownLine(keyLine, reader.lineEnding());
    }
    bool written = writer.ok() && !reader.failed() && files.syncTextFile(out);
    files.closeTextFile(out);
    // Windows replaces no file that is still open.
    if (old) files.closeTextFile(old);
    written = written && readsBackWhole(files, temporary, writer.written()) && files.replaceFile(temporary, file);
    if (!written) {
        files.deleteFile(temporary);
        return false;
    }
    platform::FileFacts ignored;
    settleBackup(names, ignored);
    return true;
}

}  // namespace quendra
