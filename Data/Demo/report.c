/* OSReport: formats into the report area in RAM. */
#include <stdarg.h>

#include "demo.h"

/* The length lives in the report area itself, so main zeroes it before the first OSReport. */
#define REPORT_LENGTH (*(volatile u32*)REPORT_ADDRESS)
#define REPORT_TEXT ((volatile char*)(REPORT_ADDRESS + 4))

/* Characters past 3580 are dropped silently. No terminator is written, so a reader must go by the
   length word. */
static void put(char c)
{
  const u32 length = REPORT_LENGTH;
  if (length >= REPORT_CAPACITY - 4)
    return;
  REPORT_TEXT[length] = c;
  REPORT_LENGTH = length + 1;
}

/* Digits come out lowest first and are printed backwards. The sign counts towards the width: -42
   at width 5 gives "-0042" with zero padding and "  -42" with spaces. Longer numbers are not cut. */
static void put_number(u32 value, u32 base, int negative, int width, char pad)
{
  char digits[12];
  int count = 0;
  do
  {
    const u32 digit = value % base;
    digits[count++] = (char)(digit < 10 ? '0' + digit : 'a' + digit - 10);
    value /= base;
  } while (value != 0);
  if (negative)
  {
    if (pad == '0')
      put('-');
    --width;
  }
  for (int i = count; i < width; ++i)
    put(pad);
  if (negative && pad != '0')
    put('-');
  while (count > 0)
    put(digits[--count]);
}

void OSReport(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  for (const char* p = format; *p != 0; ++p)
  {
    if (*p != '%')
    {
      put(*p);
      continue;
    }
    ++p;
    char pad = ' ';
    int width = 0;
    if (*p == '0')
    {
      pad = '0';
      ++p;
    }
    while (*p >= '0' && *p <= '9')
      width = width * 10 + (*p++ - '0');
    switch (*p)
    {
    case 'd':
    {
      const s32 value = va_arg(args, s32);
      /* Negating as unsigned keeps the lowest s32 from overflowing; it prints as -2147483648. */
      put_number(value < 0 ? 0u - (u32)value : (u32)value, 10, value < 0, width, pad);
      break;
    }
    case 'u':
      put_number(va_arg(args, u32), 10, 0, width, pad);
      break;
    case 'x':
      put_number(va_arg(args, u32), 16, 0, width, pad);
      break;
    case 'c':
      put((char)va_arg(args, int));
      break;
    case 's':
      for (const char* s = va_arg(args, const char*); *s != 0; ++s)
        put(*s);
      break;
    case 0:
      /* A format ending in '%' steps back, so the loop's increment lands on the terminator and not
         past it. */
      --p;
      break;
    default:
      put(*p);
      break;
    }
  }
  va_end(args);
}
