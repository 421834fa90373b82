#pragma once

// libarchive loaded on first use rather than at process start: it pulls in a
// dozen compression, XML and ACL libraries that commands which never touch
// an archive should not have to load. The import's unpacking and chart
// repacking and the build's context packing share this one table.

#include <archive.h>
#include <archive_entry.h>
// On Windows <archive.h> brings in <windows.h>, whose CopyFile macro would
// rename the engine's own function.
#ifdef CopyFile
#undef CopyFile
#endif

#include "base/expected.h"

namespace stowbay::engine {

// Every libarchive function the program calls, by its name without the
// "archive_" prefix.
#define SB_ARCHIVE_FUNCTIONS(X)       \
  X(read_new)                         \
  X(read_support_format_tar)          \
  X(read_open)                        \
  X(read_next_header)                 \
  X(read_data_block)                  \
  X(read_free)                        \
  X(write_new)                        \
  X(write_add_filter_gzip)            \
  X(write_add_filter_none)            \
  X(write_set_format_pax_restricted)  \
  X(write_set_bytes_in_last_block)    \
  X(write_set_bytes_per_block)        \
  X(write_open)                       \
  X(write_header)                     \
  X(write_data)                       \
  X(write_close)                      \
  X(write_free)                       \
  X(error_string)                     \
  X(entry_new)                        \
  X(entry_free)                       \
  X(entry_pathname)                   \
  X(entry_symlink)                    \
  X(entry_hardlink)                   \
  X(entry_filetype)                   \
  X(entry_perm)                       \
  X(entry_size)                       \
  X(entry_set_pathname)               \
  X(entry_set_pathname_utf8)          \
  X(entry_set_symlink_utf8)           \
  X(entry_set_uid)                    \
  X(entry_set_gid)                    \
  X(entry_set_filetype)               \
  X(entry_set_perm)                   \
  X(entry_set_size)                   \
  X(entry_set_mtime)

// The functions, each with the type its declaration in <archive.h> or
// <archive_entry.h> gives it.
struct ArchiveLibrary {
#define SB_ARCHIVE_MEMBER(name) decltype(&archive_##name) name;
  SB_ARCHIVE_FUNCTIONS(SB_ARCHIVE_MEMBER)
#undef SB_ARCHIVE_MEMBER
};

// Return libarchive, loading it on the first call (once per process, safe
// from several threads). The error, the same on every call, reads
// "libarchive could not be loaded: <reason>".
base::Expected<const ArchiveLibrary*> LoadArchiveLibrary();

}  // namespace stowbay::engine
