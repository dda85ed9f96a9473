#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

// Under ThreadSanitizer every race report, even one a suppression then drops, first has the
// runtime read the symbols of the loaded libraries, once per process, on the reporting thread.
// Under umockdev's preloaded library that reading calls wrappers which look up the C library's
// functions on their first use: they take the dynamic loader's lock while the runtime holds the
// loader's list of objects. A report on the testbed's thread while another thread loads a library
// (a machine's start loads libcurl) then deadlocks both. Suites under umockdev-wrapper call this
// while the program is still one thread, before the testbed starts its own: the runtime reads the
// symbols then, and the wrappers it calls have looked up their functions by the time of a report.
inline void ReadSanitizerSymbolsNow()
{
#if defined(__SANITIZE_THREAD__)
  char text[256];
  __sanitizer_symbolize_pc(reinterpret_cast<void*>(&ReadSanitizerSymbolsNow), "%F", text,
                           sizeof(text));
#endif
}
