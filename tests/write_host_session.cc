// stowbay-host-session: write a logged-in host session for the emulator.
//
//   stowbay-host-session --ready-file FILE --config-home DIR [--region NAME] [--api-endpoint URL]
//
// FILE is what `stowbay-emulator --ready-file FILE` wrote. Afterwards run the
// plugin with ORVANECLOUD_CONFIG_HOME=DIR, SSL_CERT_FILE=<ca_file>,
// SB_REGIONS_URL=<regions_url> and IAM_ENDPOINT=<iam_endpoint> of that file.

#include <iostream>
#include <string>

#include "tests/host_session.h"

int main(int argc, char** argv) {
  std::string ready_file, config_home, region = "us-south", api_endpoint;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--ready-file") {
      ready_file = value;
    } else if (name == "--config-home") {
      config_home = value;
    } else if (name == "--region") {
      region = value;
    } else if (name == "--api-endpoint") {
      api_endpoint = value;
    } else {
      std::cerr << "stowbay-host-session: unknown option " << name << "\n";
      return 2;
    }
  }
  if (ready_file.empty() || config_home.empty() || argc % 2 == 0) {
    std::cerr << "usage: stowbay-host-session --ready-file FILE --config-home DIR [--region NAME] "
                 "[--api-endpoint URL]\n";
    return 2;
  }
  auto session = stowbay::testing::HostSessionFromReadyFile(ready_file);
  if (!session) {
    std::cerr << "stowbay-host-session: " << session.error().message << "\n";
    return 1;
  }
  session->region = region;
  if (!api_endpoint.empty()) session->api_endpoint = api_endpoint;
  auto written = stowbay::testing::WriteHostSession(config_home, *session);
  if (!written) {
    std::cerr << "stowbay-host-session: " << written.error().message << "\n";
    return 1;
  }
  return 0;
}
