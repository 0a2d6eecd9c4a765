// Hostile input with headphones, natively through the provider on FAudio:
// listener orientations of no length, parallel to up or not finite, the
// listener on the emitter, and headphones switched on and off at each
// activation. What is rendered stays finite, a listener on the emitter hears
// it centred, and a sound placed normally afterwards is heard on its side.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/entries.h"
#include "provider_ears.h"

namespace quendra::headphones {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool finite(const Ears& e) {
    for (size_t n = 0; n < e.left.size(); ++n)
        if (!std::isfinite(e.left[n]) || !std::isfinite(e.right[n])) return false;
    return !e.left.empty();
}

double rms(const std::vector<float>& s, size_t from = 0) {
    double sum = 0.0;
    for (size_t n = from; n < s.size(); ++n) sum += double(s[n]) * s[n];
    return s.size() <= from ? 0.0 : std::sqrt(sum / double(s.size() - from));
}

TEST(HeadphonesHostile, OrientationsAndPlacesWithoutADirectionRenderFinite) {
    ProviderEars ears(true);
    ASSERT_TRUE(ears.active());
    const std::vector<int16_t> pcm = tone(3000.0, kRate);
    const ObjectHandle s = ears.sample(pcm, 0);
    ASSERT_NE(s, 0u);
    ProviderEars::place(s, {1.0f, 0.0f, 0.0f});
    ProviderEars::start(s);
    const ObjectHandle listener = M3D_3D_open_listener();
    struct Case {
        const char* name;
        float face[3], at[3];
        bool onTheEmitter;
    } cases[] = {
        {"facing nowhere", {0, 0, 0}, {0, 0, 0}, false},
        {"facing up, along its own up", {0, 5, 0}, {0, 0, 0}, false},
        {"facing NaN", {kNaN, kNaN, kNaN}, {0, 0, 0}, false},
        {"facing infinity", {kInf, 0, -kInf}, {0, 0, 0}, false},
        {"tiny", {1e-38f, 0, 1e-38f}, {0, 0, 0}, false},
        {"on the emitter", {0, 0, 1}, {1, 0, 0}, true},
        {"on the emitter, facing nowhere", {0, 0, 0}, {1, 0, 0}, true},
        {"at the end of the range", {0, 0, 1}, {3e38f, -3e38f, 3e38f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The listener faces along the orientation's second triple.
        M3D_set_3D_orientation(listener, 0.0f, 0.0f, 1.0f, c.face[0], c.face[1], c.face[2]);
        M3D_set_3D_position(listener, c.at[0], c.at[1], c.at[2]);
        const Ears heard = ears.render(10);
        EXPECT_TRUE(finite(heard));
        if (!c.onTheEmitter) continue;
        // Heard, and centred: measured over the second half, once the move
        // from the case before has played out.
        const size_t settled = heard.left.size() / 2;
        const double left = rms(heard.left, settled);
        const double right = rms(heard.right, settled);
        // The tone's own rms is 0.35: silence is far below this.
        EXPECT_GT(left, 0.01);
        EXPECT_GT(right, 0.01);
        if (left > 0.0 && right > 0.0) {
            EXPECT_LT(std::fabs(20.0 * std::log10(left / right)), 1.0) << "left " << left << ", right " << right;
        }
    }
    // Back to facing ahead from the centre: the sound on the right is heard there.
    M3D_set_3D_orientation(listener, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f);
    M3D_set_3D_position(listener, 0.0f, 0.0f, 0.0f);
    ears.render(2);
    const Ears after = ears.render(10);
    ASSERT_TRUE(finite(after));
    EXPECT_GT(rms(after.right), 2.0 * rms(after.left));
}

// Switched on and off at each activation, a sample bound in each: finite,
// heard, and on its side.
TEST(HeadphonesHostile, SwitchedAtEachActivation) {
    const std::vector<int16_t> pcm = tone(3000.0, kRate);
    for (int activation = 0; activation < 6; ++activation) {
        const bool on = activation % 2 == 0;
        SCOPED_TRACE(std::string("activation ") + std::to_string(activation) + (on ? ", on" : ", off"));
        ProviderEars ears(on);
        ASSERT_TRUE(ears.active());
        const ObjectHandle s = ears.sample(pcm, 0);
        ASSERT_NE(s, 0u);
        ProviderEars::place(s, {-1.0f, 0.0f, 0.0f});
        ProviderEars::start(s);
        ears.render(2);
        const Ears heard = ears.render(10);
        ASSERT_TRUE(finite(heard));
        EXPECT_GT(rms(heard.left), 2.0 * rms(heard.right));
    }
}

}  // namespace
}  // namespace quendra::headphones
