#include "Common/Thread/Thread.h"

#include <algorithm>
#include <bit>
#include <string>
#include <thread>

#include <windows.h>

#include "Common/Text/StringUtil.h"

namespace Common
{
namespace
{
// The record a debugger reads from the naming exception.
#pragma pack(push, 8)
struct ThreadNameRecord
{
  DWORD type;
  LPCSTR name;
  DWORD thread_id;
  DWORD flags;
};
#pragma pack(pop)

constexpr DWORD kThreadNameException = 0x406D1388;

// Swallows the naming exception once a debugger (if any) has seen it.
LONG CALLBACK SwallowThreadNameException(EXCEPTION_POINTERS* info)
{
  return info->ExceptionRecord->ExceptionCode == kThreadNameException ? EXCEPTION_CONTINUE_EXECUTION
                                                                      : EXCEPTION_CONTINUE_SEARCH;
}

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Systems older than Windows 10 1607 have no thread descriptions.
SetThreadDescriptionFunction ThreadDescriptionSetter()
{
  static const SetThreadDescriptionFunction setter = []
  {
    HMODULE kernel32 = GetModuleHandleA("kernel32");
    return kernel32 ? reinterpret_cast<SetThreadDescriptionFunction>(
                          reinterpret_cast<void*>(GetProcAddress(kernel32, "SetThreadDescription")))
                    : nullptr;
  }();
  return setter;
}
} // namespace

void SetCurrentThreadName(const char* name)
{
  if (name == nullptr)
    return;
  // An attached debugger takes the name from the exception; the handler then swallows it, so
  // without a debugger nothing happens.
  if (void* handler = AddVectoredExceptionHandler(1, SwallowThreadNameException))
  {
    const ThreadNameRecord record{0x1000, name, static_cast<DWORD>(-1), 0};
    RaiseException(kThreadNameException, 0, sizeof(record) / sizeof(ULONG_PTR),
                   reinterpret_cast<const ULONG_PTR*>(&record));
    RemoveVectoredExceptionHandler(handler);
  }
  if (const SetThreadDescriptionFunction setter = ThreadDescriptionSetter())
    setter(GetCurrentThread(), UTF8ToWString(name).c_str());
}

u32 CurrentThreadId()
{
  return static_cast<u32>(GetCurrentThreadId());
}

int UsableProcessorCount()
{
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
    return std::popcount(static_cast<unsigned long long>(process_mask));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}
} // namespace Common
