/*
 * Reads a line-based scene text into a Scene. loadScene reads the file and parseScene hands the
 * text to a Parser, which splits each line into tokens and lets the first word choose the method
 * that reads the rest. The kActions table drives the reading of actions: their words, value
 * counts, field names and permissions. Names must be defined before use, because sounds and voices
 * are stored as indices looked up while reading. The first error throws a SceneError, while
 * doubtful values are collected as warnings; checks that need the duration wait until the end of
 * the text.
 */
#include "scene.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace render {

// The position is the room number, so the order must stay: "CAVE" is 8. Adding a room also means
// changing the limit 22 in roomType and roomTypeOf.
const std::array<const char*, 23> kRoomNames = {
    "GENERIC",     "PADDEDCELL", "ROOM",     "BATHROOM",        "LIVINGROOM", "STONEROOM",
    "AUDITORIUM",  "CONCERTHALL", "CAVE",    "ARENA",           "HANGAR",     "CARPETEDHALLWAY",
    "HALLWAY",     "STONECORRIDOR", "ALLEY", "FOREST",          "CITY",       "MOUNTAINS",
    "QUARRY",      "PLAIN",      "PARKINGLOT", "SEWERPIPE",     "UNDERWATER",
};

namespace {

// One row for each action word. Values beyond minValues may be left out at the end of the line;
// keyframable decides whether `key` accepts the action, and forListener whether the listener does.
struct ActionInfo {
    const char* word;
    ActionKind kind;
    int minValues;
    int maxValues;
    bool forListener;
    bool keyframable;
    // Field names in errors, one per value.
    std::array<const char*, 6> fields;
};

// Each word and each kind should appear once, as both lookups return the first hit. Only orbit has
// an optional value: it takes five numbers, or six with a phase.
const ActionInfo kActions[] = {
    {"start", ActionKind::Start, 0, 0, false, false, {}},
    {"stop", ActionKind::Stop, 0, 0, false, false, {}},
    {"resume", ActionKind::Resume, 0, 0, false, false, {}},
    {"end", ActionKind::End, 0, 0, false, false, {}},
    {"release", ActionKind::Release, 0, 0, false, false, {}},
    {"volume", ActionKind::Volume, 1, 1, false, true, {"volume"}},
    {"rate", ActionKind::Rate, 1, 1, false, true, {"playback rate"}},
    {"offset", ActionKind::Offset, 1, 1, false, false, {"offset"}},
    {"loop", ActionKind::Loop, 1, 1, false, false, {"loop count"}},
    {"loopblock", ActionKind::LoopBlock, 2, 2, false, false, {"loop start", "loop length"}},
    {"distances", ActionKind::Distances, 2, 2, false, false, {"maximum distance", "minimum distance"}},
    {"cone", ActionKind::Cone, 3, 3, false, false,
     {"cone inner angle", "cone outer angle", "cone outer volume"}},
    {"obstruction", ActionKind::Obstruction, 1, 1, false, true, {"obstruction"}},
    {"occlusion", ActionKind::Occlusion, 1, 1, false, true, {"occlusion"}},
    {"effects", ActionKind::Effects, 1, 1, false, true, {"effects level"}},
    {"position", ActionKind::Position, 3, 3, true, true, {"position x", "position y", "position z"}},
    {"velocity", ActionKind::Velocity, 3, 3, true, false, {"velocity x", "velocity y", "velocity z"}},
    {"orbit", ActionKind::Orbit, 5, 6, true, false,
     {"orbit centre x", "orbit centre y", "orbit centre z", "orbit radius", "orbit period",
      "orbit phase"}},
    {"orientation", ActionKind::Orientation, 6, 6, true, true,
     {"face x", "face y", "face z", "up x", "up y", "up z"}},
    {"room", ActionKind::Room, 1, 1, false, false, {"room type"}},
};

// Returns null for an unknown word. checkName relies on this as well, which makes every action
// word a reserved name.
const ActionInfo* findAction(const std::string& word) {
    for (const auto& info : kActions)
        if (word == info.word) return &info;
    return nullptr;
}

// The fallback to the first row keeps the reference valid for a kind without a row; the caller
// gets no sign of it.
const ActionInfo& infoOf(ActionKind kind) {
    for (const auto& info : kActions)
        if (info.kind == kind) return info;
    return kActions[0];
}

std::string upper(std::string s) {
    // The cast matters because toupper is undefined for negative char values, which bytes outside
    // ASCII can be.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "a, b or c"
std::string listOf(const std::vector<std::string>& words, const char* last = "or") {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        // The last joiner replaces the comma, and a single word gets none: {"a", "b", "c"} gives
        // "a, b or c", {"a"} gives "a".
        if (i > 0) out += i + 1 == words.size() ? std::string(" ") + last + " " : ", ";
        out += words[i];
    }
    return out;
}

// Room is left out because it is written without a target, so it would be wrong advice after a
// voice or the listener.
std::string actionWords(bool listener) {
    std::vector<std::string> words;
    for (const auto& info : kActions)
        if (info.kind != ActionKind::Room && (!listener || info.forListener)) words.push_back(info.word);
    return listOf(words);
}

// Stream formatting drops trailing zeros, so 0.5 reads "0.5" where std::to_string would give
// "0.500000".
std::string shown(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// Holds the state of one pass over a text: the current line's tokens, the read position in them,
// and the scene built so far. The reading methods consume tokens by advancing pos_ and report
// failure by throwing.
class Parser {
public:
    Parser(std::string origin, std::string folder)
        : origin_(std::move(origin)), folder_(std::move(folder)) {}

    Scene run(const std::string& text) {
        std::istringstream in(text);
        std::string raw;
        while (std::getline(in, raw)) {
            // Counted before blank lines are skipped, so messages match the line numbers an editor
            // shows.
            ++line_;
            tokens_ = split(raw);
            pos_ = 0;
            if (tokens_.empty()) continue;
            statement();
        }
        finish();
        scene_.origin = origin_;
        // Moves the scene out, so a Parser is good for one run.
        return std::move(scene_);
    }

private:
    std::string message(int line, const std::string& field, const std::string& problem) const {
        std::ostringstream s;
        s << origin_;
        if (line > 0) s << ':' << line;
        s << ": ";
        if (!field.empty()) s << field << ": ";
        s << problem;
        return s.str();
    }

    [[noreturn]] void fail(const std::string& field, const std::string& problem) const {
        throw SceneError(message(line_, field, problem));
    }

    // Takes the line explicitly, since finish warns about lines read long before.
    void warn(int line, const std::string& field, const std::string& problem) {
        scene_.warnings.push_back(message(line, field, problem));
    }

    static std::vector<std::string> split(const std::string& raw) {
        std::vector<std::string> out;
        std::string cur;
        for (char c : raw) {
            // A '#' starts a comment even inside a word, and there is no quoting, so names and
            // paths can hold neither '#' nor spaces. A carriage return counts as space, so CRLF
            // texts read the same.
            if (c == '#') break;
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (!cur.empty()) out.push_back(std::move(cur)), cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) out.push_back(std::move(cur));
        return out;
    }

    bool more() const { return pos_ < tokens_.size(); }
    // Needs more() to be true; there is no check here.
    const std::string& peek() const { return tokens_[pos_]; }

    std::string word(const std::string& field) {
        if (!more()) fail(field, "missing");
        return tokens_[pos_++];
    }

    static bool isNumber(const std::string& s, double& out) {
        if (s.empty()) return false;
        errno = 0;
        char* end = nullptr;
        out = std::strtod(s.c_str(), &end);
        // The whole token must be used up, so "10s" is no number, and overflow, infinity and NaN
        // are refused. `out` is written even when the result is false, so callers must test the
        // result before using it.
        return end == s.c_str() + s.size() && errno == 0 && std::isfinite(out);
    }

    double number(const std::string& field) {
        if (!more()) fail(field, "missing (expected a number)");
        double v = 0;
        // The token is consumed only after it has passed, so the message can still quote it. The
        // stricter readers below check afterwards and therefore quote tokens_[pos_ - 1], the text
        // as the user wrote it.
        if (!isNumber(peek(), v)) fail(field, "expected a number, got '" + peek() + "'");
        ++pos_;
        return v;
    }

    double positive(const std::string& field) {
        const double v = number(field);
        if (v <= 0) fail(field, "must be greater than 0, got " + tokens_[pos_ - 1]);
        return v;
    }

    double nonNegative(const std::string& field) {
        const double v = number(field);
        if (v < 0) fail(field, "must not be negative, got " + tokens_[pos_ - 1]);
        return v;
    }

    int64_t integer(const std::string& field, int64_t low, int64_t high) {
        const double v = number(field);
        // The range is tested while the value is still a double, so the cast below cannot
        // overflow. Spellings such as "1e3" pass as 1000.
        if (v != std::floor(v) || v < static_cast<double>(low) || v > static_cast<double>(high))
            fail(field, "expected a whole number from " + std::to_string(low) + " to " +
                            std::to_string(high) + ", got " + tokens_[pos_ - 1]);
        return static_cast<int64_t>(v);
    }

    // Leaves a token that is not a number in place for the caller. In "tone 440 length 2" the word
    // "length" is thus read as the next field, while in "tone 440 0.5" the 0.5 becomes the gain.
    bool optionalNumber(double& out) {
        if (more() && isNumber(peek(), out)) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Called once a statement has read what it knows, so that surplus words are an error instead
    // of being dropped.
    void noMore() {
        if (more()) fail("", "unexpected '" + peek() + "' at the end of the line");
    }

    void statement() {
        const std::string head = word("statement");
        if (head == "output") output();
        else if (head == "duration") duration();
        else if (head == "sound") sound();
        else if (head == "voice") voice();
        else if (head == "at") timed(false);
        else if (head == "key") timed(true);
        else if (head == "on") reaction();
        else
            fail("statement", "unknown '" + head +
                                  "' (expected output, duration, sound, voice, at, key or on)");
    }

    void output() {
        scene_.rate = static_cast<uint32_t>(integer("output rate", 8000, 192000));
        const std::string layout = word("output channels");
        if (layout == "stereo" || layout == "2") scene_.channels = 2;
        else if (layout == "5.1" || layout == "6") scene_.channels = 6;
        else fail("output channels", "expected stereo or 5.1, got '" + layout + "'");
        noMore();
    }

    void duration() {
        scene_.seconds = positive("duration");
        sawDuration_ = true;
        noMore();
    }

    void checkName(const std::string& name, const std::string& field) {
        // Action words are reserved because a reaction may start with a bare action: a voice
        // called "stop" could not be told from the action there.
        if (findAction(name) || name == "listener" || name == "room")
            fail(field, "'" + name + "' is a reserved word");
        // Sounds and voices share one set of names, though they are kept in two maps.
        if (soundIndex_.count(name) || voiceIndex_.count(name))
            fail(field, "'" + name + "' is already defined");
    }

    // Fields may come in any order, and each tone, sweep, noise or file adds a component: "sound
    // beep length 0.5 tone 440 0.3 tone 880" has two. A repeated length or rate replaces the
    // earlier one.
    void sound() {
        SoundDef def;
        def.line = line_;
        def.name = word("sound name");
        checkName(def.name, "sound name");
        bool hasFile = false;
        while (more()) {
            const std::string w = word("sound field");
            double g = 0;
            if (w == "length") {
                def.seconds = positive("sound length");
            } else if (w == "rate") {
                def.rate = static_cast<uint32_t>(integer("sound rate", 1000, 192000));
            } else if (w == "tone") {
                SoundComponent c;
                c.kind = SoundComponent::Kind::Tone;
                c.from = positive("tone frequency");
                if (optionalNumber(g)) c.gain = g;
                def.components.push_back(c);
            } else if (w == "sweep") {
                SoundComponent c;
                c.kind = SoundComponent::Kind::Sweep;
                c.from = positive("sweep start frequency");
                c.to = positive("sweep end frequency");
                if (optionalNumber(g)) c.gain = g;
                def.components.push_back(c);
            } else if (w == "noise") {
                SoundComponent c;
                c.kind = SoundComponent::Kind::Noise;
                // The default seed follows the component's place, so two noises in one sound
                // differ: as first and third component they get seeds 1 and 3.
                c.seed = static_cast<uint32_t>(def.components.size() + 1);
                if (optionalNumber(g)) c.gain = g;
                if (more() && peek() == "seed") {
                    ++pos_;
                    c.seed = static_cast<uint32_t>(integer("noise seed", 1, 0xFFFFFFFFll));
                }
                def.components.push_back(c);
            } else if (w == "file") {
                SoundComponent c;
                c.kind = SoundComponent::Kind::File;
                c.path = word("file path");
                // Relative paths are taken from the scene's folder, not the working directory.
                // front() is valid because split yields no empty tokens.
                if (c.path.front() != '/') c.path = folder_ + "/" + c.path;
                c.gain = 1.0;
                if (optionalNumber(g)) c.gain = g;
                def.components.push_back(c);
                hasFile = true;
            } else {
                fail("sound field",
                     "unknown '" + w + "' (expected length, rate, tone, noise, sweep or file)");
            }
        }
        if (def.components.empty()) fail("sound", "'" + def.name + "' has no tone, noise, sweep or file");
        // Zero means no length was given, as an explicit 0 is already refused by positive().
        if (def.seconds == 0 && !hasFile) fail("sound length", "missing (needed without a file)");
        // The index is taken before the push, so it equals the sound's place in the vector.
        // Indices stay valid as the vector grows, where pointers would not.
        soundIndex_[def.name] = static_cast<int>(scene_.sounds.size());
        scene_.sounds.push_back(std::move(def));
    }

    void voice() {
        VoiceDef def;
        def.line = line_;
        def.name = word("voice name");
        checkName(def.name, "voice name");
        const std::string s = word("voice sound");
        const auto it = soundIndex_.find(s);
        // Only sounds from earlier lines are in the map, so a voice must come after its sound.
        if (it == soundIndex_.end()) fail("voice sound", "no sound named '" + s + "'");
        def.sound = it->second;
        noMore();
        voiceIndex_[def.name] = static_cast<int>(scene_.voices.size());
        scene_.voices.push_back(std::move(def));
    }

    // <target> <action> <values>, or "room <type>", or for a reaction also a
    // bare <action> that applies to `self`.
    Action action(int self) {
        Action a;
        a.line = line_;
        std::string w = word("target");
        const ActionInfo* info = nullptr;
        // Tested before the action lookup, because "room" is also a row in kActions and would
        // otherwise become an action on `self` in a reaction.
        if (w == "room") {
            a.target = kWholeScene;
            info = findAction("room");
        } else {
            // self is -1 outside reactions, where a target is required. In a reaction of voice a,
            // "start" applies to a itself, while "b start" finds no action called "b" and goes on
            // to the voice lookup.
            info = self >= 0 ? findAction(w) : nullptr;
            if (info) {
                a.target = self;
            } else {
                if (w == "listener") {
                    a.target = kListener;
                } else {
                    const auto it = voiceIndex_.find(w);
                    if (it == voiceIndex_.end()) fail("target", noTarget(w, self >= 0));
                    a.target = it->second;
                }
                const std::string verb = word("action");
                info = findAction(verb);
                // Found but not allowed here, so it gets its own message ahead of the one for
                // unknown words.
                if (info && info->kind == ActionKind::Room)
                    fail("action", "a room is for the whole scene: write 'room TYPE' without a voice");
                if (!info)
                    fail("action", "unknown '" + verb + "' (expected " + actionWords(a.target == kListener) + ")");
                if (a.target == kListener && !info->forListener)
                    fail("action", "the listener has no '" + verb + "' (only " + actionWords(true) + ")");
            }
        }
        a.kind = info->kind;
        if (a.kind == ActionKind::Room) {
            a.values[0] = static_cast<double>(roomType());
        } else {
            for (int i = 0; i < info->maxValues; ++i) {
                // Stops at the first missing optional value, leaving that slot as Action
                // initialised it. A missing required value goes on to value(), which fails with
                // the field's name.
                if (i >= info->minValues && !more()) break;
                a.values[i] = value(a.kind, i, info->fields[i]);
            }
        }
        noMore();
        // Runs after noMore, so a malformed line fails without first adding a warning.
        checkRange(a, *info);
        return a;
    }

    std::string noTarget(const std::string& w, bool inReaction) const {
        // The scene's own names, as many as fit on a line.
        std::vector<std::string> names;
        for (const auto& v : scene_.voices) {
            // After twelve names the list ends in "...", to keep the message readable in large
            // scenes.
            if (names.size() == 12) {
                names.push_back("...");
                break;
            }
            names.push_back(v.name);
        }
        const std::string targets = "listener, room or a voice defined above" +
                                    (names.empty() ? std::string("; there is none") : ": " + listOf(names, "and"));
        if (inReaction)
            return "no action or voice named '" + w + "' (expected an action: " + actionWords(false) + "; or " +
                   targets + ")";
        return "no voice named '" + w + "' (expected " + targets + ")";
    }

    // Taken as given, as a game might send it, but said.
    void checkRange(const Action& a, const ActionInfo& info) {
        const auto& x = a.values;
        switch (a.kind) {
        case ActionKind::Obstruction:
        case ActionKind::Occlusion:
            if (x[0] < 0 || x[0] > 1)
                warn(a.line, info.fields[0], shown(x[0]) + " is outside 0 to 1; played as given");
            break;
        case ActionKind::Distances:
            for (int i = 0; i < 2; ++i)
                if (x[i] < 0) warn(a.line, info.fields[i], shown(x[i]) + " is negative; played as given");
            break;
        default: break;
        }
    }

    // Sets the limits for each value that are errors, unlike checkRange, which only warns. Rate
    // and loop must be whole numbers; kinds not named here accept any finite number.
    double value(ActionKind kind, int index, const std::string& field) {
        switch (kind) {
        case ActionKind::Rate: return static_cast<double>(integer(field, 0, 1000000));
        case ActionKind::Loop: return static_cast<double>(integer(field, 0, 0x7FFFFFFF));
        case ActionKind::Offset:
        case ActionKind::LoopBlock: return nonNegative(field);
        case ActionKind::Orbit:
            // By index, 4 is the period, which must be above 0, and 3 the radius, which may be 0.
            // The centre and the phase may be negative.
            if (index == 4) return positive(field);
            if (index == 3) return nonNegative(field);
            return number(field);
        default: return number(field);
        }
    }

    int roomType() {
        const std::string w = word("room type");
        double n = 0;
        if (isNumber(w, n)) {
            // Checked here as well as in roomTypeOf, so a bad number is told its range instead of
            // being called an unknown room.
            if (n != std::floor(n) || n < 0 || n > 22)
                fail("room type", "expected 0 to 22, got " + w);
            return static_cast<int>(n);
        }
        const int room = roomTypeOf(w);  // a name: numbers are taken above
        if (room < 0)
            fail("room type", "unknown room '" + w + "' (expected a number 0 to 22 or " + roomNameList() + ")");
        return room;
    }

    // Handles both `at` and `key`; they share one syntax and differ in the list they fill. Entries
    // are kept in file order, not sorted by time.
    void timed(bool keyframe) {
        const double t = nonNegative("time");
        const Action a = action(-1);
        if (keyframe) {
            const ActionInfo& info = infoOf(a.kind);
            // The action is parsed in full first, so an error in its values is reported before
            // this one.
            if (!info.keyframable) {
                std::vector<std::string> can;
                for (const auto& k : kActions)
                    if (k.keyframable) can.push_back(k.word);
                fail("action", std::string("'") + info.word + "' cannot be keyframed (" + listOf(can, "and") + " can)");
            }
            scene_.keys.push_back({t, a});
        } else {
            scene_.actions.push_back({t, a});
        }
    }

    void reaction() {
        const std::string w = word("on");
        if (w != "end") fail("on", "expected 'end', got '" + w + "'");
        std::string name = word("voice");
        bool colon = false;
        // The colon may be attached, separate or absent: "on end beep: start", "on end beep :
        // start" and "on end beep start" mean the same. The one-time check keeps a second colon
        // from being skipped.
        if (!name.empty() && name.back() == ':') name.pop_back(), colon = true;
        const auto it = voiceIndex_.find(name);
        if (it == voiceIndex_.end()) fail("voice", "no voice named '" + name + "'");
        if (!colon && more() && peek() == ":") ++pos_;
        // Passing the voice as self is what allows the bare action form.
        scene_.reactions.push_back({it->second, action(it->second)});
    }

    void finish() {
        if (!sawDuration_) {
            // No single line is to blame, and 0 makes the message omit the number.
            line_ = 0;
            fail("duration", "missing: say how long to render, e.g. 'duration 10'");
        }
        // The duration may come after the events; so they are checked here, in file order.
        // A later key still shapes the ramp towards it; only a value whose
        // first key is late never sounds.
        std::vector<std::pair<int, double>> late;
        for (const auto& t : scene_.actions)
            if (t.seconds >= scene_.seconds) late.push_back({t.action.line, t.seconds});
        for (const auto& k : scene_.keys) {
            bool first = true;
            // A key counts as first when no earlier key has the same target and kind. With a
            // duration of 10, volume keys at 8 and 12 give no warning, but a lone key at 12 does.
            for (const auto& other : scene_.keys)
                if (other.action.target == k.action.target && other.action.kind == k.action.kind &&
                    other.seconds < k.seconds)
                    first = false;
            if (first && k.seconds >= scene_.seconds) late.push_back({k.action.line, k.seconds});
        }
        // Actions and keys were gathered in two passes; sorting pairs by line first merges them
        // back into the order of the text.
        std::stable_sort(late.begin(), late.end());
        for (const auto& [line, seconds] : late)
            warn(line, "time", shown(seconds) + " is not before the scene's end at " + shown(scene_.seconds) +
                                   " s; it is never heard");
    }

    std::string origin_;
    std::string folder_;
    Scene scene_;
    std::map<std::string, int> soundIndex_;
    std::map<std::string, int> voiceIndex_;
    std::vector<std::string> tokens_;
    size_t pos_ = 0;
    int line_ = 0;
    bool sawDuration_ = false;
};

}  // namespace

const char* actionName(ActionKind kind) { return infoOf(kind).word; }

// Accepts a number or a name in any letter case: "8" and "cave" both give 8. Returns -1 for
// anything else, including an empty word, a fraction or a number above 22.
int roomTypeOf(const std::string& word) {
    char* end = nullptr;
    const double n = std::strtod(word.c_str(), &end);
    if (!word.empty() && end == word.c_str() + word.size())
        return n == std::floor(n) && n >= 0 && n <= 22 ? static_cast<int>(n) : -1;
    const std::string u = upper(word);
    for (size_t i = 0; i < kRoomNames.size(); ++i)
        if (u == kRoomNames[i]) return static_cast<int>(i);
    return -1;
}

std::string roomNameList() { return listOf(std::vector<std::string>(kRoomNames.begin(), kRoomNames.end())); }

// Overrides the scene's own choice of room. Keys need no clearing after parsing, since room is not
// keyframable and `key` refuses it.
void setRoomThroughout(Scene& scene, int room) {
    const auto isRoom = [](const auto& a) { return a.action.kind == ActionKind::Room; };
    scene.actions.erase(std::remove_if(scene.actions.begin(), scene.actions.end(), isRoom), scene.actions.end());
    scene.reactions.erase(std::remove_if(scene.reactions.begin(), scene.reactions.end(), isRoom),
                          scene.reactions.end());
    TimedAction first;
    first.action.kind = ActionKind::Room;
    first.action.target = kWholeScene;
    first.action.values[0] = room;
    // Inserted at the front, so it comes ahead of the other actions in the list.
    scene.actions.insert(scene.actions.begin(), first);
}
// Gives the largest count, so orbit yields 6 even when its phase was left out.
int actionArity(ActionKind kind) { return infoOf(kind).maxValues; }

// `origin` only labels messages and the scene, while `folder` is where relative sound files are
// looked up. Throws SceneError on the first error.
Scene parseScene(const std::string& text, const std::string& origin, const std::string& folder) {
    return Parser(origin, folder).run(text);
}

Scene loadScene(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SceneError(path + ": cannot open the scene file");
    std::ostringstream all;
    all << in.rdbuf();
    const auto slash = path.find_last_of('/');
    // "scenes/a.txt" gives "scenes" and a bare name gives ".". For a file directly under the root
    // the folder is empty, and joining with "/" still yields an absolute path.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    return parseScene(all.str(), path, folder);
}

}  // namespace render
