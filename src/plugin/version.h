#pragma once

#include "plugin/metadata.h"

namespace stowbay::plugin {

// The plugin's own version, from the project version.
inline constexpr VersionType kPluginVersion{SB_VERSION_MAJOR, SB_VERSION_MINOR, SB_VERSION_PATCH};

// The oldest host CLI the plugin works with.
inline constexpr VersionType kMinCliVersion{0, 4, 2};

}  // namespace stowbay::plugin
