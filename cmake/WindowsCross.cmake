# Cross-builds for 64-bit Windows with Debian's mingw-w64 compilers (the -posix ones, whose
# libstdc++ has std::thread and std::mutex). Used for the project and for the dependencies that
# Tools/windows-deps.sh builds; VELMORA_WINDOWS_DEPS names that script's cache, whose packages
# are searched like the compiler's own root.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELMORA_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VELMORA_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELMORA_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# try_compile projects see the cache's folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WINDOWS_DEPS)
if(NOT VELMORA_WINDOWS_DEPS AND DEFINED ENV{VELMORA_WINDOWS_DEPS})
  set(VELMORA_WINDOWS_DEPS "$ENV{VELMORA_WINDOWS_DEPS}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_MINGW_TRIPLE})
set(velmora_pkgconfig_dirs /usr/${VELMORA_MINGW_TRIPLE}/lib/pkgconfig)
if(VELMORA_WINDOWS_DEPS)
  # Each package's install folder is <cache>/<package>/current.
  file(GLOB velmora_dep_prefixes LIST_DIRECTORIES true "${VELMORA_WINDOWS_DEPS}/*/current")
  foreach(prefix IN LISTS velmora_dep_prefixes)
    list(APPEND CMAKE_FIND_ROOT_PATH "${prefix}")
    # The packages' headers are the system's, as /usr/include is on Linux.
    string(APPEND CMAKE_C_FLAGS_INIT " -isystem ${prefix}/include")
    string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${prefix}/include")
    list(APPEND velmora_pkgconfig_dirs "${prefix}/lib/pkgconfig" "${prefix}/share/pkgconfig")
  endforeach()
endif()
# pkg-config reads the Windows packages only, never the build machine's.
list(JOIN velmora_pkgconfig_dirs ":" velmora_pkgconfig_path)
set(ENV{PKG_CONFIG_LIBDIR} "${velmora_pkgconfig_path}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Programs run on the build machine; libraries, headers and packages come from the roots above.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows programs run under wine where a build or a test runs one.
find_program(VELMORA_WINE wine)
if(VELMORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_WINE})
endif()
