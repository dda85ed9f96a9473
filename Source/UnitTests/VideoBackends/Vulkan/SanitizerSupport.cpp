// What the address sanitizer build of these tests needs from the system's Vulkan stack.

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
