/*
 * Paces a provider that plays by itself: each pull returns silence, but only after one more
 * quantum should have been heard. prepare has to succeed first, since the waits divide by the rate
 * or the channel count. pull counts quanta in pulled_, and both waits work out their target from
 * that count, one as a time and the other as a capture length.
 */
#include "realtime_output.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace render {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for any device to start; a sink silent this long has stopped.
constexpr auto kStalled = std::chrono::seconds(3);

class RealtimeOutput final : public EngineOutput {
public:
    explicit RealtimeOutput(std::string captureFile) : capture_(std::move(captureFile)) {}

    bool prepare(uint32_t rate, uint32_t channels, std::string& error) override {
        // The lower bound on the rate also keeps quantumFrames above zero.
        if (rate < 8000 || channels == 0) {
            error = "cannot play " + std::to_string(channels) + " channels at " + std::to_string(rate) + " Hz";
            return false;
        }
        rate_ = rate;
        channels_ = channels;
        return true;
    }
    // One hundredth of a second, as the engines mix.
    uint32_t quantumFrames() const override { return rate_ / 100; }
    uint32_t channels() const override { return channels_; }
    uint32_t rate() const override { return rate_; }

    // The sound went to the device: what is handed back is silence.
    bool pull(float* out, std::string& error) override {
        std::memset(out, 0, sizeof(float) * quantumFrames() * channels_);
        ++pulled_;
        return capture_.empty() ? waitForClock() : waitForCapture(error);
    }

private:
    bool waitForClock() {
        // The target is measured from the first pull instead of adding up sleeps, so delays do not
        // accumulate: at 48000 Hz the third pull is due 30 ms after the start.
        if (pulled_ == 1) start_ = Clock::now();
        const auto due = std::chrono::duration<double>(double(pulled_) * quantumFrames() / rate_);
        std::this_thread::sleep_until(start_ + std::chrono::duration_cast<Clock::duration>(due));
        return true;
    }

    uint64_t capturedFrames() const {
        std::error_code failed;
        const auto bytes = std::filesystem::file_size(capture_, failed);
        // A file that cannot be measured, perhaps not created yet, counts as empty.
        return failed ? 0 : uint64_t(bytes) / (sizeof(float) * channels_);
    }

    bool waitForCapture(std::string& error) {
        // Sound already in the file before the first pull must not count as progress.
        if (pulled_ == 1) base_ = capturedFrames();
        const uint64_t due = base_ + pulled_ * quantumFrames();
        uint64_t seen = capturedFrames();
        auto grew = Clock::now();
        while (seen < due) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const uint64_t now = capturedFrames();
            if (now != seen) {
                seen = now;
                // Any change in size restarts the stall timer, so a slow capture is tolerated and
                // only a still one fails.
                grew = Clock::now();
            } else if (Clock::now() - grew > kStalled) {
                error = "the capture " + capture_ + " stopped growing: the device plays no more";
                return false;
            }
        }
        return true;
    }

    std::string capture_;
    uint32_t rate_ = 0;
    uint32_t channels_ = 0;
    uint64_t pulled_ = 0;
    uint64_t base_ = 0;
    Clock::time_point start_;
};

}  // namespace

std::unique_ptr<EngineOutput> realtimeOutput(const std::string& captureFile) {
    return std::make_unique<RealtimeOutput>(captureFile);
}

}  // namespace render
