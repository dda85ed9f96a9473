# The operating-system forms of a library's interfaces: its sub-folders named Posix hold the Linux
# forms and those named Win32 the Windows forms, each compiled only for its own system.
#
# velmora_platform_sources(TARGET [LINUX_ONLY folder...]) drops the other system's forms from
# TARGET's sources; the folders named after LINUX_ONLY (an X11 back-end, say) are left out of the
# Windows build.
function(velmora_platform_sources target)
  cmake_parse_arguments(ARG "" "" "LINUX_ONLY" ${ARGN})
  if(WIN32)
    set(other Posix ${ARG_LINUX_ONLY})
  else()
    set(other Win32)
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(folder IN LISTS other)
    list(FILTER sources EXCLUDE REGEX "/${folder}/")
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${sources})
endfunction()
