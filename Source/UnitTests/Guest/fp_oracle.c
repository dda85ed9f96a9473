/* Reference results of the floating-point instructions, from a Linux build run under qemu-ppc.
 * Each line: op rn a b c result fpscr cr1 (hex). FPSCR holds only RN before each operation. */
typedef unsigned long long u64;
typedef unsigned int u32;
typedef unsigned long size_t;

/* No C library: output goes through the Linux write system call. */
#include "linux_syscall.h"

/* Output gathers here and leaves only when the buffer is full or _start ends, which saves a system
   call per character. */
static char s_buffer[1 << 16];
static size_t s_used;

/* One write may accept only part of the data, so the loop resumes at the first unsent byte. A
   result of zero or less ends it, and the buffer counts as empty afterwards either way. */
static void flush(void)
{
  size_t done = 0;
  while (done < s_used)
  {
    const long written = sys_call3(4, 1, (long)(s_buffer + done), (long)(s_used - done));
    if (written <= 0)
      break;
    done += (size_t)written;
  }
  s_used = 0;
}

static void put_char(char c)
{
  /* Checking before the store keeps s_used a valid index: at 65536 the buffer is written out and
     the character goes to index 0. */
  if (s_used == sizeof(s_buffer))
    flush();
  s_buffer[s_used++] = c;
}

static void put_string(const char* text)
{
  while (*text)
    put_char(*text++);
}

/* Prints the lowest `digits` nibbles, highest first, with leading zeros; higher bits are dropped,
   so 0x1F with one digit gives "f". */
static void put_hex(u64 value, int digits)
{
  for (int i = digits - 1; i >= 0; --i)
    put_char("0123456789abcdef"[(value >> (i * 4)) & 0xF]);
}

/* Reinterprets the bits without converting the value, so NaN payloads, signed zeros and denormals
   reach the instruction as listed in the tables. */
static double as_double(u64 bits)
{
  union
  {
    u64 u;
    double d;
  } v;
  v.u = bits;
  return v.d;
}

static u64 as_bits(double d)
{
  union
  {
    u64 u;
    double d;
  } v;
  v.d = d;
  return v.u;
}

/* mtfsf takes the new FPSCR from the low word of a floating-point register, so the double is only
   a carrier for the integer bits. The mask 0xff selects all eight fields: besides setting RN, this
   clears the sticky exception flags of the previous operation and keeps the exception enables off. */
static void set_fpscr(u32 value)
{
  const double d = as_double(value);
  __asm__ volatile("mtfsf 0xff,%0" : : "f"(d));
}

static u32 get_fpscr(void)
{
  double d;
  __asm__ volatile("mffs %0" : "=f"(d));
  /* mffs leaves FPSCR in the low word of the register; the cast discards the high word. */
  return (u32)as_bits(d);
}

static u32 get_cr1(void)
{
  u32 cr;
  __asm__ volatile("mfcr %0" : "=r"(cr));
  /* CR1 is the second nibble from the top of the condition register: 0x04000000 gives 4. */
  return (cr >> 24) & 0xF;
}

/* The dot appended to the mnemonic selects the recording form, which copies the top four FPSCR
   bits into CR1. All generated functions share one signature so that kOps can point to them,
   whichever operands they use. */
#define OP2(name, insn)                                                                            \
  static u64 op_##name(u64 a, u64 b, u64 c)                                                        \
  {                                                                                                \
    double r = 0.0, x = as_double(a), y = as_double(b);                                            \
    (void)c;                                                                                       \
    __asm__ volatile(insn ". %0,%1,%2" : "+f"(r) : "f"(x), "f"(y) : "cr1");                        \
    return as_bits(r);                                                                             \
  }
/* Multiplies take their second factor from c, matching the instruction's A and C fields, and
   ignore b. */
#define OPMUL(name, insn)                                                                          \
  static u64 op_##name(u64 a, u64 b, u64 c)                                                        \
  {                                                                                                \
    double r = 0.0, x = as_double(a), z = as_double(c);                                            \
    (void)b;                                                                                       \
    __asm__ volatile(insn ". %0,%1,%2" : "+f"(r) : "f"(x), "f"(z) : "cr1");                        \
    return as_bits(r);                                                                             \
  }
/* The assembler order is target, A, C, B, hence %3 before %2. fmadd therefore computes a * c + b:
   b is the addend, not a factor. */
#define OP3(name, insn)                                                                            \
  static u64 op_##name(u64 a, u64 b, u64 c)                                                        \
  {                                                                                                \
    double r = 0.0, x = as_double(a), y = as_double(b), z = as_double(c);                          \
    __asm__ volatile(insn ". %0,%1,%3,%2" : "+f"(r) : "f"(x), "f"(y), "f"(z) : "cr1");             \
    return as_bits(r);                                                                             \
  }
#define OP1(name, insn)                                                                            \
  static u64 op_##name(u64 a, u64 b, u64 c)                                                        \
  {                                                                                                \
    double r = 0.0, y = as_double(b);                                                              \
    (void)a;                                                                                       \
    (void)c;                                                                                       \
    __asm__ volatile(insn ". %0,%1" : "+f"(r) : "f"(y) : "cr1");                                   \
    return as_bits(r);                                                                             \
  }
/* Compares have no recording form and no target register, so they name CR field 1 directly and
   return 0 as the result column. Comparing 1.0 with -1.0 sets the "greater" bit, and get_cr1
   yields 4. */
#define OPCMP(name, insn)                                                                          \
  static u64 op_##name(u64 a, u64 b, u64 c)                                                        \
  {                                                                                                \
    double x = as_double(a), y = as_double(b);                                                     \
    (void)c;                                                                                       \
    __asm__ volatile(insn " 1,%0,%1" : : "f"(x), "f"(y) : "cr1");                                  \
    return 0;                                                                                      \
  }

OP2(fadd, "fadd")
OP2(fsub, "fsub")
OPMUL(fmul, "fmul")
OP2(fdiv, "fdiv")
OP3(fmadd, "fmadd")
OP3(fmsub, "fmsub")
OP3(fnmadd, "fnmadd")
OP3(fnmsub, "fnmsub")
OP1(frsp, "frsp")
OP1(fctiw, "fctiw")
OP1(fctiwz, "fctiwz")
OPCMP(fcmpu, "fcmpu")
OPCMP(fcmpo, "fcmpo")
OP2(fadds, "fadds")
OP2(fsubs, "fsubs")
OPMUL(fmuls, "fmuls")
OP2(fdivs, "fdivs")
OP3(fmadds, "fmadds")
OP3(fmsubs, "fmsubs")
OP3(fnmadds, "fnmadds")
OP3(fnmsubs, "fnmsubs")

typedef u64 (*OpFunction)(u64, u64, u64);

/* Describes one instruction under test; `operands` must agree with the macro that generated
   `function`, since _start picks its loops by it. */
struct Op
{
  const char* name;
  OpFunction function;
  int operands; /* 1: B only, 2: A and B (C for multiplies), 3: A, B and C */
  /* 1 for the single-precision arithmetic forms; frsp has 0 although it rounds to single. */
  int single;
};

static const struct Op kOps[] = {
    {"fadd", op_fadd, 2, 0},       {"fsub", op_fsub, 2, 0},         {"fmul", op_fmul, 2, 0},
    {"fdiv", op_fdiv, 2, 0},       {"fmadd", op_fmadd, 3, 0},       {"fmsub", op_fmsub, 3, 0},
    {"fnmadd", op_fnmadd, 3, 0},   {"fnmsub", op_fnmsub, 3, 0},     {"frsp", op_frsp, 1, 0},
    {"fctiw", op_fctiw, 1, 0},     {"fctiwz", op_fctiwz, 1, 0},     {"fcmpu", op_fcmpu, 2, 0},
    {"fcmpo", op_fcmpo, 2, 0},     {"fadds", op_fadds, 2, 1},       {"fsubs", op_fsubs, 2, 1},
    {"fmuls", op_fmuls, 2, 1},     {"fdivs", op_fdivs, 2, 1},       {"fmadds", op_fmadds, 3, 1},
    {"fmsubs", op_fmsubs, 3, 1},   {"fnmadds", op_fnmadds, 3, 1},   {"fnmsubs", op_fnmsubs, 3, 1},
};

/* Signed zeros, infinities, quiet and signalling NaNs, denormals, extremes and values at the
 * rounding boundaries of singles and of 32-bit integers. */
static const u64 kOperands[] = {
    0x0000000000000000ULL, 0x8000000000000000ULL, 0x3FF0000000000000ULL, 0xBFF0000000000000ULL,
    0x3FF8000000000000ULL, 0x4008000000000000ULL, 0x3FB999999999999AULL, 0x0000000000000001ULL,
    0x000FFFFFFFFFFFFFULL, 0x8008000000000000ULL, 0x7FEFFFFFFFFFFFFFULL, 0xFFEFFFFFFFFFFFFFULL,
    0x7FF0000000000000ULL, 0xFFF0000000000000ULL, 0x7FF8000000000001ULL, 0xFFF8000000000ABCULL,
    0x7FF0000000000001ULL, 0xFFF4000000000000ULL, 0x3FF0000000000001ULL, 0x3FF0000010000000ULL,
    0x3FF0000030000000ULL, 0x41E0000000000000ULL, 0xC1E0000000000000ULL, 0x41DFFFFFFFE00000ULL,
    0xC1E0000000100000ULL, 0x3FE0000000000000ULL, 0xBFE0000000000000ULL, 0x4004000000000000ULL,
    0xBFF8000000000000ULL, 0x4330000000000000ULL, 0x47EFFFFFE0000000ULL, 0x36A0000000000000ULL,
    0x3810000000000000ULL, 0x380FFFFFC0000000ULL, 0x7FF4000000000000ULL, 0x3FF0000020000000ULL,
    0x3FD5555560000000ULL, 0x3FD5555555555555ULL, 0x47F0000000000000ULL, 0x3800000000000000ULL,
};

/* Operands of the three-input forms: a product and sum that lands exactly between two singles
 * only after rounding to double (641/1024 * 6700417/65536 + 2^30), and the special values. */
static const u64 kFusedOperands[] = {
    0x0000000000000000ULL, 0x8000000000000000ULL, 0x3FF0000000000000ULL, 0xBFF8000000000000ULL,
    0x7FF0000000000000ULL, 0xFFF0000000000000ULL, 0x7FF8000000000001ULL, 0x7FF4000000000000ULL,
    0x41D0000000000000ULL, 0xC1D0000000000000ULL, 0x3FE4080000000000ULL, 0x40598F6040000000ULL,
    0xC0598F6040000000ULL, 0x000FFFFFFFFFFFFFULL, 0x47EFFFFFE0000000ULL,
};

/* Works on true arrays only; a pointer would give a wrong count. */
#define COUNT(array) (sizeof(array) / sizeof((array)[0]))

static void run(const struct Op* op, u32 rn, u64 a, u64 b, u64 c)
{
  /* Exception flags are sticky, so without this reset each line would also show flags raised by
     earlier cases. */
  set_fpscr(rn);
  const u64 result = op->function(a, b, c);
  /* Both status registers are read before any printing, because the code that follows may change
     the condition register. mffs without a dot leaves CR1 as the operation set it. */
  const u32 fpscr = get_fpscr();
  const u32 cr1 = get_cr1();
  put_string(op->name);
  put_char(' ');
  put_hex(rn, 1);
  /* Each line is the name plus 82 characters, newline included, so the columns after the name have
     fixed widths. */
  const u64 words[] = {a, b, c, result};
  for (size_t i = 0; i < 4; ++i)
  {
    put_char(' ');
    put_hex(words[i], 16);
  }
  put_char(' ');
  put_hex(fpscr, 8);
  put_char(' ');
  put_hex(cr1, 1);
  put_char('\n');
}

void _start(void)
{
  /* RN values 0 to 3 mean nearest, toward zero, toward plus infinity and toward minus infinity.
     Each mode gives 3 * 40 + 10 * 1600 + 8 * 3375 = 43120 lines, 172480 in total. The order of
     lines follows these loops and kOps, so reordering a table reorders the output. */
  for (u32 rn = 0; rn < 4; ++rn)
  {
    for (size_t o = 0; o < COUNT(kOps); ++o)
    {
      const struct Op* op = &kOps[o];
      if (op->operands == 1)
      {
        /* Single-operand instructions read the B slot; a and c are printed as zeros. */
        for (size_t i = 0; i < COUNT(kOperands); ++i)
          run(op, rn, 0, kOperands[i], 0);
      }
      else if (op->operands == 2)
      {
        /* The second operand is passed as both b and c, so OP2 and OPCMP functions find it in b
           and OPMUL functions in c. The line shows it twice. */
        for (size_t i = 0; i < COUNT(kOperands); ++i)
          for (size_t j = 0; j < COUNT(kOperands); ++j)
            run(op, rn, kOperands[i], kOperands[j], kOperands[j]);
      }
      else
      {
        /* All three positions run through the shorter table, because the count grows with its
           cube: 15 values give 3375 cases per instruction and mode, where 40 would give 64000. */
        for (size_t i = 0; i < COUNT(kFusedOperands); ++i)
          for (size_t j = 0; j < COUNT(kFusedOperands); ++j)
            for (size_t k = 0; k < COUNT(kFusedOperands); ++k)
              run(op, rn, kFusedOperands[i], kFusedOperands[j], kFusedOperands[k]);
      }
    }
  }
  /* put_char writes only when the buffer is full, so the last partial block would be lost without
     this call. */
  flush();
  sys_call3(1, 0, 0, 0);
  /* _start has no caller to return to, so control must not run off its end after the exit call. */
  for (;;)
  {
  }
}
