# cmake -DINPUT=<main.dol> -DOUTPUT=<file> -P PinnedRelease.cmake
# Writes the file's SHA-256 as a C string literal, rewriting the output only when it changes.
file(SHA256 "${INPUT}" digest)
set(text "\"${digest}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
