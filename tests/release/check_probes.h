// What the check's verdict tests share: a text search and an engine probe
// made to order.
#pragma once

#include <cstdint>
#include <string>

#include "diagnosis.h"

namespace quendra::check::probes {

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline EngineProbe engine(int32_t create, int32_t init, bool counted, uint32_t devices) {
    EngineProbe p;
    p.createResult = create;
    p.initializeResult = init;
    p.counted = counted;
    p.deviceCount = devices;
    return p;
}

}  // namespace quendra::check::probes
