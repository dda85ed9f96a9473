# The operating-system forms of a library's interfaces: its sub-folders named Posix hold the Linux
# forms and those named Win32 the Windows forms, each compiled only for its own system.
#
# velmora_platform_sources(TARGET) drops the other system's forms from TARGET's sources.
function(velmora_platform_sources target)
  if(WIN32)
    set(other Posix)
  else()
    set(other Win32)
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources EXCLUDE REGEX "/${other}/")
  set_property(TARGET ${target} PROPERTY SOURCES ${sources})
endfunction()
