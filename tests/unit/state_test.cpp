#include "core/state.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quendra {
namespace {

TEST(HandleRule, OnlySlotsOfTheCurrentPoolAreSamples) {
    SampleSlot pool[kSlotCount];
    for (auto& slot : pool) resetSlot(slot);
    gEngine.slots = pool;
    EXPECT_EQ(slotFromHandle(handleOf(&pool[0])), &pool[0]);
    EXPECT_EQ(slotFromHandle(handleOf(&pool[63])), &pool[63]);
    EXPECT_EQ(slotFromHandle(0), nullptr);
    EXPECT_EQ(slotFromHandle(handleOf(&pool[0]) + 4), nullptr);  // inside a slot
    EXPECT_EQ(slotFromHandle(handleOf(&pool[63]) + sizeof(SampleSlot)), nullptr);  // past the end
    EXPECT_EQ(slotFromHandle(handleOf(&gEngine.listener)), nullptr);
    EXPECT_TRUE(isListenerHandle(handleOf(&gEngine.listener)));
    EXPECT_FALSE(isListenerHandle(0));
    gEngine.slots = nullptr;
    EXPECT_EQ(slotFromHandle(handleOf(&pool[0])), nullptr);  // stale after deactivation
}

TEST(SlotDefaults, FreshSlotHoldsTheDocumentedDefaults) {
    SampleSlot slot;
    std::memset(&slot, 0xAB, sizeof slot);
    resetSlot(slot);
    EXPECT_EQ(slot.isSample, 1u);
    EXPECT_EQ(slot.status, static_cast<uint32_t>(Free));
    EXPECT_EQ(slot.face.x, 0.0f);
    EXPECT_EQ(slot.face.y, 0.0f);
    EXPECT_EQ(slot.face.z, 1.0f);
    EXPECT_EQ(slot.up.x, 0.0f);
    EXPECT_EQ(slot.up.y, 1.0f);
    EXPECT_EQ(slot.up.z, 0.0f);
    EXPECT_EQ(slot.minDistance, 1.0f);
    EXPECT_EQ(slot.coneInnerAngle, 360.0f);
    EXPECT_EQ(slot.effectsLevel, 0.0f);

    // Every other byte that belongs to the sample is zero: volume, rate, loop,
    // distances, cone, timer, callback, voice, format and buffer alike.
    SampleSlot rest = slot;
    rest.isSample = 0;
    rest.status = 0;
    rest.face.z = 0.0f;
    rest.up.y = 0.0f;
    rest.minDistance = 0.0f;
    rest.coneInnerAngle = 0.0f;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&rest);
    for (size_t i = 0; i < offsetof(SampleSlot, reverbEffect); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;

    // The slot's own objects survive.
    EXPECT_NE(slot.reverbEffect, nullptr);
    EXPECT_NE(slot.submixVoice, nullptr);
}

}  // namespace
}  // namespace quendra
