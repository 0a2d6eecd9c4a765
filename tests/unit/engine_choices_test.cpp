// The one decision of an activation, as a table: the engine's identity and
// the switches a player may force, and every choice with why.
#include "policy/engine_choices.h"

#include <gtest/gtest.h>

#include <string>

namespace quendra::policy {
namespace {

using platform::EngineKind;
using R = Reason;
constexpr Choice kAuto = Choice::Automatic, kOn = Choice::On, kOff = Choice::Off;

const char* kindName(EngineKind kind) {
    switch (kind) {
        case EngineKind::FAudio: return "FAudio";
        case EngineKind::WineBuiltin: return "Wine's builtin";
        case EngineKind::WindowsDll: return "a Windows DLL";
        default: return "unknown";
    }
}

const char* choiceName(Choice choice) {
    return choice == kOn ? "on" : choice == kOff ? "off" : "automatic";
}

TEST(EngineChoices, EachChoiceFollowsTheEngineUnlessForced) {
    struct Expected {
        bool on;
        Reason why;
    };
    struct Case {
        EngineKind kind;
        Choice sends, sharing;
        Expected correct, share, sets;
    } cases[] = {
        // Automatic: the engine's facts decide everything.
        {EngineKind::FAudio, kAuto, kAuto,
         {true, R::EngineFiltersWholeMix}, {true, R::SendsCorrected}, {true, R::EngineDefersSets}},
        {EngineKind::WineBuiltin, kAuto, kAuto,
         {true, R::EngineFiltersWholeMix}, {true, R::SendsCorrected}, {true, R::EngineDefersSets}},
        {EngineKind::WindowsDll, kAuto, kAuto,
         {false, R::EngineFiltersEachSend}, {false, R::EngineFiltersEachSend}, {false, R::EngineLeftAsItIs}},
        {EngineKind::Unknown, kAuto, kAuto,
         {false, R::EngineFiltersEachSend}, {false, R::EngineFiltersEachSend}, {false, R::EngineLeftAsItIs}},
        // The correction forced off where the engine needs it: no shared
        // reverbs, and no sets, which only the layer's kept calls make cheap.
        {EngineKind::WineBuiltin, kOff, kAuto,
         {false, R::Forced}, {false, R::SendsNotCorrected}, {false, R::SendsNotCorrected}},
        {EngineKind::FAudio, kOff, kAuto,
         {false, R::Forced}, {false, R::SendsNotCorrected}, {false, R::SendsNotCorrected}},
        // Forced on where the engine is right: reverbs follow, Microsoft's calls stay as they were.
        {EngineKind::WindowsDll, kOn, kAuto,
         {true, R::Forced}, {true, R::SendsCorrected}, {false, R::EngineLeftAsItIs}},
        {EngineKind::FAudio, kOn, kAuto,
         {true, R::Forced}, {true, R::SendsCorrected}, {true, R::EngineDefersSets}},
        // Sharing forced either way changes nothing else.
        {EngineKind::FAudio, kAuto, kOff,
         {true, R::EngineFiltersWholeMix}, {false, R::Forced}, {true, R::EngineDefersSets}},
        {EngineKind::WindowsDll, kAuto, kOn,
         {false, R::EngineFiltersEachSend}, {true, R::Forced}, {false, R::EngineLeftAsItIs}},
        {EngineKind::WineBuiltin, kOff, kOn,
         {false, R::Forced}, {true, R::Forced}, {false, R::SendsNotCorrected}},
        {EngineKind::Unknown, kOn, kOff,
         {true, R::Forced}, {false, R::Forced}, {false, R::EngineLeftAsItIs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + ", CorrectFilteredSends " + choiceName(c.sends) +
                     ", SharedReverb " + choiceName(c.sharing));
        platform::EngineIdentity engine;
        engine.kind = c.kind;
        EngineSwitches switches;
        switches.correctFilteredSends = c.sends;
        switches.sharedReverb = c.sharing;
        const EngineChoices made = decideEngine(switches, engine);
        EXPECT_EQ(made.correctSends.on, c.correct.on);
        EXPECT_EQ(made.correctSends.why, c.correct.why);
        EXPECT_EQ(made.shareReverbs.on, c.share.on);
        EXPECT_EQ(made.shareReverbs.why, c.share.why);
        EXPECT_EQ(made.operationSets.on, c.sets.on);
        EXPECT_EQ(made.operationSets.why, c.sets.why);
    }
}

}  // namespace
}  // namespace quendra::policy
