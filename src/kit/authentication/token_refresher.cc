/*
 * Adapts the free refresh functions to the plugin interface, holding no state of its own.
 */
#include "kit/authentication/token_refresher.h"

#include "kit/authentication/refresh.h"

namespace stowbay::kit::authentication {
namespace {

class HTTPTokenRefresher : public plugin::TokenRefresher {
 public:
  base::Expected<std::string> RefreshIAMToken(configuration::ReadWriter& config) override {
    // The qualifier is needed: inside the class the bare name finds this method, which would then
    // call itself without end.
    return authentication::RefreshIAMToken(config);
  }
  base::Expected<std::string> RefreshUAAToken(configuration::ReadWriter& config) override {
    return authentication::RefreshUAAToken(config);
  }
};

}  // namespace

std::shared_ptr<plugin::TokenRefresher> NewTokenRefresher() { return std::make_shared<HTTPTokenRefresher>(); }

}  // namespace stowbay::kit::authentication
