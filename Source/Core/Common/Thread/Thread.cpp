/*
 * Yields the processor for zero or negative times, and otherwise sleeps for at least ms
 * milliseconds.
 */
#include "Common/Thread/Thread.h"

#include <chrono>
#include <thread>

namespace Common
{
void SleepCurrentThread(int ms)
{
  if (ms <= 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
} // namespace Common
