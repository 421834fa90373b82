#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "i18n/embedded_files.h"

namespace stowbay::i18n {

// Return the decompressed bytes of the embedded file `name`. Backslashes in
// `name` count as "/", so a name joined with the platform's path separator
// works.
base::Expected<std::string> Asset(std::string_view name);

// Return the decompressed bytes of the file `name` among `files`.
base::Expected<std::string> Asset(std::span<const EmbeddedFile> files, std::string_view name);

}  // namespace stowbay::i18n
