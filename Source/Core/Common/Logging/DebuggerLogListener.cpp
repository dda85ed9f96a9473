#include "Common/Logging/DebuggerLogListener.h"

#include <cstdio>

namespace Common::Log
{
// Linux has no debugger output channel; stderr is where a debugger or terminal sees it. The text
// stays UTF-8, which is what the terminal takes.
void DebuggerLogListener::Log(LogLevel, const char* text)
{
  std::fputs(text, stderr);
}
} // namespace Common::Log
