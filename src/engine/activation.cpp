#include "engine/activation.h"

#include "engine/state.h"
#include "provider/entries.h"

// Placeholder handlers until this subsystem lands: each answers as for a
// handle that is no sample.
namespace quendra {

HRESULT createEngine() noexcept {
    return hr::fail;
}

int32_t activateEngine() noexcept {
    return 8;
}

int32_t deactivateEngine() noexcept {
    return 8;
}

int32_t QAPI M3D_activate(int32_t /*enable*/) noexcept {
    return 8;
}

}  // namespace quendra
