# Windows: one statically linked executable that imports only system DLLs.
# Every library is a static archive: zlib from Debian's libz-mingw-w64-dev,
# the others from the prefix of scripts/windows-deps.sh. Targets carry the
# names the Linux build gives them, so the libraries link them alike.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
add_link_options(-static)

# sb_static_library(target archive include_file [definitions...] [LINK libs...])
function(sb_static_library name archive header)
  cmake_parse_arguments(ARG "" "" "DEFINITIONS;LINK" ${ARGN})
  string(MAKE_C_IDENTIFIER "SB_WIN_${archive}" var)
  find_library(${var}_LIBRARY NAMES ${archive} REQUIRED)
  find_path(${var}_INCLUDE ${header} REQUIRED)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${var}_INCLUDE}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINITIONS}"
    INTERFACE_LINK_LIBRARIES "${${var}_LIBRARY};${ARG_LINK}")
endfunction()

find_package(ZLIB REQUIRED)
sb_static_library(PkgConfig::RE2 re2 re2/re2.h LINK Threads::Threads)
sb_static_library(PkgConfig::UTF8PROC utf8proc utf8proc.h DEFINITIONS UTF8PROC_STATIC)
sb_static_library(LibArchive::LibArchive archive archive.h DEFINITIONS LIBARCHIVE_STATIC LINK ZLIB::ZLIB)
find_path(SB_WIN_NLOHMANN_INCLUDE nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${SB_WIN_NLOHMANN_INCLUDE}")
# The Schannel build of libcurl, with its Windows libraries (ws2_32, crypt32, ...).
find_package(CURL CONFIG REQUIRED)
if(SB_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
endif()
