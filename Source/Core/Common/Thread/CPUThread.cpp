/*
 * Keeps one flag per thread, so a declaration affects only the thread that makes it.
 */
#include "Common/Thread/CPUThread.h"

namespace Common
{
namespace
{
thread_local bool s_is_cpu_thread = false;
} // namespace

bool IsCPUThread()
{
  return s_is_cpu_thread;
}

void DeclareAsCPUThread()
{
  s_is_cpu_thread = true;
}

void UndeclareAsCPUThread()
{
  s_is_cpu_thread = false;
}
} // namespace Common
