#pragma once

#include <cerrno>

namespace Common
{
// Restores errno when the scope ends, so that bookkeeping host calls do not change the error a
// caller's own host call left behind.
class ScopedErrno
{
public:
  ScopedErrno() : m_saved(errno) {}
  ~ScopedErrno() { errno = m_saved; }
  ScopedErrno(const ScopedErrno&) = delete;
  ScopedErrno& operator=(const ScopedErrno&) = delete;

private:
  int m_saved;
};
} // namespace Common
