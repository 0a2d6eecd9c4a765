/*
 * Tests for timing: Timeline turns a parsed scene's seconds into frames, sorts its actions, hands
 * them out step by step and interpolates keyframes, while Motion works out a position from a frame
 * and the rate. Scenes come from text through parseScene; motions are filled in by hand. A rate of
 * 1000 makes one frame a millisecond, which keeps the expected values easy to check.
 */
#include "timeline.h"

#include <cmath>
#include <gtest/gtest.h>

namespace render {
namespace {

TEST(Timeline, EventsComeInTimeOrderAndSceneOrderAmongEqualTimes) {
    const Scene s = parseScene(
        "duration 5\nsound h length 1 tone 440\nvoice a h\nvoice b h\n"
        "at 2 a stop\nat 0.5 b start\nat 2 b volume 0.5\nat 0 a start\nat 2 a volume 0.1\n",
        "t");
    Timeline t(s, 48000);
    const auto& e = t.events();
    ASSERT_EQ(e.size(), 5u);
    const int64_t frames[] = {0, 24000, 96000, 96000, 96000};
    const int lines[] = {8, 6, 5, 7, 9};
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].frame, frames[i]) << i;
        EXPECT_EQ(e[i].action.line, lines[i]) << i;
    }
    EXPECT_EQ(t.totalFrames(), 240000);
}

TEST(Timeline, TakeBeforeHandsEachEventOutOnce) {
    const Scene s = parseScene(
        "duration 1\nsound h length 1 tone 440\nvoice a h\nat 0.01 a start\nat 0.02 a stop\n", "t");
    Timeline t(s, 48000);
    EXPECT_TRUE(t.takeBefore(480).empty());  // 0.01 s is frame 480 exactly: not before it
    EXPECT_EQ(t.takeBefore(481).size(), 1u);
    EXPECT_TRUE(t.takeBefore(481).empty());
    // Far past the scene's 48000 frames, so all that is left comes out: the stop at frame 960.
    const auto rest = t.takeBefore(1 << 30);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].action.kind, ActionKind::Stop);
}

TEST(Timeline, KeyframesInterpolateAndHoldTheLastValue) {
    const Scene s = parseScene(
        "duration 4\nsound h length 1 tone 440\nvoice a h\n"
        "key 3 a position 4 0 -2\nkey 1 a position 0 0 2\nkey 2 a occlusion 0.5\n", "t");
    // The position keys are written with 3 s before 1 s, so they must be sorted before
    // interpolating.
    Timeline t(s, 1000);
    ASSERT_EQ(t.tracks().size(), 2u);
    const KeyTrack& pos = t.tracks()[0];
    EXPECT_EQ(pos.kind, ActionKind::Position);
    struct Case {
        int64_t frame;
        bool active;
        double x, z;
    };
    // Frame 1500 is a quarter of the way from 1000 to 3000: x = 0 + 4 / 4 = 1, z = 2 - 4 / 4 = 1.
    const Case cases[] = {{0, false, 0, 0},   {999, false, 0, 0}, {1000, true, 0, 2}, {1500, true, 1, 1},
                          {2750, true, 3.5, -1.5}, {3000, true, 4, -2}, {9000, true, 4, -2}};
    for (const auto& c : cases) {
        Values v{};
        EXPECT_EQ(pos.evaluate(c.frame, v), c.active) << c.frame;
        // Before the first key a track gives no value, so v is not checked.
        if (!c.active) continue;
        EXPECT_NEAR(v[0], c.x, 1e-9) << c.frame;
        EXPECT_NEAR(v[2], c.z, 1e-9) << c.frame;
    }
    Values v{};
    ASSERT_TRUE(t.tracks()[1].evaluate(2500, v));  // a single key holds from its time on
    EXPECT_DOUBLE_EQ(v[0], 0.5);
}

TEST(Timeline, MotionsMoveFromTheirStart) {
    Motion m;
    m.kind = Motion::Kind::Velocity;
    m.startFrame = 100;
    m.from = {1, 2, 3};
    m.param = {2, 0, -1};
    auto p = m.positionAt(100 + 50, 100);  // half a second later
    EXPECT_DOUBLE_EQ(p[0], 2.0);
    EXPECT_DOUBLE_EQ(p[1], 2.0);
    EXPECT_DOUBLE_EQ(p[2], 2.5);

    Motion o;
    o.kind = Motion::Kind::Orbit;
    o.param = {1, 0.5, -1, 3, 4, 0};  // centre, radius 3, 4 s a turn
    // Each second is a quarter turn. Phase 0 starts at +z from the centre, (1, -1 + 3), and moves
    // towards +x, (1 + 3, -1).
    const struct {
        double seconds, x, z;
    } points[] = {{0, 1, 2}, {1, 4, -1}, {2, 1, -4}, {3, -2, -1}, {4, 1, 2}};
    for (const auto& c : points) {
        p = o.positionAt(static_cast<int64_t>(c.seconds * 1000), 1000);
        EXPECT_NEAR(p[0], c.x, 1e-9) << c.seconds;
        EXPECT_NEAR(p[1], 0.5, 1e-9) << c.seconds;
        EXPECT_NEAR(p[2], c.z, 1e-9) << c.seconds;
    }
}

}  // namespace
}  // namespace render
