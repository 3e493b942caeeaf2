# Compiler settings shared by every target of our own.

function(korvelin_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

# A static library of ours: sources, strict warnings, the source tree as include root.
function(korvelin_library target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  korvelin_strict_warnings(${target})
endfunction()
