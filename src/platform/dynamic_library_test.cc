#include "platform/dynamic_library.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace stowbay::platform {
namespace {

#ifdef _WIN32
constexpr const char* kSystemLibrary = "kernel32.dll";
constexpr const char* kSystemFunction = "GetTickCount";
constexpr const char* kMissingLibrary = "stowbay-no-such-library.dll";
#else
constexpr const char* kSystemLibrary = "libm.so.6";
constexpr const char* kSystemFunction = "cos";
constexpr const char* kMissingLibrary = "libstowbay-no-such-library.so.1";
#endif

TEST(DynamicLibrary, FindsAFunctionOfASystemLibrary) {
  auto library = DynamicLibrary::Open(kSystemLibrary);
  ASSERT_TRUE(library) << library.error().message;
  EXPECT_TRUE(library->IsOpen());
  auto address = library->Symbol(kSystemFunction);
  ASSERT_TRUE(address) << address.error().message;
  EXPECT_NE(*address, nullptr);
#ifndef _WIN32
  auto* cosine = reinterpret_cast<double (*)(double)>(*address);
  EXPECT_EQ(cosine(0.0), 1.0);
#endif
}

TEST(DynamicLibrary, ErrorsNameWhatIsMissing) {
  auto missing = DynamicLibrary::Open(kMissingLibrary);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find(kMissingLibrary), std::string::npos)
      << missing.error().message;

  auto library = DynamicLibrary::Open(kSystemLibrary);
  ASSERT_TRUE(library) << library.error().message;
  auto symbol = library->Symbol("stowbay_no_such_symbol");
  ASSERT_FALSE(symbol);
  EXPECT_NE(symbol.error().message.find("stowbay_no_such_symbol"), std::string::npos)
      << symbol.error().message;
}

TEST(DynamicLibrary, MovingHandsOverTheLibrary) {
  auto library = DynamicLibrary::Open(kSystemLibrary);
  ASSERT_TRUE(library) << library.error().message;
  DynamicLibrary moved = std::move(*library);
  EXPECT_FALSE(library->IsOpen());
  ASSERT_TRUE(moved.IsOpen());
  EXPECT_TRUE(moved.Symbol(kSystemFunction));
  EXPECT_FALSE(library->Symbol(kSystemFunction));
}

}  // namespace
}  // namespace stowbay::platform
