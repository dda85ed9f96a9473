# Shared build helpers: warnings, sanitizers, and globbed libraries and test suites
# so that adding a source file to a subsystem folder needs no CMake edit.

include(${CMAKE_CURRENT_LIST_DIR}/VelmoraPrecompiledHeaders.cmake)

function(velmora_setup_sanitizers)
  # Sanitized trees keep line tables for their reports and no more: full debug information
  # doubles what they compile and link (a tree that asks for lines alone, as CI's release tree
  # does, the same). The sanitized and fuzzing trees optimise at -O1: under the checks' own cost
  # the second level gains the tests little, and it takes up to twice as long to compile.
  if(NOT VELMORA_DEBUG_INFO MATCHES "^(full|lines)$")
    message(FATAL_ERROR "VELMORA_DEBUG_INFO must be 'full' or 'lines'")
  endif()
  if(VELMORA_FUZZ OR VELMORA_SANITIZE OR VELMORA_DEBUG_INFO STREQUAL "lines")
    add_compile_options(-g1)
  endif()
  if(VELMORA_FUZZ OR VELMORA_SANITIZE)
    add_compile_options(-O1)
  endif()
  if(VELMORA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      message(FATAL_ERROR "VELMORA_FUZZ needs clang (configure with CC=clang CXX=clang++)")
    endif()
    if(NOT VELMORA_SANITIZE STREQUAL "" AND NOT VELMORA_SANITIZE STREQUAL "address")
      message(FATAL_ERROR "VELMORA_FUZZ builds with ASan+UBSan only")
    endif()
    # Every library gets coverage feedback; only the fuzz targets link the fuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(VELMORA_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(VELMORA_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  elseif(NOT VELMORA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VELMORA_SANITIZE must be empty, 'address' or 'thread'")
  endif()
endfunction()

function(velmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${VELMORA_WERROR}>:-Werror>)
endfunction()

# velmora_subsystem_library(NAME
#   [BORROW dir...]    folders of no library of their own whose *.cpp the library builds too
#   [DEPS target...]   public link dependencies (the library's headers include theirs)
#   [PRIVATE_DEPS target...]) link dependencies used only by the library's sources
# Called in the library's own folder: its sources are the *.cpp and *.c of that folder and its
# sub-folders, except sub-folders with a CMakeLists.txt of their own (each is another library).
function(velmora_subsystem_library name)
  cmake_parse_arguments(ARG "" "" "BORROW;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velmora_subsystem_library(${name}): unknown arguments "
                        "${ARG_UNPARSED_ARGUMENTS}")
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS "${dir}/*/CMakeLists.txt")
  set(sources)
  foreach(source IN LISTS found)
    set(own TRUE)
    foreach(file IN LISTS nested)
      cmake_path(GET file PARENT_PATH other)
      cmake_path(IS_PREFIX other "${source}" NORMALIZE in_other)
      if(in_other)
        set(own FALSE)
        break()
      endif()
    endforeach()
    if(own)
      list(APPEND sources "${source}")
    endif()
  endforeach()
  foreach(borrowed IN LISTS ARG_BORROW)
    file(GLOB found CONFIGURE_DEPENDS "${borrowed}/*.cpp" "${borrowed}/*.c")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    # A subsystem whose folder holds no code yet: an interface target keeps links valid.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${VELMORA_SOURCE_ROOT}/Source/Core ${VELMORA_SOURCE_ROOT})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  list(SORT sources)
  add_library(${name} STATIC ${sources})
  set_property(TARGET ${name} PROPERTY VELMORA_BORROWED ${ARG_BORROW})
  target_include_directories(${name} PUBLIC ${VELMORA_SOURCE_ROOT}/Source/Core ${VELMORA_SOURCE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  velmora_warnings(${name})
  velmora_precompile_headers(${name} library)
endfunction()

# Test code keeps line tables, enough for a failure's stack trace: full debug information for the
# GoogleTest macros' expansions costs a third of what the tests compile.
function(velmora_test_debug_info target)
  target_compile_options(${target} PRIVATE -g1)
endfunction()

# velmora_test_support(NAME DIR dir DEPS target...)
# One test-support library: the fixtures of one domain, compiled once from the folder's *.cpp and
# linked by every suite that uses them. DEPS are public: the fixtures' headers include theirs.
function(velmora_test_support name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  if(NOT VELMORA_BUILD_TESTS)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  list(SORT sources)
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} GTest::gtest)
  velmora_warnings(${name})
  velmora_test_debug_info(${name})
  velmora_precompile_headers(${name} test)
endfunction()

# velmora_test_suite(NAME DIRS dir... DEPS target... [LOCK resource] [PROCESSORS n]
#   [SANITIZERS address thread | none] [UNDER address|thread|address,thread|none "filter"]...
#   [REAL_TIME "filter"])
# One GoogleTest program per subsystem; every *.cpp under the folders is a test file. DEPS name
# the libraries under test and the test-support libraries of the fixtures the suite uses. LOCK
# names a shared resource (a fixed port) that every test of the suite holds while it runs.
#
# Every test runs in the release suite. Each test is labelled with the sanitizers worth its run
# ("address", "thread", "address,thread", or "release-only"), and a sanitized tree runs the tests
# of its label (`ctest -L address`): AddressSanitizer over what parses, decodes and copies,
# ThreadSanitizer over what runs on threads of its own. SANITIZERS gives the suite's label (both by
# default); each UNDER pair gives the label of the tests its GoogleTest filter matches (filters of
# one suite must not overlap). A sanitized tree does not build a suite none of whose tests carry
# its sanitizer. REAL_TIME tests measure sound or time as it passes: the release suite runs them
# alone, so the load of the others cannot starve them; under a sanitizer they keep the suite's
# label and check only what does not depend on speed.
function(velmora_test_suite name)
  cmake_parse_arguments(ARG "" "LOCK;PROCESSORS;REAL_TIME" "DIRS;DEPS;SANITIZERS;UNDER" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "velmora_test_suite(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT VELMORA_BUILD_TESTS)
    return()
  endif()
  if(NOT DEFINED ARG_SANITIZERS)
    set(ARG_SANITIZERS address thread)
  endif()
  # The groups of tests: (label, filter) pairs; the suite's own label takes the rest. The
  # real-time tests are a group of their own, taken out of every other.
  set(labels)
  set(filters)
  set(excluded)
  set(real_time_out)
  if(ARG_REAL_TIME)
    set(real_time_out "-${ARG_REAL_TIME}")
  endif()
  list(LENGTH ARG_UNDER under_length)
  math(EXPR odd "${under_length} % 2")
  if(odd)
    message(FATAL_ERROR "velmora_test_suite(${name}): UNDER takes a sanitizer set and a filter")
  endif()
  set(index 0)
  while(index LESS under_length)
    list(GET ARG_UNDER ${index} set)
    math(EXPR index "${index} + 1")
    list(GET ARG_UNDER ${index} filter)
    math(EXPR index "${index} + 1")
    if(NOT set MATCHES "^(address|thread|address,thread|none)$")
      message(FATAL_ERROR "velmora_test_suite(${name}): UNDER ${set}: the set is address, thread, "
                          "address,thread or none")
    endif()
    list(APPEND labels "${set}")
    list(APPEND filters "${filter}${real_time_out}")
    list(APPEND excluded "${filter}")
  endwhile()
  list(JOIN ARG_SANITIZERS "," suite_set)
  list(APPEND labels "${suite_set}")
  if(ARG_REAL_TIME)
    list(APPEND excluded "${ARG_REAL_TIME}")
  endif()
  list(JOIN excluded ":" others)
  if(others)
    list(APPEND filters "*-${others}")
  else()
    list(APPEND filters "*")
  endif()
  list(TRANSFORM labels REPLACE "^none$" "release-only")
  string(REGEX REPLACE "^none$" "release-only" suite_set "${suite_set}")
  # A sanitized tree builds the suite only when some of its tests carry that sanitizer.
  if(VELMORA_SANITIZE)
    set(wanted FALSE)
    foreach(set IN LISTS labels)
      string(REPLACE "," ";" members "${set}")
      if(VELMORA_SANITIZE IN_LIST members)
        set(wanted TRUE)
      endif()
    endforeach()
    if(NOT wanted)
      return()
    endif()
  endif()

  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  list(SORT sources)
  add_executable(${name} ${sources})
  # tests-address and tests-thread build the suites that have tests of that label, with the
  # programs those tests start (each suite's own dependencies): a sanitized tree builds no more.
  foreach(sanitizer IN ITEMS address thread)
    foreach(set IN LISTS labels)
      string(REPLACE "," ";" members "${set}")
      if(sanitizer IN_LIST members)
        add_dependencies(tests-${sanitizer} ${name})
        break()
      endif()
    endforeach()
  endforeach()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} testsupport GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  velmora_warnings(${name})
  velmora_test_debug_info(${name})
  velmora_precompile_headers(${name} test)
  # A hang guard. Under the sanitizers the runs that draw through Mesa take turns on one lock,
  # so the last of them waits for all the others.
  if(VELMORA_SANITIZE)
    set(timeout 2400)
  else()
    set(timeout 600)
  endif()
  set(lock)
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  # Suites whose tests start whole runners (each about 2.5 GiB while lavapipe builds the demo's
  # pipelines) count as several jobs, so a parallel run does not exhaust the machine's memory.
  # Under the sanitizers those runners take turns anyway.
  set(processors)
  if(ARG_PROCESSORS AND NOT VELMORA_SANITIZE)
    set(processors PROCESSORS ${ARG_PROCESSORS})
  endif()
  foreach(label filter IN ZIP_LISTS labels filters)
    # The release-only tests draw whole scenes through Mesa and are the longest: a run with no
    # timings of its own yet (a fresh clone) starts them first, so they overlap the short ones
    # rather than trail after them. Those that hold several processors (whole runners) go first.
    set(cost)
    if(label STREQUAL "release-only")
      if(ARG_PROCESSORS)
        set(cost COST 300)
      else()
        set(cost COST 100)
      endif()
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}"
      PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "VELMORA_BINARY_DIR=${CMAKE_BINARY_DIR}"
      LABELS "${label}" ${lock} ${processors} ${cost})
  endforeach()
  if(ARG_REAL_TIME)
    set(serial)
    if(NOT VELMORA_SANITIZE)
      set(serial RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "${ARG_REAL_TIME}"
      PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "VELMORA_BINARY_DIR=${CMAKE_BINARY_DIR}"
      LABELS "${suite_set}" ${lock} ${processors} ${serial})
  endif()
endfunction()

# velmora_benchmark(NAME SOURCES file... DEPS target...)
function(velmora_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VELMORA_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
  velmora_warnings(${name})
endfunction()

# velmora_fuzz_target(NAME SOURCES file... DEPS target...)
# One libFuzzer program, fuzz-NAME, built with the shared support code. The names are listed in
# fuzz-targets.txt of the build folder for Tools/fuzz.sh.
function(velmora_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target fuzz-${name})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE velmora_fuzz_support ${ARG_DEPS})
  # The seed writer lives in the support library's start-up hook; a target that calls nothing
  # else of the library would link without it and fuzz when asked for its seeds.
  target_link_options(${target} PRIVATE -fsanitize=fuzzer -Wl,--undefined=LLVMFuzzerInitialize)
  velmora_warnings(${target})
  add_dependencies(fuzz-targets ${target})
  set_property(GLOBAL APPEND PROPERTY VELMORA_FUZZ_TARGETS ${name})
endfunction()
