/*
 * Checks conditions at run time: a failed one raises an alert, and when the alert function returns
 * false the macro stops in the debugger at the failing line. When it returns true, execution
 * simply goes on, so code after an assertion must still cope with the failed condition. The macros
 * expand in place, so the file, line and function they pass are those of the use.
 */
#pragma once

#include "Common/MsgHandler.h"

namespace Common
{
// Breaks into an attached debugger (SIGTRAP otherwise) at the caller's site.
[[gnu::always_inline]] inline void DebugBreak()
{
  // This is an x86 instruction, so the macros build for x86 targets only.
  __asm__ volatile("int3");
}
} // namespace Common

// The do/while wrapper makes the macro one statement, so it can stand before an else. A condition
// with a comma outside parentheses, such as is_same_v<A, B>, needs a second pair of parentheses or
// it counts as two arguments.
#define ASSERT(_a_)                                                                                \
  do                                                                                               \
  {                                                                                                \
    if (!(_a_)) [[unlikely]]                                                                       \
    {                                                                                              \
      if (!Common::AssertionAlert(#_a_, __FILE__, __LINE__, __func__, __FILE__, __LINE__))         \
        Common::DebugBreak();                                                                      \
    }                                                                                              \
  } while (0)

// The condition's text is not passed on, so the format string has to say what failed. Its
// arguments are evaluated only on failure, and __VA_OPT__ drops the comma when there are none.
#define ASSERT_MSG(_t_, _a_, format, ...)                                                          \
  do                                                                                               \
  {                                                                                                \
    if (!(_a_)) [[unlikely]]                                                                       \
    {                                                                                              \
      if (!GenericAlertFmt(true, Common::MsgType::Warning, _t_,                                    \
                           format __VA_OPT__(, ) __VA_ARGS__))                                     \
        Common::DebugBreak();                                                                      \
    }                                                                                              \
  } while (0)

// An assertion whose report starts with its own message, then the condition and the place.
#define ASSERT_MSG_WHERE(_t_, _a_, _fmt_, ...)                                                     \
  do                                                                                               \
  {                                                                                                \
    if (!(_a_)) [[unlikely]]                                                                       \
    {                                                                                              \
      if (!Common::AssertionMessageAlert(Common::Log::LogType::_t_,                                \
                                         fmt::format(_fmt_ __VA_OPT__(, ) __VA_ARGS__), #_a_,      \
                                         __FILE__, __LINE__, __func__, __FILE__, __LINE__))        \
        Common::DebugBreak();                                                                      \
    }                                                                                              \
  } while (0)

#ifdef NDEBUG
// The condition vanishes here and is not evaluated, so it must have no side effects:
// DEBUG_ASSERT(++i < n) would advance i only in builds without NDEBUG.
#define DEBUG_ASSERT(_a_)                                                                          \
  do                                                                                               \
  {                                                                                                \
  } while (0)
#else
// Macros inside the condition are expanded before ASSERT turns it into text, so the alert shows
// their expansion.
#define DEBUG_ASSERT(_a_) ASSERT(_a_)
#endif
