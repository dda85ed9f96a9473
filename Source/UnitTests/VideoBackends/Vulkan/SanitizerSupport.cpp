// What the sanitizer builds of these tests need from the system's Vulkan stack.

#include <dlfcn.h>

namespace
{
// The system loader opens and closes the driver with each instance. A leak in a library that is
// no longer mapped cannot be named (nor suppressed), so lavapipe stays mapped for the whole run.
struct KeepDriverMapped
{
  KeepDriverMapped() { dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); }
} s_keep_driver_mapped;
} // namespace

// Leaks inside Mesa (lavapipe and its LLVM) and the system loader, which these tests cannot
// mend. Nothing else is suppressed.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libvulkan_lvp.so\n"
         "leak:libLLVM-15.so\n"
         "leak:libvulkan.so.1\n";
}

#if defined(__SANITIZE_THREAD__)
// lavapipe is not instrumented: its queue thread and rasteriser threads hand fences, mutexes and
// condition variables to each other under its own futex locks, which the thread sanitizer cannot
// see. A race whose stacks pass through the driver is not reported; races in this program's own
// code stay reported.
extern "C" const char* __tsan_default_suppressions()
{
  return "race:libvulkan_lvp.so\n";
}
#endif
