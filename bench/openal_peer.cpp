// quendra-openal-peer: the peer of the headphone scene, OpenAL Soft with its
// HRTF on, rendered offline through ALC_SOFT_loopback: CPU per audio second.
// Only this benchmark uses OpenAL Soft (Debian's libopenal1 and its HRTF data
// in /usr/share/openal/hrtf).
//
//   quendra-openal-peer [--voices N] [--seconds S] [--hrtf on|off] [--still]
//
// Each source loops its own one-second 22 050 Hz buzz (the scene of
// bench/throughput_scene.sh) on a circle of 5 units round the listener; the
// circle turns once a second, every source moved each 10 ms quantum, unless
// --still.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<short> buzz() {
    constexpr int kRate = 22050;
    std::vector<short> s(kRate);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<short>(((i * 440 * 2 / kRate) % 2 ? 1 : -1) * 8000 * int((i * 7) % 5) / 4);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int voices = 64;
    double seconds = 20.0;
    bool hrtf = true;
    bool still = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--voices" && i + 1 < argc) voices = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--hrtf" && i + 1 < argc) hrtf = std::string(argv[++i]) != "off";
        else if (a == "--still") still = true;
        else {
            std::fprintf(stderr, "usage: quendra-openal-peer [--voices N] [--seconds S] [--hrtf on|off] [--still]\n");
            return 2;
        }
    }
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
        std::fprintf(stderr, "quendra-openal-peer: no ALC_SOFT_loopback\n");
        return 1;
    }
    auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    ALCdevice* device = openLoopback ? openLoopback(nullptr) : nullptr;
    if (!device || !renderSamples) {
        std::fprintf(stderr, "quendra-openal-peer: cannot open a loopback device\n");
        return 1;
    }
    constexpr int kRate = 48000;
    constexpr int kQuantum = 480;
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, kRate, ALC_HRTF_SOFT, hrtf ? ALC_TRUE : ALC_FALSE,
                                 ALC_MONO_SOURCES, voices, 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    if (!context || !alcMakeContextCurrent(context)) {
        std::fprintf(stderr, "quendra-openal-peer: cannot make a context\n");
        return 1;
    }
    ALCint status = 0;
    alcGetIntegerv(device, ALC_HRTF_STATUS_SOFT, 1, &status);
    const ALCchar* name = alcGetString(device, ALC_HRTF_SPECIFIER_SOFT);
    std::printf("OpenAL Soft %s, HRTF %s%s%s\n", alGetString(AL_VERSION), status == ALC_HRTF_ENABLED_SOFT ? "on" : "off",
                name && status == ALC_HRTF_ENABLED_SOFT ? ": " : "", status == ALC_HRTF_ENABLED_SOFT && name ? name : "");
    if (hrtf && status != ALC_HRTF_ENABLED_SOFT) {
        std::fprintf(stderr, "quendra-openal-peer: HRTF asked for but not on (status %d)\n", status);
        return 1;
    }

    const std::vector<short> samples = buzz();
    std::vector<ALuint> buffers(voices), sources(voices);
    alGenBuffers(voices, buffers.data());
    alGenSources(voices, sources.data());
    for (int v = 0; v < voices; ++v) {
        alBufferData(buffers[v], AL_FORMAT_MONO16, samples.data(), static_cast<ALsizei>(samples.size() * sizeof(short)), 22050);
        alSourcei(sources[v], AL_BUFFER, static_cast<ALint>(buffers[v]));
        alSourcei(sources[v], AL_LOOPING, AL_TRUE);
    }
    auto place = [&](int v, double turn) {
        const double a = 2.0 * 3.14159265358979323846 * (turn + static_cast<double>(v) / voices);
        alSource3f(sources[v], AL_POSITION, static_cast<float>(5.0 * std::sin(a)), 0.0f, static_cast<float>(-5.0 * std::cos(a)));
    };
    for (int v = 0; v < voices; ++v) place(v, 0.0);
    alSourcePlayv(voices, sources.data());
    if (alGetError() != AL_NO_ERROR) {
        std::fprintf(stderr, "quendra-openal-peer: setting up the sources failed\n");
        return 1;
    }

    std::vector<float> out(2 * kQuantum);
    const int quanta = static_cast<int>(seconds * kRate / kQuantum);
    const double startThread = threadSeconds();
    const double startProcess = processSeconds();
    for (int q = 0; q < quanta; ++q) {
        if (!still) {
            alcSuspendContext(context);
            for (int v = 0; v < voices; ++v) place(v, static_cast<double>(q) * kQuantum / kRate);
            alcProcessContext(context);
        }
        renderSamples(device, out.data(), kQuantum);
    }
    const double thread = threadSeconds() - startThread;
    const double process = processSeconds() - startProcess;
    const double audio = static_cast<double>(quanta) * kQuantum / kRate;
    std::printf("%d sources, %s, %.0f s of audio: %.4f s CPU per audio second (render thread), %.4f (process), "
                "%.3f ms per source per audio second\n",
                voices, still ? "still" : "turning once a second", audio, thread / audio, process / audio,
                1000.0 * thread / audio / voices);

    alDeleteSources(voices, sources.data());
    alDeleteBuffers(voices, buffers.data());
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return 0;
}
