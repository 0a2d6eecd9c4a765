#include "platform/pause.h"

#include <chrono>
#include <thread>

namespace quendra::platform {

void yieldThread() noexcept { std::this_thread::yield(); }

void sleepMicroseconds(uint32_t microseconds) noexcept {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

}  // namespace quendra::platform
