#include "engine/archive_library.h"

#include <mutex>
#include <string>
#include <utility>

#include "platform/dynamic_library.h"

namespace stowbay::engine {
namespace {

// The library's file name, chosen per platform by the build
// (SB_ARCHIVE_LIBRARY_NAME).
constexpr const char* kLibraryName = SB_ARCHIVE_LIBRARY_NAME;

struct LoadedArchive {
  platform::DynamicLibrary library;
  ArchiveLibrary functions{};
  std::string error;  // empty once everything resolved
};

template <typename Function>
base::Expected<void> Resolve(const platform::DynamicLibrary& library, const char* name, Function& function) {
  auto address = library.Symbol(name);
  if (!address) return std::move(address).error();
  // POSIX and Windows both guarantee that a function's address survives the
  // round trip through void*.
  function = reinterpret_cast<Function>(*address);
  return {};
}

#ifdef SB_ARCHIVE_STATIC
// Linked into the executable (the Windows build, which ships one file): the
// same table, filled from the linked functions.
base::Expected<void> Load(LoadedArchive& loaded) {
  ArchiveLibrary& f = loaded.functions;
  f.read_new = archive_read_new;
  f.read_support_format_tar = archive_read_support_format_tar;
  f.read_open = archive_read_open;
  f.read_next_header = archive_read_next_header;
  f.read_data_block = archive_read_data_block;
  f.read_free = archive_read_free;
  f.write_new = archive_write_new;
  f.write_add_filter_gzip = archive_write_add_filter_gzip;
  f.write_set_format_pax_restricted = archive_write_set_format_pax_restricted;
  f.write_set_bytes_in_last_block = archive_write_set_bytes_in_last_block;
  f.write_open = archive_write_open;
  f.write_header = archive_write_header;
  f.write_data = archive_write_data;
  f.write_close = archive_write_close;
  f.write_free = archive_write_free;
  f.error_string = archive_error_string;
  f.entry_new = archive_entry_new;
  f.entry_free = archive_entry_free;
  f.entry_pathname = archive_entry_pathname;
  f.entry_symlink = archive_entry_symlink;
  f.entry_hardlink = archive_entry_hardlink;
  f.entry_filetype = archive_entry_filetype;
  f.entry_perm = archive_entry_perm;
  f.entry_size = archive_entry_size;
  f.entry_set_pathname = archive_entry_set_pathname;
  f.entry_set_filetype = archive_entry_set_filetype;
  f.entry_set_perm = archive_entry_set_perm;
  f.entry_set_size = archive_entry_set_size;
  f.entry_set_mtime = archive_entry_set_mtime;
  return {};
}
#else
base::Expected<void> Load(LoadedArchive& loaded) {
  auto library = platform::DynamicLibrary::Open(kLibraryName);
  if (!library) return std::move(library).error();
  loaded.library = std::move(*library);
  ArchiveLibrary& f = loaded.functions;
  const platform::DynamicLibrary& lib = loaded.library;
  SB_TRY(Resolve(lib, "archive_read_new", f.read_new));
  SB_TRY(Resolve(lib, "archive_read_support_format_tar", f.read_support_format_tar));
  SB_TRY(Resolve(lib, "archive_read_open", f.read_open));
  SB_TRY(Resolve(lib, "archive_read_next_header", f.read_next_header));
  SB_TRY(Resolve(lib, "archive_read_data_block", f.read_data_block));
  SB_TRY(Resolve(lib, "archive_read_free", f.read_free));
  SB_TRY(Resolve(lib, "archive_write_new", f.write_new));
  SB_TRY(Resolve(lib, "archive_write_add_filter_gzip", f.write_add_filter_gzip));
  SB_TRY(Resolve(lib, "archive_write_set_format_pax_restricted", f.write_set_format_pax_restricted));
  SB_TRY(Resolve(lib, "archive_write_set_bytes_in_last_block", f.write_set_bytes_in_last_block));
  SB_TRY(Resolve(lib, "archive_write_open", f.write_open));
  SB_TRY(Resolve(lib, "archive_write_header", f.write_header));
  SB_TRY(Resolve(lib, "archive_write_data", f.write_data));
  SB_TRY(Resolve(lib, "archive_write_close", f.write_close));
  SB_TRY(Resolve(lib, "archive_write_free", f.write_free));
  SB_TRY(Resolve(lib, "archive_error_string", f.error_string));
  SB_TRY(Resolve(lib, "archive_entry_new", f.entry_new));
  SB_TRY(Resolve(lib, "archive_entry_free", f.entry_free));
  SB_TRY(Resolve(lib, "archive_entry_pathname", f.entry_pathname));
  SB_TRY(Resolve(lib, "archive_entry_symlink", f.entry_symlink));
  SB_TRY(Resolve(lib, "archive_entry_hardlink", f.entry_hardlink));
  SB_TRY(Resolve(lib, "archive_entry_filetype", f.entry_filetype));
  SB_TRY(Resolve(lib, "archive_entry_perm", f.entry_perm));
  SB_TRY(Resolve(lib, "archive_entry_size", f.entry_size));
  SB_TRY(Resolve(lib, "archive_entry_set_pathname", f.entry_set_pathname));
  SB_TRY(Resolve(lib, "archive_entry_set_filetype", f.entry_set_filetype));
  SB_TRY(Resolve(lib, "archive_entry_set_perm", f.entry_set_perm));
  SB_TRY(Resolve(lib, "archive_entry_set_size", f.entry_set_size));
  SB_TRY(Resolve(lib, "archive_entry_set_mtime", f.entry_set_mtime));
  return {};
}
#endif

}  // namespace

base::Expected<const ArchiveLibrary*> LoadArchiveLibrary() {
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
