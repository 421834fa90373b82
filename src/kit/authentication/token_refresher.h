#pragma once

// The token refresher that a `PluginContext` uses in a real run: it sends the
// refresh requests of refresh.h.

#include <memory>

#include "kit/plugin/token_refresher.h"

namespace stowbay::kit::authentication {

// Return a refresher forwarding to `RefreshIAMToken` and `RefreshUAAToken`
// with the default transport (no time limit, no trace).
std::shared_ptr<plugin::TokenRefresher> NewTokenRefresher();

}  // namespace stowbay::kit::authentication
