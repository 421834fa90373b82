#include "kit/rest/curl_library.h"

#include <mutex>
#include <string>
#include <utility>

#include "platform/dynamic_library.h"

namespace stowbay::kit::rest {
namespace {

// The library's file name, chosen per platform by the build
// (SB_CURL_LIBRARY_NAME): the ABI version libcurl has kept since 7.16.
constexpr const char* kLibraryName = SB_CURL_LIBRARY_NAME;

struct LoadedCurl {
  platform::DynamicLibrary library;
  CurlLibrary functions{};
  std::string error;  // empty once everything resolved
};

template <typename Function>
base::Expected<void> Resolve(const platform::DynamicLibrary& library, const char* name,
                             Function& function) {
  auto address = library.Symbol(name);
  if (!address) return std::move(address).error();
  // POSIX and Windows both guarantee that a function's address survives the
  // round trip through void*.
  function = reinterpret_cast<Function>(*address);
  return {};
}

constexpr const char* kLoadError = "libcurl could not be loaded: ";

// Open `name` into `loaded` and resolve every function.
base::Expected<void> Open(const std::string& name, LoadedCurl& loaded) {
  auto library = platform::DynamicLibrary::Open(name);
  if (!library) return std::move(library).error();
  loaded.library = std::move(*library);
#define SB_CURL_RESOLVE(name) SB_TRY(Resolve(loaded.library, "curl_" #name, loaded.functions.name));
  SB_CURL_FUNCTIONS(SB_CURL_RESOLVE)
#undef SB_CURL_RESOLVE
  return {};
}

#ifdef SB_CURL_STATIC
// Linked into the executable (the Windows build, which ships one file): the
// same table, filled from the linked functions.
void Link(CurlLibrary& f) {
#define SB_CURL_TAKE(name) f.name = &curl_##name;
  SB_CURL_FUNCTIONS(SB_CURL_TAKE)
#undef SB_CURL_TAKE
}
#endif

base::Expected<void> Load(LoadedCurl& loaded) {
#ifdef SB_CURL_STATIC
  Link(loaded.functions);
#else
  SB_TRY(Open(kLibraryName, loaded));
#endif
  const CurlLibrary& f = loaded.functions;
  const CURLcode code = f.global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return base::MakeError(f.easy_strerror(code));
  return {};
}

}  // namespace

base::Expected<const CurlLibrary*> LoadCurlLibrary() {
  // Never destroyed: libcurl stays loaded until the process ends, as handles
  // may still be cleaned up from static destructors.
  static LoadedCurl* const loaded = new LoadedCurl();
  static std::once_flag once;
  std::call_once(once, [] {
    auto result = Load(*loaded);
    if (!result) loaded->error = kLoadError + result.error().message;
  });
  if (!loaded->error.empty()) return base::MakeError(loaded->error);
  return &loaded->functions;
}

base::Expected<void> ProbeCurlLibrary(const std::string& name) {
  LoadedCurl probe;
  auto result = Open(name, probe);
  if (!result) return base::MakeError(kLoadError + result.error().message);
  return {};
}

}  // namespace stowbay::kit::rest
