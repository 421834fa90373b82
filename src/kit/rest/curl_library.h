#pragma once

// libcurl loaded on first use rather than at process start: it pulls in a
// couple of dozen shared libraries (TLS, IDN, compression, LDAP, ...) that
// commands which never reach the network should not have to load.

#include <string>

#include <curl/curl.h>

#include "base/expected.h"

namespace stowbay::kit::rest {

// Every libcurl function the transport and the client's URL check call, by
// its name without the "curl_" prefix (curl_easy_setopt and
// curl_easy_getinfo are also macros in <curl/curl.h>, which only a call
// would expand).
#define SB_CURL_FUNCTIONS(X) \
  X(global_init)             \
  X(easy_init)               \
  X(easy_cleanup)            \
  X(easy_setopt)             \
  X(easy_perform)            \
  X(easy_getinfo)            \
  X(easy_strerror)           \
  X(slist_append)            \
  X(slist_free_all)          \
  X(url)                     \
  X(url_cleanup)             \
  X(url_set)                 \
  X(url_strerror)

// The functions, each with the type its declaration in <curl/curl.h> gives
// it.
struct CurlLibrary {
#define SB_CURL_MEMBER(name) decltype(&curl_##name) name;
  SB_CURL_FUNCTIONS(SB_CURL_MEMBER)
#undef SB_CURL_MEMBER
};

// Return libcurl, loading it and running curl_global_init on the first call
// (once per process, safe from several threads). The error, the same on every
// call, reads "libcurl could not be loaded: <reason>".
base::Expected<const CurlLibrary*> LoadCurlLibrary();

// Open the library file `name` and resolve the functions above without
// keeping it or initialising it; the error reads as LoadCurlLibrary's.
// Lets tests see the failures a broken installation gives.
base::Expected<void> ProbeCurlLibrary(const std::string& name);

}  // namespace stowbay::kit::rest
