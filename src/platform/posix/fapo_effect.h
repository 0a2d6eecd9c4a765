// What an entry of an effect chain is natively: an IUnknown behind which
// FAudio finds the FAPO it runs. FAudio's reverb and the effects of our own
// (platform/effect_adapter.h) both are one.
#pragma once

#include <FAPO.h>

#include <atomic>

#include "platform/abi.h"

namespace quendra::platform {

// Answers IUnknown only, with itself; goes with its last reference.
class FapoCarrier : public IUnknown {
public:
    [[nodiscard]] virtual FAPO* fapo() noexcept = 0;

    HRESULT QAPI QueryInterface(const GUID& iid, void** out) override {
        if (!out) return hr::invalidArg;
        *out = nullptr;
        if (iid != IID_IUnknown) return hr::noInterface;
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return hr::ok;
    }
    uint32_t QAPI AddRef() override { return refs_.fetch_add(1) + 1; }
    uint32_t QAPI Release() override {
        const uint32_t left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~FapoCarrier() = default;

private:
    std::atomic<uint32_t> refs_{1};
};

}  // namespace quendra::platform
