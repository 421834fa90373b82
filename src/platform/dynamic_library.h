#pragma once

#include <string>

#include "base/expected.h"

namespace stowbay::platform {

// A shared library loaded at run time. Libraries needed only by some commands
// are loaded on first use, so that the others start without paying for them.
// The library stays loaded until the object is destroyed; a process-wide
// loader keeps its object for the life of the process.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  ~DynamicLibrary();

  // Load the library `name` ("libcurl.so.4", "libcurl-x64.dll") from the
  // system's search path. The error names the library and the loader's reason.
  static base::Expected<DynamicLibrary> Open(const std::string& name);

  // Return the address of the function or object `symbol`. The error names
  // the symbol and the loader's reason.
  base::Expected<void*> Symbol(const std::string& symbol) const;

  bool IsOpen() const { return handle_ != nullptr; }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void Close();

  void* handle_ = nullptr;
};

}  // namespace stowbay::platform
