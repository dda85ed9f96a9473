# Precompiled headers: the standard and library headers nearly every file includes are parsed once
# per target instead of once per file. GoogleTest's header and the standard ones are about half of
# what a test file costs to compile, and a library file's standard headers about a third.
option(VELMORA_PCH "Precompile the standard and library headers common to each target's files" ON)

set(VELMORA_PCH_LIBRARY_HEADERS algorithm array atomic chrono cstddef cstdint cstring functional
    map memory mutex optional span string string_view unordered_map utility vector fmt/format.h)
set(VELMORA_PCH_TEST_HEADERS ${VELMORA_PCH_LIBRARY_HEADERS} filesystem thread gtest/gtest.h)

# Files with compile options or definitions of their own (instruction sets, a sanitizer check
# turned off, the version's definitions) would not match their target's header; they parse their
# headers themselves.
function(_velmora_pch_skip_own_flags target)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_source_file_property(options "${source}" COMPILE_OPTIONS)
    get_source_file_property(definitions "${source}" COMPILE_DEFINITIONS)
    get_source_file_property(flags "${source}" COMPILE_FLAGS)
    if(options OR definitions OR flags)
      set_source_files_properties("${source}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# velmora_precompile_headers(TARGET library|test): the C++ files of TARGET include the kind's
# headers from one precompiled header of the target's own flags.
function(velmora_precompile_headers target kind)
  if(NOT VELMORA_PCH)
    return()
  endif()
  if(kind STREQUAL "test")
    set(headers ${VELMORA_PCH_TEST_HEADERS})
  else()
    set(headers ${VELMORA_PCH_LIBRARY_HEADERS})
  endif()
  set(items)
  foreach(header IN LISTS headers)
    list(APPEND items "$<$<COMPILE_LANGUAGE:CXX>:<${header}$<ANGLE-R>>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${items})
  # Per-file properties are set after the target, further down its folder's list.
  cmake_language(DEFER CALL _velmora_pch_skip_own_flags ${target})
endfunction()
