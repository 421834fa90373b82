# The host starts the plugin for every command and for every listing of the
# commands, so the executable is linked to start with little work: few shared
# objects to map and relocate, few relocations of its own, and the code that
# runs before the first output in one place, so that the pages the kernel
# reads around each page fault are mostly pages the start-up needs.
# bench/run.sh measures the result against a trivial C++ program.
include(CheckLinkerFlag)

# Every function and object in its own section, so that the linker can drop
# what the executable never references and place the start-up code together.
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffunction-sections -fdata-sections)
endif()

# The functions that run on the way to the metadata answer and to a command's
# help, as bench/startup/order.sh recorded them: a linker script that places
# them before the rest of the code. A name that no longer exists matches
# nothing and costs nothing.
set(SB_STARTUP_ORDER_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/startup-order.ld)

if(NOT WIN32)
  check_linker_flag(CXX "LINKER:--gc-sections" SB_LINKER_GC_SECTIONS)
  # DT_RELR: the executable's relative relocations as a bitmap, a few hundred
  # bytes instead of some 60 KB for the loader to read (GNU ld 2.38, glibc 2.36).
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" SB_LINKER_PACK_RELATIVE_RELOCS)
  check_linker_flag(CXX "LINKER:-T,${SB_STARTUP_ORDER_SCRIPT}" SB_LINKER_ORDER_SCRIPT)
endif()

# sb_link_for_startup(target): link the executable `target` for a quick start.
function(sb_link_for_startup target)
  if(WIN32)
    return()
  endif()
  if(SB_LINKER_GC_SECTIONS)
    target_link_options(${target} PRIVATE "LINKER:--gc-sections")
  endif()
  if(SB_LINKER_PACK_RELATIVE_RELOCS)
    target_link_options(${target} PRIVATE "LINKER:-z,pack-relative-relocs")
  endif()
  # The C++ runtime from its static archive: the shared libstdc++ costs every
  # start the mapping and relocation of a 2 MB library and the binding of
  # its symbols, of which the plugin uses a small part. The sanitizers need
  # the shared runtime, whose allocation functions they replace.
  if(NOT SB_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(SB_LINKER_ORDER_SCRIPT AND NOT SB_SANITIZE)
    target_link_options(${target} PRIVATE "LINKER:-T,${SB_STARTUP_ORDER_SCRIPT}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${SB_STARTUP_ORDER_SCRIPT})
  endif()
endfunction()
