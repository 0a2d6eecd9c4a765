// Arbitrary bytes as the settings file, through the reader and the writer.
// For every input: nothing overruns (the sanitizers watch the value buffer,
// which is exactly as large as the caller's), the reader gives a value that
// is in the file or "1.0", and the rewrite that activation makes when none
// was found keeps every other line in order and leaves nothing beside the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "settings/snapshot.h"

namespace fs = std::filesystem;

namespace {

const char* const kFile = "Vellacorde.ini";
const char* const kBackup = "Vellacorde.ini.bak";
const char* const kTemporary = "Vellacorde.ini.quendra.tmp";

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "settings fuzz: %s\n", what);
    std::abort();
}

void expect(bool condition, const char* what) {
    if (!condition) fail(what);
}

std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const size_t stop = end == std::string::npos ? text.size() : end + 1;
        out.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return out;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Could be the key line that the rewrite replaced: its key, blanks removed,
// is the reverb volume's.
bool mayBeReplaced(const std::string& line) {
    const std::string text(line.c_str());  // up to a NUL, as the routines see it
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return false;
    std::string key;
    for (size_t i = 0; i < equals; ++i)
        if (text[i] != ' ') key += text[i];
    return lower(key) == "reverbvolume";
}

void checkRewrite(const std::string& before, const std::string& after) {
    const size_t firstFeed = before.find('\n');
    const std::string ending = firstFeed != std::string::npos && firstFeed > 0 && before[firstFeed - 1] == '\r'
                                   ? "\r\n"
                                   : "\n";
    const std::string header = "[PARAMETERS]" + ending;
    const std::string key = "ReverbVolume=1.0" + ending;
    const auto old = lines(before);
    const auto now = lines(after);
    size_t i = 0, j = 0;
    int skipped = 0, headers = 0, keys = 0;
    while (i < old.size()) {
        expect(j < now.size(), "an old line is missing at the end");
        const bool lastOpen = i + 1 == old.size() && old[i].back() != '\n';
        if (old[i] == now[j] || (lastOpen && old[i] + ending == now[j])) {
            ++i, ++j;
        } else if (now[j] == key && keys == 0 && skipped == 0 && mayBeReplaced(old[i])) {
            ++keys, ++skipped, ++i, ++j;
        } else if (now[j] == key && keys == 0) {
            ++keys, ++j;
        } else if (now[j] == header && headers == 0) {
            ++headers, ++j;
        } else if (skipped == 0 && mayBeReplaced(old[i])) {
            ++skipped, ++i;
        } else {
            fail("an old line was changed, lost or moved");
        }
    }
    for (; j < now.size(); ++j) {
        if (now[j] == key && keys == 0) {
            ++keys;
        } else if (now[j] == header && headers == 0) {
            ++headers;
        } else {
            fail("an unexpected line at the end");
        }
    }
}

fs::path gRoot;

void removeRoot() {
    std::error_code ignored;
    fs::current_path(fs::temp_directory_path(), ignored);
    fs::remove_all(gRoot, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A folder named System of our own: the file is then Vellacorde.ini in it.
    // The address of a local tells parallel runs apart.
    int here = 0;
    gRoot = fs::temp_directory_path() /
            ("settings-fuzz-" + std::to_string(reinterpret_cast<uintptr_t>(&here)));
    fs::create_directories(gRoot / "System");
    fs::current_path(gRoot / "System");
    std::atexit(removeRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string before(reinterpret_cast<const char*>(data), size);
    std::error_code ignored;
    fs::remove(kBackup, ignored);
    {
        std::ofstream out(kFile, std::ios::binary | std::ios::trunc);
        out.write(before.data(), static_cast<std::streamsize>(before.size()));
    }

    // Activation's own reading: the recovery, one reading, the rewrite when nothing was found.
    const quendra::SettingsSnapshot settings = quendra::readAndMendSettings("Quendra");
    const char* value = settings.reverbVolume;
    const size_t length = strnlen(value, sizeof settings.reverbVolume);
    expect(length < sizeof settings.reverbVolume, "the value is not terminated inside its field");
    if (settings.reverbVolumeFound) {
        expect(length > 0, "an empty value reported as found");
        expect(before.find(std::string(value, length)) != std::string::npos, "a value not in the file");
    } else {
        expect(std::strcmp(value, "1.0") == 0, "not found, yet not 1.0");
    }

    // A value found is used and the file stays as it is.
    if (settings.reverbVolumeFound) {
        expect(!settings.reverbVolumeWritten, "a value found, yet the default written");
        expect(slurp(kFile) == before, "the read changed the file");
        return 0;
    }
    expect(settings.reverbVolumeWritten, "the rewrite failed");
    expect(!fs::exists(kBackup), "a backup was left behind");
    expect(!fs::exists(kTemporary), "a temporary file was left behind");
    checkRewrite(before, slurp(kFile));

    const quendra::SettingsSnapshot again = quendra::readAndMendSettings("Quendra");
    expect(again.reverbVolumeFound, "the rewritten key is not found");
    expect(!again.reverbVolumeWritten, "the rewritten file written again");
    expect(std::strcmp(again.reverbVolume, "1.0") == 0, "the rewritten key does not read 1.0");
    return 0;
}
