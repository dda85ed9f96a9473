# Recompiled modules built from DOL files by the module generator (Tools/recompiler).
#
# velmora_recompiled_module(NAME DOL file [DEPENDS target...] [OUTPUT file] [PIN_HEADER file])
# generates the sources of NAME in ${CMAKE_BINARY_DIR}/recomp/NAME/src, builds them with the
# module project Tools/recompiler/module-build (one object per chunk, in parallel, through
# ccache) into OUTPUT (default ${CMAKE_BINARY_DIR}/recomp/NAME/libNAME.so) and adds the target
# NAME. The path is left in the variable NAME_PATH of the caller.
# One module build at a time: each already runs its chunks in parallel.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS velmora_recomp_pool=1)
set(VELMORA_MODULE_BUILD_PROJECT "${CMAKE_CURRENT_LIST_DIR}/../Tools/recompiler/module-build")

function(velmora_recompiled_module name)
  cmake_parse_arguments(ARG "" "DOL;OUTPUT;PIN_HEADER" "DEPENDS" ${ARGN})
  set(dir "${CMAKE_BINARY_DIR}/recomp/${name}")
  if(NOT ARG_OUTPUT)
    set(ARG_OUTPUT "${dir}/lib${name}.so")
  endif()
  set(pin_args)
  set(outputs "${ARG_OUTPUT}")
  if(ARG_PIN_HEADER)
    set(pin_args --pin-header "${ARG_PIN_HEADER}")
    list(APPEND outputs "${ARG_PIN_HEADER}")
  endif()
  file(GLOB fixed_sources CONFIGURE_DEPENDS "${VELMORA_SOURCE_ROOT}/module/*.c"
       "${VELMORA_SOURCE_ROOT}/module/*.h"
       "${VELMORA_SOURCE_ROOT}/Source/Core/GuestFloat/*"
       "${VELMORA_SOURCE_ROOT}/Source/Core/PPCDecode/GekkoBits.h")
  string(REPLACE ";" " " module_flags "${VELMORA_MODULE_COMPILE_FLAGS}")
  set(jobs)
  if(DEFINED ENV{VELMORA_JOBS})
    set(jobs -j $ENV{VELMORA_JOBS})
  endif()
  # A cross build runs the build machine's generator (VELMORA_RECOMPILER_PROGRAM) and compiles
  # its output with the same toolchain as the tree.
  if(VELMORA_RECOMPILER_PROGRAM)
    set(generator "${VELMORA_RECOMPILER_PROGRAM}")
    set(generator_dependency "${VELMORA_RECOMPILER_PROGRAM}")
  else()
    set(generator $<TARGET_FILE:recompiler>)
    set(generator_dependency recompiler)
  endif()
  if(CMAKE_TOOLCHAIN_FILE)
    set(toolchain_args -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
  else()
    set(toolchain_args -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${generator} ${pin_args} "${ARG_DOL}" "${dir}/src"
    COMMAND ${CMAKE_COMMAND} -S "${VELMORA_MODULE_BUILD_PROJECT}" -B "${dir}/build" -G Ninja
            ${toolchain_args}
            -DVELMORA_SOURCE_ROOT=${VELMORA_SOURCE_ROOT} -DVELMORA_GENERATED_DIR=${dir}/src
            -DVELMORA_MODULE_OUTPUT=${ARG_OUTPUT} "-DVELMORA_MODULE_FLAGS=${module_flags}"
            --log-level=WARNING
    COMMAND ${CMAKE_COMMAND} --build "${dir}/build" ${jobs}
    DEPENDS ${generator_dependency} "${ARG_DOL}" ${fixed_sources} "${VELMORA_MODULE_BUILD_PROJECT}/CMakeLists.txt"
    COMMENT "Recompiling ${ARG_DOL} into ${name}"
    JOB_POOL velmora_recomp_pool
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${outputs})
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  set(${name}_PATH "${ARG_OUTPUT}" PARENT_SCOPE)
endfunction()
