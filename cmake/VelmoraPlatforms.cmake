# The operating-system forms of a library's interfaces: its sub-folders named Posix hold the Linux
# forms and those named Win32 the Windows forms, each compiled only for its own system.
#
# velmora_platform_sources(TARGET [LINUX_ONLY entry...] [WINDOWS_ONLY entry...]) drops the other
# system's forms from TARGET's sources, and the entries named for the other system: folders or
# file names without their extension, relative to the library's folder (an X11 back-end, an EGL
# context), for what has no counterpart of the same name.
function(velmora_platform_sources target)
  cmake_parse_arguments(ARG "" "" "LINUX_ONLY;WINDOWS_ONLY" ${ARGN})
  if(WIN32)
    set(other Posix ${ARG_LINUX_ONLY})
  else()
    set(other Win32 ${ARG_WINDOWS_ONLY})
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(entry IN LISTS other)
    list(FILTER sources EXCLUDE REGEX "(^|/)${entry}(/|\\.[^/]*$)")
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${sources})
endfunction()
