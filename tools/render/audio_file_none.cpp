// Sound files where libsndfile is not built in (the Windows build, which
// plays in real time): every call says so.
#include "audio_file.h"

namespace render {

namespace {
const char* kNone = "this build reads and writes no sound files (they need libsndfile)";
}

bool readMono(const std::string& path, MonoAudio&, std::string& error) {
    error = path + ": " + kNone;
    return false;
}

bool writeWav(const std::string& path, const std::vector<float>&, uint32_t, uint32_t, WavFormat,
              std::string& error) {
    error = path + ": " + kNone;
    return false;
}

bool readInterleaved(const std::string& path, Interleaved&, std::string& error) {
    error = path + ": " + kNone;
    return false;
}

}  // namespace render
