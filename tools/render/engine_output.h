// Where the mixed sound comes from: the provider's engine, pulled one engine
// quantum at a time so that scene events land at exact sample times.
#pragma once

#include <cstdint>
#include <string>

namespace render {

class EngineOutput {
public:
    virtual ~EngineOutput() = default;

    // Before the provider activates its engine: the format to render. False
    // with `error` set when this output cannot give it.
    virtual bool prepare(uint32_t rate, uint32_t channels, std::string& error) = 0;
    [[nodiscard]] virtual uint32_t quantumFrames() const = 0;
    // After activation: the format the engine really mixes.
    [[nodiscard]] virtual uint32_t channels() const = 0;
    [[nodiscard]] virtual uint32_t rate() const = 0;
    // Mixes the next quantum into `out` (quantumFrames() × channels() floats,
    // interleaved). End-of-sample callbacks of the quantum have run when it returns.
    virtual bool pull(float* out, std::string& error) = 0;
};

}  // namespace render
