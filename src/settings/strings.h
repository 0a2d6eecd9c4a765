#pragma once

#include <cstdint>

namespace quendra {

// Placeholder until the string classes land.
class AString {
public:
    const char* chars = nullptr;
    uint32_t length = 0;
};

}  // namespace quendra
