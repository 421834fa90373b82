#pragma once

// libarchive loaded on first use rather than at process start: it pulls in a
// dozen compression and XML libraries that commands which never touch an
// archive should not have to load.

#include <string>

#include <archive.h>
#include <archive_entry.h>
// On Windows <archive.h> brings in <windows.h>, whose CopyFile macro would
// rename the engine's own function.
#ifdef CopyFile
#undef CopyFile
#endif

#include "base/expected.h"

namespace stowbay::engine {

// The libarchive functions the import calls, resolved from the loaded
// library; names follow libarchive's without the "archive_" prefix.
struct ArchiveLibrary {
  struct archive* (*read_new)();
  int (*read_support_format_tar)(struct archive*);
  int (*read_open)(struct archive*, void* client_data, archive_open_callback*, archive_read_callback*,
                   archive_close_callback*);
  int (*read_next_header)(struct archive*, struct archive_entry**);
  int (*read_data_block)(struct archive*, const void** buffer, size_t* size, la_int64_t* offset);
  int (*read_free)(struct archive*);
  struct archive* (*write_new)();
  int (*write_add_filter_gzip)(struct archive*);
  int (*write_set_format_pax_restricted)(struct archive*);
  int (*write_set_bytes_in_last_block)(struct archive*, int);
  int (*write_open)(struct archive*, void* client_data, archive_open_callback*, archive_write_callback*,
                    archive_close_callback*);
  int (*write_header)(struct archive*, struct archive_entry*);
  la_ssize_t (*write_data)(struct archive*, const void*, size_t);
  int (*write_close)(struct archive*);
  int (*write_free)(struct archive*);
  const char* (*error_string)(struct archive*);
  struct archive_entry* (*entry_new)();
  void (*entry_free)(struct archive_entry*);
  const char* (*entry_pathname)(struct archive_entry*);
  const char* (*entry_symlink)(struct archive_entry*);
  const char* (*entry_hardlink)(struct archive_entry*);
  __LA_MODE_T (*entry_filetype)(struct archive_entry*);
  __LA_MODE_T (*entry_perm)(struct archive_entry*);
  la_int64_t (*entry_size)(struct archive_entry*);
  void (*entry_set_pathname)(struct archive_entry*, const char*);
  void (*entry_set_filetype)(struct archive_entry*, unsigned int);
  void (*entry_set_perm)(struct archive_entry*, __LA_MODE_T);
  void (*entry_set_size)(struct archive_entry*, la_int64_t);
  void (*entry_set_mtime)(struct archive_entry*, time_t, long);
};

// Return libarchive, loading it on the first call (once per process, safe
// from several threads). The error, the same on every call, reads
// "libarchive could not be loaded: <reason>".
base::Expected<const ArchiveLibrary*> LoadArchiveLibrary();

}  // namespace stowbay::engine
