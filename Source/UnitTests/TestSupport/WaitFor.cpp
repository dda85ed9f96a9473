/*
 * Tests the condition about every 2 ms and before the clock, so one that already holds succeeds
 * even with no time left.
 */
#include "TestSupport/WaitFor.h"

#include <thread>

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition())
  {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
