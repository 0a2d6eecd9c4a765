// The engine choices of one activation, decided once, by one pure function,
// from the switches a player may force and the engine's identity: whether
// its filtered sends are corrected (policy/filtered_sends.h), whether slots
// of equal reverb parameters share one reverb (reverb/groups.h), whether the
// voice changes of one host call go to the engine as one operation set
// (core/voice_changes.h), whether sounds play through the measured head for
// headphones (spatial/binaural_graph.h). Activation builds from them, the log writes them
// and quendra-check prints them, each from the same record.
#pragma once

#include <cstdint>

#include "platform/engine_identity.h"

namespace quendra::policy {

// What a player's switch says.
enum class Choice : uint8_t { Automatic, On, Off };

// Every switch, as read (settings/snapshot.h). A switch that adds a part of
// the graph gets a field here, a choice in EngineChoices and its rule in
// decideEngine.
struct EngineSwitches {
    Choice correctFilteredSends = Choice::Automatic;
    Choice sharedReverb = Choice::Automatic;
    Choice headphones = Choice::Automatic;
};

// Why a choice is what it is.
enum class Reason : uint8_t {
    Forced,                 // by the player's switch
    EngineFiltersWholeMix,  // the engine's fault, which the correction answers
    EngineFiltersEachSend,  // the engine is right: nothing to answer
    SendsCorrected,         // the graph already departs from one voice per send
    SendsNotCorrected,      // the filtered-send correction is off
    EngineDefersSets,       // the engine defers them, and the layer keeps their calls
    EngineLeftAsItIs,       // its calls stay exactly as they were
    NotAsked,               // a player's choice alone, and nobody asked for it
};

struct Decision {
    bool on = false;
    Reason why = Reason::EngineFiltersEachSend;
};

struct EngineChoices {
    Decision correctSends;
    Decision shareReverbs;
    // No switch: where the engine defers sets and the correction keeps
    // their calls (policy/deferred_calls.h). Without the correction the sets
    // would be FAudio's own queue, which walks the whole queue and takes a
    // heap block for every call: slower than the calls made at once.
    Decision operationSets;
    // A part of the graph a switch adds is a Decision here; the step of
    // activation that builds it takes it as an argument. Headphones are
    // wanted only when a player switches them on (spatial/binaural_graph.h
    // builds them, where the device and the engine allow).
    Decision headphones;
};

[[nodiscard]] EngineChoices decideEngine(const EngineSwitches& switches,
                                         const platform::EngineIdentity& engine) noexcept;

}  // namespace quendra::policy
