// What the sanitizer builds of these tests need from the system's OpenGL stack.

#include <dlfcn.h>

namespace
{
// EGL unloads Mesa's driver when the last display is terminated. A leak in a library that is no
// longer mapped cannot be named (nor suppressed), so the driver stays mapped for the whole run.
struct KeepDriverMapped
{
  KeepDriverMapped()
  {
    dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  }
} s_keep_driver_mapped;
} // namespace

// Leaks inside Mesa (llvmpipe, its LLVM and the EGL and GL dispatch libraries), which these
// tests cannot mend. Nothing else is suppressed.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:swrast_dri.so\n"
         "leak:libLLVM-15.so\n"
         "leak:libEGL_mesa.so.0\n"
         "leak:libglapi.so.0\n";
}

#if defined(__SANITIZE_THREAD__)
// Mesa's driver is not instrumented and hands memory between its threads and contexts under its
// own futex locks, which the thread sanitizer cannot see: a race whose stacks pass through the
// driver is not reported. Races in this program's own code stay reported.
extern "C" const char* __tsan_default_suppressions()
{
  return "race:swrast_dri.so\n";
}
#endif
