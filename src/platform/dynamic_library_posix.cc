#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

namespace stowbay::platform {
namespace {

std::string LastError() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() { Close(); }

void DynamicLibrary::Close() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}

base::Expected<DynamicLibrary> DynamicLibrary::Open(const std::string& name) {
  // RTLD_LOCAL keeps the library's symbols (and those of what it pulls in)
  // out of the global namespace, where they could clash with the statically
  // linked copies of the same libraries in the executable.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return base::MakeError(LastError());
  return DynamicLibrary(handle);
}

base::Expected<void*> DynamicLibrary::Symbol(const std::string& symbol) const {
  if (handle_ == nullptr) return base::MakeError(symbol + ": no library loaded");
  // A symbol may legitimately be null, so dlerror() tells failure apart.
  ::dlerror();
  void* address = ::dlsym(handle_, symbol.c_str());
  if (address == nullptr) {
    const char* text = ::dlerror();
    if (text != nullptr) return base::MakeError(text);
  }
  return address;
}

}  // namespace stowbay::platform
