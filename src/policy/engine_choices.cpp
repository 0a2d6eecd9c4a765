#include "policy/engine_choices.h"

#include "policy/engine_facts.h"

namespace quendra::policy {
namespace {

// What the player forced, else what the engine asks for.
Decision forcedOr(Choice choice, bool automatic, Reason on, Reason off) noexcept {
    if (choice != Choice::Automatic) return {choice == Choice::On, Reason::Forced};
    return {automatic, automatic ? on : off};
}

}  // namespace

EngineChoices decideEngine(const EngineSwitches& switches, const platform::EngineIdentity& engine) noexcept {
    const EngineFacts facts = factsOf(engine.kind);
    EngineChoices choices;
    choices.correctSends = forcedOr(switches.correctFilteredSends, facts.filtersWholeMix,
                                    Reason::EngineFiltersWholeMix, Reason::EngineFiltersEachSend);
    const bool corrected = choices.correctSends.on;
    // On a right engine nothing corrects its sends, and nothing asks for sharing either.
    const Reason unshared = choices.correctSends.why == Reason::EngineFiltersEachSend
                                ? Reason::EngineFiltersEachSend
                                : Reason::SendsNotCorrected;
    choices.shareReverbs = forcedOr(switches.sharedReverb, corrected, Reason::SendsCorrected, unshared);
    if (!facts.defersOperationSets)
        choices.operationSets = {false, Reason::EngineLeftAsItIs};
    else
        choices.operationSets = {corrected, corrected ? Reason::EngineDefersSets : Reason::SendsNotCorrected};
    // Never the provider's own idea: "auto", absent or not understood is off.
    if (switches.headphones == Choice::Automatic)
        choices.headphones = {false, Reason::NotAsked};
    else
        choices.headphones = {switches.headphones == Choice::On, Reason::Forced};
    return choices;
}

}  // namespace quendra::policy
