#include "engine/state.h"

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
    EXPECT_EQ(slot.status, Free);
    EXPECT_EQ(slot.volume, 0);
    EXPECT_FLOAT_EQ(slot.face.z, 1.0f);
    EXPECT_FLOAT_EQ(slot.up.y, 1.0f);
    EXPECT_FLOAT_EQ(slot.minDistance, 1.0f);
    EXPECT_FLOAT_EQ(slot.coneInnerAngle, 360.0f);
    EXPECT_EQ(slot.buffer.pAudioData, nullptr);
    EXPECT_EQ(slot.eosCallback, nullptr);
    // The slot's own objects survive.
    EXPECT_NE(slot.submixVoice, nullptr);
}

}  // namespace
}  // namespace quendra
