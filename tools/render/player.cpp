/*
 * Runs a scene through a provider one quantum at a time and collects the mixed audio, end reports,
 * markers and warnings. ScenePlayer starts the provider, binds a sample handle to each scene
 * voice, then repeats one cycle: apply due events, move objects, apply key tracks, pull audio,
 * react to ended voices. End reports cross over through a mutex-guarded queue, which the loop
 * empties after each pull. Setup has a fixed order of startup, activation and voices; teardown
 * undoes it in reverse, also when an exception cuts the run short.
 */
#include "player.h"

#include <cmath>
#include <mutex>

namespace render {

// Maps 0 to 1 onto 0 to 127, so 0.5 gives 63.5 and rounds to 64; a gain above 1 is not held back.
int32_t integerVolume(double gain) { return static_cast<int32_t>(std::lround(gain * 127.0)); }

// The newer build takes the cone's outer volume unscaled: only 0 and 1 mean
// silent and full there, so the gain is rounded to a whole number.
int32_t coneOuterVolume(double gain, bool integerVolumes) {
    // A gain of 0.4 goes out as 51 on the integer scale; on the other it becomes 0, while 0.5
    // becomes 1.
    return integerVolumes ? integerVolume(gain) : static_cast<int32_t>(std::lround(gain));
}

namespace {

struct VoiceState;

// End-of-sample reports arrive on the engine's thread while the provider holds
// its lock: they are only queued here and acted on between quanta.
struct EndQueue {
    std::mutex mutex;
    std::vector<int> voices;
};

// One scene voice as the provider knows it. Its address is the client value of the end callback
// and its data is played in place, so a VoiceState must neither move nor change its data while its
// handle is in use.
struct VoiceState {
    EndQueue* queue = nullptr;
    int index = 0;
    ObjectHandle handle = 0;
    bool released = false;
    uint32_t rate = 0;
    std::vector<int16_t> data;  // host memory the provider plays from
};

void QAPI onEndOfSample(HostValue client) {
    auto* v = reinterpret_cast<VoiceState*>(client);
    std::lock_guard<std::mutex> hold(v->queue->mutex);
    v->queue->voices.push_back(v->index);
}

struct ObjectState {
    ObjectHandle handle = 0;
    Motion motion;
    Values position{};
};

class ScenePlayer {
public:
    ScenePlayer(const Scene& scene, const std::vector<Pcm>& sounds, ProviderCalls& calls,
                EngineOutput& output)
        : scene_(scene), sounds_(sounds), calls_(calls), output_(output) {}

    // If run throws, this undoes as much as had been set up; after a normal run the flags are
    // already down and it does nothing.
    ~ScenePlayer() { teardown(); }

    PlayResult run(const Progress& progress) {
        std::string error;
        if (!output_.prepare(scene_.rate, scene_.channels, error)) throw PlayError(error);
        const int32_t up = calls_.startup();
        if (up != 0) throw PlayError("the provider did not start up (M3D_startup returned " +
                                     std::to_string(up) + describe(calls_.errorText()) + ")");
        // Set once the call has succeeded, so that teardown shuts down only what was started;
        // activated_ works the same way.
        started_ = true;
        const int32_t active = calls_.activate(1);
        if (active == 8)
            throw PlayError("no output device: the provider could not open an audio output "
                            "(M3D_activate returned 8)");
        if (active != 0)
            throw PlayError("the provider's engine did not activate (M3D_activate returned " +
                            std::to_string(active) + ")");
        activated_ = true;

        // The output may settle on another format than the scene asked for. From here on timing
        // and buffers follow these two values, not the scene's.
        result_.rate = output_.rate();
        result_.channels = output_.channels();
        if (result_.rate != scene_.rate)
            warn("the engine mixes at " + std::to_string(result_.rate) + " Hz, not the scene's " +
                 std::to_string(scene_.rate) + " Hz");
        if (result_.channels != scene_.channels)
            warn("the engine mixes " + std::to_string(result_.channels) + " channels, not the scene's " +
                 std::to_string(scene_.channels));

        listener_.handle = calls_.openListener();
        if (listener_.handle == 0) throw PlayError("the provider gave a null listener handle");
        bindVoices();
        loop(progress);
        teardown();
        return std::move(result_);
    }

private:
    static std::string describe(const std::string& text) {
        return text.empty() ? std::string() : ": " + text;
    }

    std::string where(int line) const {
        return scene_.origin + ":" + std::to_string(line) + ": ";
    }

    void warn(const std::string& text) { result_.warnings.push_back(text); }

    void mark(PlayResult::Marker::Kind kind, int64_t frame, int index) {
        result_.markers.push_back({kind, frame, index});
    }

    void bindVoices() {
        voices_.reserve(scene_.voices.size());
        // Voices, objects and scene voices share one index, which is also the target number in
        // actions.
        objects_.resize(scene_.voices.size());
        for (size_t i = 0; i < scene_.voices.size(); ++i) {
            const VoiceDef& def = scene_.voices[i];
            auto v = std::make_unique<VoiceState>();
            v->queue = &ends_;
            v->index = static_cast<int>(i);
            v->handle = calls_.allocateSample();
            // Thrown before the voice joins voices_, so teardown does not meet a null handle.
            if (v->handle == 0)
                throw PlayError(where(def.line) + "voice '" + def.name +
                                "': the provider returned a null sample handle for voice " +
                                std::to_string(i + 1) + " of the scene (it serves at most 64 at a time)");
            const Pcm& pcm = sounds_.at(static_cast<size_t>(def.sound));
            // Each voice gets its own copy: the provider refuses data that four
            // other voices are already playing.
            v->data = pcm.samples;
            v->rate = pcm.rate;
            objects_[i].handle = v->handle;
            // Stored before the data is handed over: if the provider refuses it, teardown still
            // finds the handle and releases it.
            voices_.push_back(std::move(v));
            VoiceState& voice = *voices_.back();

            SampleDataInfo info{};
            info.format = 1;
            info.data = voice.data.data();
            info.length = static_cast<uint32_t>(voice.data.size() * sizeof(int16_t));
            info.rate = voice.rate;
            info.bits = 16;
            info.channels = 1;
            if (calls_.setSampleData(voice.handle, &info) == 0)
                throw PlayError(where(def.line) + "voice '" + def.name +
                                "': the provider refused its sample data (M3D_set_3D_sample_data returned 0)");
            calls_.setEos(reinterpret_cast<HostValue>(&voice), voice.handle, &onEndOfSample);
            // A fresh sample is silent and loops for ever; a scene voice plays once at full level.
            setVolume(voice.handle, 1.0);
            calls_.setLoopCount(voice.handle, 1);
        }
    }

    void setVolume(ObjectHandle h, double gain) {
        if (calls_.integerVolumes()) calls_.setVolumeInteger(h, integerVolume(gain));
        else calls_.setVolumeFloat(h, static_cast<float>(gain));
    }

    uint32_t bytesOf(const VoiceState& v, double seconds) const {
        // Rounds to whole samples before doubling, so an offset cannot split a 16-bit sample. Half
        // a second at 22050 Hz is 11025 samples or 22050 bytes. The rate is the sound's own, not
        // one set by a Rate action.
        return static_cast<uint32_t>(2 * std::llround(seconds * v.rate));
    }

    ObjectState* objectOf(int target) {
        // An unknown target gives null, which apply ignores. Elsewhere a target of 0 or more means
        // a voice, so kListener has to stay negative.
        if (target == kListener) return &listener_;
        if (target >= 0 && static_cast<size_t>(target) < objects_.size()) return &objects_[target];
        return nullptr;
    }

    void apply(const Action& a, int64_t frame) {
        const auto& x = a.values;
        const auto f = [&](int i) { return static_cast<float>(x[i]); };
        if (a.kind == ActionKind::Room) {
            calls_.setRoomType(static_cast<int32_t>(x[0]));
            mark(PlayResult::Marker::Kind::Room, frame, static_cast<int>(x[0]));
            return;
        }
        ObjectState* object = objectOf(a.target);
        if (!object) return;
        // A released handle must not be used with the provider again, so the action becomes a
        // warning that names the scene line.
        if (a.target >= 0 && voices_[a.target]->released) {
            warn(where(a.line) + "voice '" + scene_.voices[a.target].name + "' was already released; '" +
                 actionName(a.kind) + "' skipped");
            return;
        }
        const ObjectHandle h = object->handle;
        switch (a.kind) {
        case ActionKind::Start:
            calls_.startSample(h);
            mark(PlayResult::Marker::Kind::Start, frame, a.target);
            break;
        case ActionKind::Stop: calls_.stopSample(h); break;
        case ActionKind::Resume: calls_.resumeSample(h); break;
        case ActionKind::End: calls_.endSample(h); break;
        case ActionKind::Release:
            calls_.releaseSample(h);
            voices_[a.target]->released = true;
            object->motion.kind = Motion::Kind::None;
            break;
        case ActionKind::Volume: setVolume(h, x[0]); break;
        case ActionKind::Rate: calls_.setPlaybackRate(h, static_cast<int32_t>(std::lround(x[0]))); break;
        case ActionKind::Offset: calls_.setOffset(h, bytesOf(*voices_[a.target], x[0])); break;
        case ActionKind::Loop: calls_.setLoopCount(h, static_cast<uint32_t>(x[0])); break;
        case ActionKind::LoopBlock:
            calls_.setLoopBlock(h, static_cast<int32_t>(bytesOf(*voices_[a.target], x[0])),
                                static_cast<int32_t>(bytesOf(*voices_[a.target], x[1])));
            break;
        case ActionKind::Distances: calls_.setDistances(h, f(0), f(1)); break;
        case ActionKind::Cone:
            calls_.setCone(h, f(0), f(1), coneOuterVolume(x[2], calls_.integerVolumes()));
            break;
        case ActionKind::Obstruction: calls_.setObstruction(h, f(0)); break;
        case ActionKind::Occlusion: calls_.setOcclusion(h, f(0)); break;
        case ActionKind::Effects: calls_.setEffectsLevel(h, f(0)); break;
        case ActionKind::Position:
            // The provider was given a velocity vector earlier; without this reset it would keep a
            // speed that the fixed position contradicts.
            if (object->motion.kind == Motion::Kind::Velocity) calls_.setVelocityVector(h, 0, 0, 0);
            object->motion.kind = Motion::Kind::None;
            place(*object, {x[0], x[1], x[2]});
            break;
        case ActionKind::Velocity:
            object->motion.kind = Motion::Kind::Velocity;
            object->motion.startFrame = frame;
            // The motion runs from the present place and frame, and moveObjects then updates the
            // position before each pull. The provider gets the vector as well: 5 units a second go
            // out as 0.005.
            object->motion.from = object->position;
            object->motion.param = x;
            // The provider's velocities are in units per millisecond.
            calls_.setVelocityVector(h, f(0) / 1000.0f, f(1) / 1000.0f, f(2) / 1000.0f);
            break;
        case ActionKind::Orbit:
            if (object->motion.kind == Motion::Kind::Velocity) calls_.setVelocityVector(h, 0, 0, 0);
            object->motion.kind = Motion::Kind::Orbit;
            object->motion.startFrame = frame;
            object->motion.param = x;
            place(*object, object->motion.positionAt(frame, result_.rate));
            break;
        case ActionKind::Orientation: calls_.setOrientation(h, f(0), f(1), f(2), f(3), f(4), f(5)); break;
        case ActionKind::Room: break;
        }
    }

    void place(ObjectState& object, const std::array<double, 3>& p) {
        object.position = {p[0], p[1], p[2], 0, 0, 0};
        calls_.setPosition(object.handle, static_cast<float>(p[0]), static_cast<float>(p[1]),
                           static_cast<float>(p[2]));
    }

    void moveObjects(int64_t frame) {
        const auto move = [&](ObjectState& o) {
            // The position comes from the absolute frame and the stored motion, not from the last
            // position plus a step, so rounding does not add up over the quanta.
            if (o.motion.kind != Motion::Kind::None) place(o, o.motion.positionAt(frame, result_.rate));
        };
        move(listener_);
        for (size_t i = 0; i < objects_.size(); ++i)
            if (!voices_[i]->released) move(objects_[i]);
    }

    void applyTracks(const Timeline& timeline, std::vector<Values>& last, std::vector<bool>& applied,
                     int64_t frame) {
        const auto& tracks = timeline.tracks();
        for (size_t i = 0; i < tracks.size(); ++i) {
            Values v{};
            if (!tracks[i].evaluate(frame, v)) continue;
            // An unchanged value is not sent again. The applied flag is needed because last starts
            // as zeros: a first value of all zeros would otherwise look unchanged and be lost.
            if (applied[i] && v == last[i]) continue;
            Action a;
            a.kind = tracks[i].kind;
            a.target = tracks[i].target;
            a.values = v;
            if (a.kind == ActionKind::Position) {
                // Keys take the position over from any motion.
                ObjectState* o = objectOf(a.target);
                if (o && !(a.target >= 0 && voices_[a.target]->released)) {
                    if (o->motion.kind == Motion::Kind::Velocity) calls_.setVelocityVector(o->handle, 0, 0, 0);
                    o->motion.kind = Motion::Kind::None;
                    place(*o, {v[0], v[1], v[2]});
                }
            } else {
                apply(a, frame);
            }
            last[i] = v;
            applied[i] = true;
        }
    }

    void loop(const Progress& progress) {
        Timeline timeline(scene_, result_.rate);
        const uint32_t q = output_.quantumFrames();
        const uint32_t ch = result_.channels;
        const int64_t total = timeline.totalFrames();
        std::vector<Values> last(timeline.tracks().size());
        std::vector<bool> applied(timeline.tracks().size(), false);
        std::vector<float> buffer(static_cast<size_t>(q) * ch);
        result_.audio.reserve(static_cast<size_t>(total) * ch + buffer.size());
        std::string error;
        for (int64_t frame = 0; frame < total; frame += q) {
            // Events due anywhere in the coming quantum take effect at its start, up to q - 1
            // frames early: with q = 512, an event at frame 700 is applied at 512.
            for (const Event& e : timeline.takeBefore(frame + q)) apply(e.action, frame);
            // The order matters: motions started by the events are placed in the same quantum, and
            // tracks come last, so a changed position key wins over a motion.
            moveObjects(frame);
            applyTracks(timeline, last, applied, frame);
            if (!output_.pull(buffer.data(), error)) throw PlayError("rendering failed: " + error);
            // The engine mixes whole quanta, and of the last one just the frames within the scene
            // are kept. With 1000 frames and q = 512, the second pull keeps 488.
            const int64_t keep = std::min<int64_t>(q, total - frame);
            result_.audio.insert(result_.audio.end(), buffer.begin(), buffer.begin() + keep * ch);
            // Reactions run after the pull, so they can be heard from the next quantum on. The end
            // frame may exceed the scene's total: with 1000 frames and q = 512 the last one is
            // 1024.
            react(frame + q);
            if (progress) progress(frame + keep, total);
        }
    }

    void react(int64_t frame) {
        std::vector<int> ended;
        {
            std::lock_guard<std::mutex> hold(ends_.mutex);
            // The swap empties the queue under a short lock. The calls to apply below enter the
            // provider, which may hold its own lock while onEndOfSample waits for this mutex;
            // keeping the mutex during them could deadlock.
            ended.swap(ends_.voices);
        }
        for (int voice : ended) {
            result_.ends.push_back({voice, frame});
            mark(PlayResult::Marker::Kind::End, frame, voice);
            for (const Reaction& r : scene_.reactions)
                if (r.voice == voice) apply(r.action, frame);
        }
    }

    void teardown() {
        // Voices are bound only after activation, so without it there are none to release.
        // Clearing the flags turns a second call into a no-op.
        if (activated_) {
            for (auto& v : voices_)
                if (!v->released) {
                    calls_.releaseSample(v->handle);
                    v->released = true;
                }
            calls_.activate(0);
            activated_ = false;
        }
        if (started_) {
            calls_.shutdown();
            started_ = false;
        }
    }

    const Scene& scene_;
    const std::vector<Pcm>& sounds_;
    ProviderCalls& calls_;
    EngineOutput& output_;
    PlayResult result_;
    // Declared before voices_, whose entries point to it, so it is destroyed after them.
    EndQueue ends_;
    std::vector<std::unique_ptr<VoiceState>> voices_;
    std::vector<ObjectState> objects_;
    ObjectState listener_;
    bool started_ = false;
    bool activated_ = false;
};

}  // namespace

PlayResult playScene(const Scene& scene, const std::vector<Pcm>& sounds, ProviderCalls& calls,
                     EngineOutput& output, const Progress& progress) {
    // The player keeps references, so the arguments have to live until run returns. An exception
    // reaches the caller after the destructor has shut the provider down.
    ScenePlayer player(scene, sounds, calls, output);
    return player.run(progress);
}

}  // namespace render
