#include "engine/archive_library.h"

#include <mutex>
#include <string>
#include <utility>

#include "platform/dynamic_library.h"

namespace stowbay::engine {
namespace {

struct LoadedArchive {
  platform::DynamicLibrary library;
  ArchiveLibrary functions{};
  std::string error;  // empty once everything resolved
};

#ifdef SB_ARCHIVE_STATIC
// Linked into the executable (the Windows build, which ships one file): the
// same table, filled from the linked functions.
base::Expected<void> Load(LoadedArchive& loaded) {
#define SB_ARCHIVE_TAKE(name) loaded.functions.name = &archive_##name;
  SB_ARCHIVE_FUNCTIONS(SB_ARCHIVE_TAKE)
#undef SB_ARCHIVE_TAKE
  return {};
}
#else
// The library's file name, chosen per platform by the build
// (SB_ARCHIVE_LIBRARY_NAME).
constexpr const char* kLibraryName = SB_ARCHIVE_LIBRARY_NAME;

template <typename Function>
base::Expected<void> Resolve(const platform::DynamicLibrary& library, const char* name, Function& function) {
  auto address = library.Symbol(name);
  if (!address) return std::move(address).error();
  // POSIX and Windows both guarantee that a function's address survives the
  // round trip through void*.
  function = reinterpret_cast<Function>(*address);
  return {};
}

base::Expected<void> Load(LoadedArchive& loaded) {
  auto library = platform::DynamicLibrary::Open(kLibraryName);
  if (!library) return std::move(library).error();
  loaded.library = std::move(*library);
#define SB_ARCHIVE_RESOLVE(name) SB_TRY(Resolve(loaded.library, "archive_" #name, loaded.functions.name));
  SB_ARCHIVE_FUNCTIONS(SB_ARCHIVE_RESOLVE)
#undef SB_ARCHIVE_RESOLVE
  return {};
}
#endif

}  // namespace

base::Expected<const ArchiveLibrary*> LoadArchiveLibrary() {
  // Never destroyed: the library stays loaded until the process ends.
  static LoadedArchive* const loaded = new LoadedArchive();
  static std::once_flag once;
  std::call_once(once, [] {
    auto result = Load(*loaded);
    if (!result) loaded->error = "libarchive could not be loaded: " + result.error().message;
  });
  if (!loaded->error.empty()) return base::MakeError(loaded->error);
  return &loaded->functions;
}

}  // namespace stowbay::engine
