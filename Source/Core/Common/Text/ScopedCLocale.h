#pragma once

#include <string>

namespace Common
{
// Formats and parses in the classic "C" locale on the calling thread while it lives, whatever
// locale the process chose, and restores the thread's own on destruction.
class ScopedCLocale
{
public:
  ScopedCLocale();
  ~ScopedCLocale();
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
  // Linux: the thread's previous locale object. Windows: the thread's previous locale mode and
  // name.
  void* m_previous = nullptr;
  int m_previous_mode = 0;
  std::string m_previous_name;
};
} // namespace Common
