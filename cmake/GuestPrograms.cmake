# Freestanding PowerPC guest programs for the CPU tests, built with Debian's
# powerpc-linux-gnu cross compiler and packed into DOL files by Tools/elf2dol.py.
#
# velmora_guest_program(NAME SOURCES file... [PAIRED_SINGLES])
# produces ${VELMORA_GUEST_DIR}/NAME.elf and NAME.dol as part of the target guest_programs.

find_program(VELMORA_PPC_GCC powerpc-linux-gnu-gcc)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VELMORA_GUEST_DIR "${CMAKE_BINARY_DIR}/guest" CACHE INTERNAL "")
set(VELMORA_GUEST_SUPPORT "${VELMORA_SOURCE_ROOT}/Tools/guest")

if(NOT TARGET guest_programs)
  add_custom_target(guest_programs ALL)
endif()

function(velmora_guest_program name)
  cmake_parse_arguments(ARG "PAIRED_SINGLES" "" "SOURCES;LINK_OPTIONS" ${ARGN})
  if(NOT VELMORA_PPC_GCC)
    message(FATAL_ERROR "powerpc-linux-gnu-gcc not found: run Tools/install-deps.sh")
  endif()
  set(elf "${VELMORA_GUEST_DIR}/${name}.elf")
  set(dol "${VELMORA_GUEST_DIR}/${name}.dol")
  set(flags -O2 -nostdlib -ffreestanding -fno-pic -mno-sdata -mcpu=750 -msoft-float
            -fno-asynchronous-unwind-tables -I${VELMORA_GUEST_SUPPORT}
            -T ${VELMORA_GUEST_SUPPORT}/guest.ld -Wl,--build-id=none -Wl,-static -static
            -Wl,--no-warn-rwx-segments)
  if(ARG_PAIRED_SINGLES)
    list(REMOVE_ITEM flags -msoft-float)
    list(APPEND flags -mhard-float -Wa,-m750cl)
  endif()
  list(APPEND flags ${ARG_LINK_OPTIONS})
  set(sources)
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs "${src}" ABSOLUTE)
    list(APPEND sources "${abs}")
  endforeach()
  add_custom_command(
    OUTPUT "${elf}" "${dol}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VELMORA_GUEST_DIR}"
    COMMAND ${VELMORA_PPC_GCC} ${flags} -o "${elf}" "${VELMORA_GUEST_SUPPORT}/crt0.S" ${sources}
    COMMAND ${Python3_EXECUTABLE} "${VELMORA_SOURCE_ROOT}/Tools/elf2dol.py" "${elf}" "${dol}"
    DEPENDS ${sources} "${VELMORA_GUEST_SUPPORT}/crt0.S" "${VELMORA_GUEST_SUPPORT}/guest.ld"
            "${VELMORA_GUEST_SUPPORT}/guest.h" "${VELMORA_SOURCE_ROOT}/Tools/elf2dol.py"
    COMMENT "Guest program ${name}"
    VERBATIM)
  add_custom_target(guest_${name} DEPENDS "${elf}" "${dol}")
  add_dependencies(guest_programs guest_${name})
endfunction()
