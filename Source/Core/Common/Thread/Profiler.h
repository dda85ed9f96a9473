#pragma once

#include <string>

namespace Common
{
// The text of the profiler report: the reports of the registered profilers, one after the
// other. No profiler registers itself in this program, so the text is empty.
std::string ProfilerReport();
} // namespace Common
