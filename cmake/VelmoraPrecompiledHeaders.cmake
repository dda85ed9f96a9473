# Precompiled headers: the standard and library headers nearly every file includes are parsed once
# per target instead of once per file. GoogleTest's header and the standard ones are about half of
# what a test file costs to compile, and a library file's standard headers about a third.
# The Windows tree compiles without: mingw-w64's headers test definitions that some Windows
# libraries give their users (the Direct3D 12 backend's WIDL_EXPLICIT_AGGREGATE_RETURNS), and g++
# refuses a precompiled header made without the definitions a file has.
if(WIN32)
  set(_velmora_pch_default OFF)
else()
  set(_velmora_pch_default ON)
endif()
option(VELMORA_PCH "Precompile the standard and library headers common to each target's files"
       ${_velmora_pch_default})

# The headers' lists are cmake/pch/*.h; each marks itself a system header, as the headers it
# includes are.
set(VELMORA_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)

# Files with compile options or definitions of their own (instruction sets, a sanitizer check
# turned off, the version's definitions) would not match their target's header, and a test file
# that keeps GoogleTest's TEST macro out (the x64 emitter has a TEST of its own) must include
# GoogleTest itself: they parse their headers themselves.
function(_velmora_pch_skip_own_flags target kind)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    get_source_file_property(options "${source}" COMPILE_OPTIONS)
    get_source_file_property(definitions "${source}" COMPILE_DEFINITIONS)
    get_source_file_property(flags "${source}" COMPILE_FLAGS)
    set(own_macro "")
    if(kind STREQUAL "test" AND source MATCHES "\\.cpp$")
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" OUTPUT_VARIABLE path)
      file(STRINGS "${path}" own_macro REGEX "^#define GTEST_DONT_DEFINE_TEST")
    endif()
    if(options OR definitions OR flags OR own_macro)
      set_source_files_properties("${source}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# velmora_precompile_headers(TARGET library|test): the C++ files of TARGET include the kind's
# headers precompiled. The first target of each kind and type precompiles them and the others
# reuse its header (their extra definitions are not used by these headers), so a tree compiles
# three or four.
function(velmora_precompile_headers target kind)
  if(NOT VELMORA_PCH)
    return()
  endif()
  # The headers are C++: C files go without.
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  if(sources)
    set_source_files_properties(${sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  # Programs and libraries compile with different position-independence flags, which a
  # precompiled header must share: each kind has one header for each.
  get_target_property(type ${target} TYPE)
  set(key ${kind}_${type})
  get_property(owner GLOBAL PROPERTY VELMORA_PCH_OWNER_${key})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    if(kind STREQUAL "test")
      set(header ${VELMORA_PCH_DIR}/TestHeaders.h)
    else()
      set(header ${VELMORA_PCH_DIR}/LibraryHeaders.h)
    endif()
    target_precompile_headers(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
    set_property(GLOBAL PROPERTY VELMORA_PCH_OWNER_${key} ${target})
  endif()
  # g++ 12 loses the system-header mark of headers loaded from a precompiled one, and its checks
  # of bounds and of string copies then report the standard library's own copies inlined into
  # ours (false reports it keeps quiet about when the same headers are included as text).
  target_compile_options(${target} PRIVATE "$<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds;\
-Wno-stringop-overread;-Wno-stringop-overflow;-Wno-restrict>")
  # Per-file properties are set after the target, further down its folder's list. A deferred
  # call's arguments are read when it runs, so the target's name is written into it now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER CALL _velmora_pch_skip_own_flags [[${target}]] [[${kind}]])")
endfunction()
