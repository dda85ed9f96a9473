#pragma once

#include <chrono>
#include <functional>

// Polls a condition that another thread brings about until it holds or the time is up; true
// when it held.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);
