# Every dependency is a Debian package installed by scripts/bootstrap.sh; for
# Windows, the libraries Debian has no MinGW-w64 package of are built by
# scripts/windows-deps.sh into a prefix named in CMAKE_PREFIX_PATH.
find_package(Threads REQUIRED)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/DependenciesWindows.cmake)
  return()
endif()
find_package(PkgConfig REQUIRED)

# The host starts the plugin once per command, so start-up time counts and
# every shared object loaded costs some of it. An executable with the target
# property SB_STATIC_DEPS set links zlib, RE2, utf8proc and OpenSSL's crypto
# library from their static archives; tests and tools link the shared ones.
set(SB_STATIC_DEPS_ON "$<BOOL:$<TARGET_PROPERTY:SB_STATIC_DEPS>>")
set(SB_STATIC_DEPS_OFF "$<NOT:${SB_STATIC_DEPS_ON}>")

# Define imported target `name` linking `shared` normally and the static
# archive `archive` (plus `extra`) for SB_STATIC_DEPS executables.
function(sb_dual_library name shared archive)
  find_library(SB_STATIC_${archive} NAMES ${archive} REQUIRED)
  if(NOT TARGET ${name})
    add_library(${name} INTERFACE IMPORTED GLOBAL)
  endif()
  set(links)
  foreach(item IN LISTS shared)
    list(APPEND links "$<${SB_STATIC_DEPS_OFF}:${item}>")
  endforeach()
  list(APPEND links "$<${SB_STATIC_DEPS_ON}:${SB_STATIC_${archive}}>")
  foreach(item IN LISTS ARGN)
    list(APPEND links "$<${SB_STATIC_DEPS_ON}:${item}>")
  endforeach()
  set_property(TARGET ${name} PROPERTY INTERFACE_LINK_LIBRARIES "${links}")
endfunction()

find_library(SB_SHARED_Z NAMES z REQUIRED)
find_path(SB_ZLIB_INCLUDE zlib.h REQUIRED)
sb_dual_library(ZLIB::ZLIB "${SB_SHARED_Z}" libz.a)
set_property(TARGET ZLIB::ZLIB PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${SB_ZLIB_INCLUDE})
find_package(ZLIB REQUIRED)

find_library(SB_SHARED_CRYPTO NAMES crypto REQUIRED)
sb_dual_library(OpenSSL::Crypto "${SB_SHARED_CRYPTO}" libcrypto.a ${CMAKE_DL_LIBS} Threads::Threads)
find_package(OpenSSL REQUIRED)

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
sb_dual_library(PkgConfig::RE2 "${RE2_LINK_LIBRARIES}" libre2.a Threads::Threads)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
sb_dual_library(PkgConfig::UTF8PROC "${UTF8PROC_LINK_LIBRARIES}" libutf8proc.a)

find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(LibArchive REQUIRED)
if(SB_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # cpp-httplib serves HTTPS in the REST client's test server and in the
  # service emulator; both link `sb_httplib`. Bodies are read in 64 KiB
  # pieces instead of 4 KiB ones, since uploads of build contexts run to
  # gigabytes, and every user of the library must agree on that size.
  pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(sb_httplib INTERFACE)
  target_link_libraries(sb_httplib INTERFACE PkgConfig::CPPHTTPLIB OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
  target_compile_definitions(sb_httplib INTERFACE "CPPHTTPLIB_RECV_BUFSIZ=size_t(65536u)")
endif()
