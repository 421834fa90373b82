# Warnings for the project's own code only; linked PRIVATE so that users of a
# library do not inherit them.
add_library(sb_warnings INTERFACE)
target_compile_options(sb_warnings INTERFACE -Wall -Wextra)
if(SB_DEVELOPER)
  target_compile_options(sb_warnings INTERFACE -Werror)
  # g++ 12 at -O3 reports overlapping copies inside std::string's own
  # concatenation that cannot happen (GCC bug 105329); the MinGW build, which
  # optimises at -O3, keeps the warning but does not fail on it.
  if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(sb_warnings INTERFACE -Wno-error=restrict)
  endif()
endif()
