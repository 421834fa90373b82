# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 packages.
# The -posix thread-model compilers: the -win32 ones lack std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(SB_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SB_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SB_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SB_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${SB_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${SB_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries come from the MinGW sysroot and from the prefixes named in
# CMAKE_PREFIX_PATH (the dependencies built by scripts/windows-deps.sh);
# programs run during the build come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SB_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine.
find_program(SB_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(SB_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SB_WINE})
endif()
