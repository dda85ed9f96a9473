/* The report cases as a guest program: OSReport and vprintf are empty functions that the
 * test hooks, so the host formats each call from the guest's own registers and stack. */
#include <stdarg.h>
#include "report_cases.h"

__attribute__((noipa)) void OSReport(const char* format, ...)
{
  (void)format;
}

__attribute__((noipa)) void vprintf(const char* format, va_list args)
{
  (void)format;
  (void)args;
}

__attribute__((noipa)) void ReportV(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

#define C_CASE(...) OSReport(__VA_ARGS__)
#define OWN_CASE(...) OSReport(__VA_ARGS__)
#define V_CASE(...) ReportV(__VA_ARGS__)

int main(void)
{
  REPORT_CASES
  return 0;
}
