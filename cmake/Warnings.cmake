# Warnings for the project's own code only; linked PRIVATE so that users of a
# library do not inherit them.
add_library(sb_warnings INTERFACE)
target_compile_options(sb_warnings INTERFACE -Wall -Wextra)
if(SB_DEVELOPER)
  target_compile_options(sb_warnings INTERFACE -Werror)
endif()
