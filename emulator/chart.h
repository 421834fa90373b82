#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/expected.h"

namespace stowbay::emulator {

// Read "name" and "version" from the Chart.yaml at the top of a packaged Helm
// chart (a gzip-compressed tar whose entries sit below one folder).
base::Expected<std::pair<std::string, std::string>> ReadChartNameAndVersion(std::string_view archive);

}  // namespace stowbay::emulator
