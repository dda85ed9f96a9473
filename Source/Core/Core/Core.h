#pragma once

#include "Common/CPUThread.h"

namespace Core
{
// True when the calling thread is the emulated CPU thread.
inline bool IsCPUThread()
{
  return Common::IsCPUThread();
}

// The emulated CPU thread calls this when it starts and when it ends.
inline void DeclareAsCPUThread()
{
  Common::DeclareAsCPUThread();
}

inline void UndeclareAsCPUThread()
{
  Common::UndeclareAsCPUThread();
}
} // namespace Core
