// A test fixture that gives every test a fresh provider: the fake platform
// installed, the engine records and the host table at their load-time values.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/state.h"
#include "fake/fake_platform.h"

namespace quendra::fake {

// Puts gEngine and gHost back to their values at library load, without any
// platform call (the fake owns every object, so nothing leaks), and the log
// off; with QUENDRA_LOG_LEVEL set in the real environment, at that level into
// QUENDRA_LOG_FILE (null: the standard error), so a whole run can be made
// with the log on.
void resetProviderState();

// Builds an active engine straight into gEngine out of fake objects, without
// the activation code: engine, mastering voice, the fake's device details,
// listener defaults and 64 default slots, each
// with a fake reverb inside a fake submix voice when `withSubmixVoices`.
// Creates the engine lock if it does not exist. Clears the call log after.
void buildEngineDirectly(FakePlatform& fake, bool withSubmixVoices = true);

// Marks the lowest Free slot Done and returns it, as allocation does.
SampleSlot& takeSlot();

// Binds data to a slot directly, as an accepted M3D_set_3D_sample_data does:
// a fake source voice with the filtered sends, format, data, buffer, Stopped.
// Clears the call log after.
void bindDirectly(FakePlatform& fake, SampleSlot& slot, const void* data, uint32_t length,
                  uint32_t rate = 22050);

// Plays a bound slot directly, as a start does without the mix: its buffer
// submitted and counted, its voice running, the slot Playing.
void playDirectly(SampleSlot& slot);

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override { resetProviderState(); }
    void TearDown() override { resetProviderState(); }
    FakePlatform fake;
};

// Activation reads and writes the settings file below the current directory:
// a test of this fixture runs in a fresh folder of its own, with the
// provider started.
class StartedInFolderTest : public ProviderTest {
protected:
    explicit StartedInFolderTest(std::string name) : name_(std::move(name)) {}
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path folder_;

private:
    std::string name_;
    std::filesystem::path previous_;
};

}  // namespace quendra::fake
