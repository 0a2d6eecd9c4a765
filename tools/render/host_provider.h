// The scene player's provider calls made through our stand-in host: each
// entry is looked up once by its registered name and called with the types it
// was registered with.
#pragma once

#include <memory>

#include "host_driver.h"
#include "provider_calls.h"

namespace render {

std::unique_ptr<ProviderCalls> providerThroughHost(const qhost::Host& host, bool integerVolumes);

}  // namespace render
