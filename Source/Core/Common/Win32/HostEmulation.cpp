#include "Common/Host/HostEmulation.h"

#include <windows.h>

namespace Common
{
// The system names its native machine beside the process's; systems before Windows 10 1709 have
// no such query and no x86-64 translator either.
bool HostRunsEmulated()
{
  using IsWow64Process2Function = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  HMODULE kernel32 = GetModuleHandleA("kernel32");
  const auto query = kernel32 ? reinterpret_cast<IsWow64Process2Function>(reinterpret_cast<void*>(
                                    GetProcAddress(kernel32, "IsWow64Process2")))
                              : nullptr;
  USHORT process_machine = 0;
  USHORT native_machine = 0;
  return query && query(GetCurrentProcess(), &process_machine, &native_machine) &&
         native_machine == IMAGE_FILE_MACHINE_ARM64;
}
} // namespace Common
