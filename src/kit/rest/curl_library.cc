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
  CurlLibrary& f = loaded.functions;
  const platform::DynamicLibrary& lib = loaded.library;
  SB_TRY(Resolve(lib, "curl_global_init", f.global_init));
  SB_TRY(Resolve(lib, "curl_easy_init", f.easy_init));
  SB_TRY(Resolve(lib, "curl_easy_cleanup", f.easy_cleanup));
  SB_TRY(Resolve(lib, "curl_easy_setopt", f.easy_setopt));
  SB_TRY(Resolve(lib, "curl_easy_perform", f.easy_perform));
  SB_TRY(Resolve(lib, "curl_easy_getinfo", f.easy_getinfo));
  SB_TRY(Resolve(lib, "curl_easy_strerror", f.easy_strerror));
  SB_TRY(Resolve(lib, "curl_slist_append", f.slist_append));
  SB_TRY(Resolve(lib, "curl_slist_free_all", f.slist_free_all));
  SB_TRY(Resolve(lib, "curl_url", f.url));
  SB_TRY(Resolve(lib, "curl_url_cleanup", f.url_cleanup));
  SB_TRY(Resolve(lib, "curl_url_set", f.url_set));
  SB_TRY(Resolve(lib, "curl_url_strerror", f.url_strerror));
  return {};
}

#ifdef SB_CURL_STATIC
// Linked into the executable (the Windows build, which ships one file): the
// same table, filled from the linked functions. The names in parentheses
// keep the function-like macros of <curl/curl.h> from expanding.
void Link(CurlLibrary& f) {
  f.global_init = (curl_global_init);
  f.easy_init = (curl_easy_init);
  f.easy_cleanup = (curl_easy_cleanup);
  f.easy_setopt = (curl_easy_setopt);
  f.easy_perform = (curl_easy_perform);
  f.easy_getinfo = (curl_easy_getinfo);
  f.easy_strerror = (curl_easy_strerror);
  f.slist_append = (curl_slist_append);
  f.slist_free_all = (curl_slist_free_all);
  f.url = (curl_url);
  f.url_cleanup = (curl_url_cleanup);
  f.url_set = (curl_url_set);
  f.url_strerror = (curl_url_strerror);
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
