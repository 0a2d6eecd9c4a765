// What an entry of an effect chain is natively: an IUnknown behind which
// FAudio finds the FAPO it runs. FAudio's reverb and the effects of our own
// (platform/effect_adapter.h) both are one.
#pragma once

#include <FAPO.h>

#include "platform/abi.h"

namespace quendra::platform {

class FapoCarrier : public IUnknown {
public:
    [[nodiscard]] virtual FAPO* fapo() noexcept = 0;

protected:
    ~FapoCarrier() = default;
};

}  // namespace quendra::platform
