/* Calls of the guest's report functions. C_CASE lines follow C's printf rules, so glibc's
 * printf is their oracle; OWN_CASE lines are where the guest library differs from C, and the
 * test holds their expected text. V_CASE lines go through a va_list. */

#define REPORT_CASES \
  C_CASE("a plain text"); \
  C_CASE("100%%"); \
  C_CASE("%d %i %u", 42, -7, 3000000000u); \
  C_CASE("%x %X %o", 0xdeadbeefu, 0xabcu, 8u); \
  C_CASE("%#x %#o %#X %#x", 255u, 8u, 0xabu, 0u); \
  C_CASE("%5d|%-5d|%05d|%-08d|", 42, 42, 42, 5); \
  C_CASE("%+d % d %+d % d", 5, 5, -5, -5); \
  C_CASE("%.3d %.0d %8.3d %.3x", 7, 0, -7, 0xau); \
  C_CASE("%*d|%-*d|%*d|", 6, 12, 6, 12, -5, 3); \
  C_CASE("%lld %llu %llx", -1234567890123LL, 18446744073709551615ULL, 0x123456789abcdefULL); \
  C_CASE("%d %lld", 1, 0x100000002LL); \
  C_CASE("%d %d %d %d %d %lld", 1, 2, 3, 4, 5, 99LL); \
  C_CASE("%d %d %d %d %d %d %lld", 1, 2, 3, 4, 5, 6, 77LL); \
  C_CASE("%hhd %hhu %hd %hu", 0x1FF, 0x1FF, 0x18000, 0x18000); \
  C_CASE("%ld %lu %lx %hx", -5L, 5UL, 0xffUL, 0x12345); \
  C_CASE("%c%c%c|%-5c|%3c|", 'a', 'b', 'c', 'A', 'z'); \
  C_CASE("%s|%10s|%-10s|%.3s|%.0s|%5.1s|", "abc", "right", "left", "abcdef", "gone", "xyz"); \
  C_CASE("%f %.2f %e %E %g %G", 3.14159, 2.5, 12345.678, 0.000123, 0.0001, 1e20); \
  C_CASE("%10.3f|%-10.2e|%+f|% f|%010.2f", 3.14159, 2.5, 1.0, 2.0, -1.5); \
  C_CASE("%a %A %.2a", 1.5, -0.25, 1.0); \
  C_CASE("%#g %#.0f %#.0e", 1.0, 3.0, 5.0); \
  C_CASE("%d %f %d %f %s", 1, 1.5, 2, 2.5, "mixed"); \
  C_CASE("%.0f %.0f %.0f %.0f %.0f %.0f %.0f %.0f %.0f %.0f", 1., 2., 3., 4., 5., 6., 7., 8., 9., 10.); \
  C_CASE("%d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10); \
  C_CASE("%d %d %d %d %d %d %d %f %d", 1, 2, 3, 4, 5, 6, 7, 8.5, 9); \
  C_CASE("%u %x %d", -1, -1, -2147483647 - 1); \
  C_CASE("%%%d%%", 5); \
  C_CASE("%.0d|%+.0d|% .0d|%5.0d|%-3.0x|%#.0o|%#.0x|%.0u", 0, 0, 0, 0, 0u, 0u, 0u, 0u); \
  C_CASE("%lc|%5lc", 'A', 'B'); \
  V_CASE("%d-%s-%x", 12, "via va_list", 0xbeefu); \
  V_CASE("%d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10); \
  V_CASE("%lld %d", -99LL, 3); \
  OWN_CASE("%p %#p %-10p|", (void*)0x800018A8, (void*)0x80000000, (void*)0x1234); \
  OWN_CASE("%jd %zd %td %C %S %d", 5); \
  OWN_CASE("a%nb%d", 7); \
  OWN_CASE("%5.2q %d", 9); \
  OWN_CASE("%.*d|%.*d", -1, 0, -1, 5); \
  OWN_CASE("%ls|%.2ls", (const unsigned short*)u"wide", (const unsigned short*)u"abc"); \
  OWN_CASE("end %"); \
  OWN_CASE("end %-5"); \
  OWN_CASE("%s", "trailing newline\n\n");
