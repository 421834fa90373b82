#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace stowbay::platform {

// Return the value of environment variable `name`, or none when it is unset.
// A variable set to the empty string gives an empty value.
std::optional<std::string> LookupEnv(const std::string& name);

// Return the value of environment variable `name`, empty when unset.
std::string GetEnv(const std::string& name);

// Set environment variable `name` to `value` for this process and its
// children.
base::Expected<void> SetEnv(const std::string& name, const std::string& value);

// Remove environment variable `name` from this process's environment.
base::Expected<void> UnsetEnv(const std::string& name);

// Return the operating system's idea of the user's home directory, or empty
// when it has none. POSIX: HOME, else the password database. Windows:
// USERPROFILE, else HOMEDRIVE followed by HOMEPATH, else the profile folder.
std::string HomeDirectory();

// Return the program's arguments after the program name, in UTF-8. POSIX:
// `argv` as given. Windows: the process's UTF-16 command line, split as the
// C runtime splits it (`argv` is in the ANSI code page there and loses what
// that code page cannot show).
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace stowbay::platform
