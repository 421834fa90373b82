/*
 * Checks that threads racing to load libcurl share one function table, and that a library that
 * cannot be opened gives a readable error.
 */
#include "kit/rest/curl_library.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace stowbay::kit::rest {
namespace {

TEST(CurlLibrary, LoadsOnceForAllThreads) {
  std::vector<const CurlLibrary*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own slot of a vector that never grows, so no lock is needed. A
    // failed load leaves null.
    threads.emplace_back([&seen, i] {
      auto library = LoadCurlLibrary();
      if (library) seen[i] = *library;
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_NE(seen[0], nullptr);
  for (const CurlLibrary* library : seen) EXPECT_EQ(library, seen[0]);
  EXPECT_STRNE(seen[0]->easy_strerror(CURLE_OK), "");
}

TEST(CurlLibrary, MissingLibraryIsAnErrorNamingIt) {
  // The probe fills a table of its own, so this failure does not affect later LoadCurlLibrary
  // calls.
  auto probe = ProbeCurlLibrary("libstowbay-no-such-curl.so.4");
  ASSERT_FALSE(probe);
  const std::string& message = probe.error().message;
  EXPECT_TRUE(message.starts_with("libcurl could not be loaded: ")) << message;
  EXPECT_NE(message.find("libstowbay-no-such-curl.so.4"), std::string::npos) << message;
}

}  // namespace
}  // namespace stowbay::kit::rest
