#pragma once

// libcurl loaded on first use rather than at process start: it pulls in a
// couple of dozen shared libraries (TLS, IDN, compression, LDAP, ...) that
// commands which never reach the network should not have to load.

#include <string>

#include <curl/curl.h>

#include "base/expected.h"

namespace stowbay::kit::rest {

// The libcurl functions the transport and the client's URL check call, resolved from the loaded
// library. Names follow libcurl's without the "curl_" prefix, since
// curl_easy_setopt and curl_easy_getinfo are macros in <curl/curl.h>.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* handle);
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU* handle);
  CURLUcode (*url_set)(CURLU* handle, CURLUPart what, const char* part, unsigned int flags);
  const char* (*url_strerror)(CURLUcode code);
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
