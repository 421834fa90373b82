#pragma once

namespace stowbay::platform {

// Whether the file system keeps POSIX permission bits for files. Where it
// does not, archives made from local files give every entry 0755.
#ifdef _WIN32
inline constexpr bool kPosixFileModes = false;
#else
inline constexpr bool kPosixFileModes = true;
#endif

}  // namespace stowbay::platform
