# Compiler settings shared by every target of our own.

# Warnings are errors only where KORVELIN_WERROR asks for it (developers and CI, through the
# scripts), never in a user's or a packager's build. GCC 12 warns falsely of -Wrestrict inside
# libstdc++'s string concatenation at -O3 (a known compiler bug), so that one stays a warning there.
function(korvelin_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KORVELIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror
      $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-error=restrict>)
  endif()
endfunction()

# A static library of ours: sources, strict warnings, the source tree as include root.
function(korvelin_library target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  korvelin_strict_warnings(${target})
endfunction()
