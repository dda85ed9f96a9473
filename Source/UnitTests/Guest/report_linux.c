/* The C cases of the report table printed by glibc's printf (run under qemu-ppc), one line
 * each; the cases where the guest library differs from C print nothing. */
#include <stdarg.h>
#include <stdio.h>
#include <wchar.h>
#include "report_cases.h"

static void ReportV(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  putchar('\n');
}

#define C_CASE(...) (printf(__VA_ARGS__), putchar('\n'))
#define OWN_CASE(...) ((void)0)
#define V_CASE(...) ReportV(__VA_ARGS__)

int main(void)
{
  REPORT_CASES
  return 0;
}
