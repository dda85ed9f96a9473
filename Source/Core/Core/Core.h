#pragma once

namespace Core
{
namespace Detail
{
// Inline so that the common library can ask without linking the core library.
inline thread_local bool s_is_cpu_thread = false;
} // namespace Detail

// True when the calling thread is the emulated CPU thread.
inline bool IsCPUThread()
{
  return Detail::s_is_cpu_thread;
}

// The emulated CPU thread calls this when it starts and when it ends.
inline void DeclareAsCPUThread()
{
  Detail::s_is_cpu_thread = true;
}

inline void UndeclareAsCPUThread()
{
  Detail::s_is_cpu_thread = false;
}
} // namespace Core
