// Generated code runs and computes what the same C++ computes, over a table of values.

// The emitter declares a TEST method: its header comes before the test framework's macro.
#include "Common/x64/x64Emitter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "Common/Host/CPUDetect.h"
#include "Common/x64/CodeBlock.h"

using namespace Common;

namespace
{
// The table sits on the signed and unsigned edges of 8, 32 and 64-bit operands, plus a few mixed
// bit patterns. RunIntCases pairs it with itself, 17 by 17, so a value also serves as a shift
// count, a bit index and a PDEP or PEXT mask.
const u64 kValues[] = {0,
                       1,
                       2,
                       7,
                       0x7F,
                       0x80,
                       0xFF,
                       0x1234,
                       0x7FFFFFFF,
                       0x80000000,
                       0xFFFFFFFF,
                       0x100000000,
                       0x123456789ABCDEF0,
                       0x7FFFFFFFFFFFFFFF,
                       0x8000000000000000,
                       0xFFFFFFFFFFFFFFFF,
                       0xFEDCBA9876543210};

// Both zeros are present because results are compared bit for bit. 1e300 overflows to infinity
// when squared or narrowed to float, and 1e-300 underflows to zero.
const double kDoubles[] = {0.0, -0.0, 1.0, -1.5, 3.25, 1e-300, 1e300, 123456.789, -0.1};

using Fn2 = u64 (*)(u64, u64);
using FnD = double (*)(double, double, double);

// Functions of the System V convention: integer arguments in RDI, RSI, RDX, double arguments
// in XMM0-XMM2, result in RAX or XMM0.
class Generator
{
public:
  // One megabyte is shared by the functions one Generator makes. They are laid end to end, so
  // earlier pointers stay usable while later ones are made, as long as the Generator lives.
  Generator() { m_code.CreateCodeSpace(1 << 20); }

  // Wraps a body into a callable function. There is no prologue or epilogue, so a body must leave
  // RSP and the callee-saved registers (RBX, RBP, R12-R15) as it found them and put its result in
  // RAX or XMM0. F is not checked against what the body really does.
  template <typename F> F Make(const std::function<void(X64Emitter&)>& body)
  {
    const u8* start = m_code.AlignCode16();
    body(m_code);
    m_code.RET();
    // Checked after RET, so that the whole function is known to have fitted. EXPECT does not stop
    // the caller: the pointer is returned even when this fails.
    EXPECT_FALSE(m_code.WriteFailed());
    return reinterpret_cast<F>(const_cast<u8*>(start));
  }

private:
  CodeBlock<X64Emitter> m_code;
};

struct IntCase
{
  const char* name;
  std::function<void(X64Emitter&)> body;
  std::function<u64(u64, u64)> reference;
  // Null means the case runs on any host; otherwise it names the cpu_info flag that must be set
  // before the code may be executed.
  bool CPUInfo::*feature = nullptr;
};

// ASSERT_EQ returns from this function at the first mismatch, so the cases after a failing one are
// not run.
void RunIntCases(const std::vector<IntCase>& cases)
{
  Generator gen;
  for (const IntCase& c : cases)
  {
    // The check comes before the call because an absent instruction may fault or, like LZCNT on
    // older processors, decode as a different one (BSR) and give another answer.
    if (c.feature != nullptr && !(cpu_info.*c.feature))
      continue;
    const Fn2 fn = gen.Make<Fn2>(c.body);
    for (u64 a : kValues)
      for (u64 b : kValues)
        ASSERT_EQ(fn(a, b), c.reference(a, b)) << c.name << " a=" << a << " b=" << b;
  }
}

// A 32-bit operation clears the upper half of its 64-bit destination, so the references for 32-bit
// cases truncate with this and widen back with zeros.
u32 Lo(u64 v)
{
  return static_cast<u32>(v);
}
} // namespace

TEST(X64EmitterRun, IntegerSequences)
{
  RunIntCases({
      {"lea scaled", [](X64Emitter& e) { e.LEA(64, RAX, MComplex(RDI, RSI, 4, 0x10)); },
       [](u64 a, u64 b) { return a + b * 4 + 0x10; }},
      {"lea 32 negative displacement",
       [](X64Emitter& e) { e.LEA(32, EAX, MComplex(RDI, RSI, 8, -3)); },
       [](u64 a, u64 b) -> u64 { return Lo(a + b * 8 - 3); }},
      {"lea no base", [](X64Emitter& e) { e.LEA(64, RAX, MScaled(RSI, 2, 0x40)); },
       [](u64, u64 b) { return b * 2 + 0x40; }},
      {"imul 64",
       [](X64Emitter& e)
       {
         // Two-operand IMUL multiplies its destination in place, so the first factor has to be in
         // RAX beforehand. The low 64 bits are the same for signed and unsigned factors.
         e.MOV(64, R(RAX), R(RDI));
         e.IMUL(64, RAX, R(RSI));
       },
       [](u64 a, u64 b) { return a * b; }},
      {"imul3 imm32", [](X64Emitter& e) { e.IMUL3(32, EAX, R(EDI), Imm32(0x12345)); },
       [](u64 a, u64) -> u64 { return Lo(a * 0x12345); }},
      {"imul3 imm8", [](X64Emitter& e) { e.IMUL3(64, RAX, R(RSI), Imm8(0xFD)); },
       [](u64, u64 b) { return b * static_cast<u64>(-3); }},
      {"mul high half",
       [](X64Emitter& e)
       {
         // One-operand MUL takes RAX as its hidden factor and leaves the product in RDX:RAX. The
         // high half is moved to RAX to be returned: all ones squared gives 0xFFFFFFFFFFFFFFFE.
         e.MOV(64, R(RAX), R(RDI));
         e.MUL(64, R(RSI));
         e.MOV(64, R(RAX), R(RDX));
       },
       [](u64 a, u64 b)
       { return static_cast<u64>((static_cast<unsigned __int128>(a) * b) >> 64); }},
      {"sub sbb 128-bit borrow",
       [](X64Emitter& e)
       {
         // SBB subtracts the borrow that SUB left in the carry flag, so RAX ends as 0 or as all
         // ones. With a = 1 and b = 2 the SUB borrows and 0 - 0 - 1 is returned. Nothing that
         // changes the carry may come between the two.
         e.MOV(64, R(RAX), Imm32(0));
         e.SUB(64, R(RDI), R(RSI));
         e.SBB(64, R(RAX), Imm8(0));
       },
       [](u64 a, u64 b) -> u64 { return a < b ? ~0ULL : 0; }},
      {"shift by cl",
       [](X64Emitter& e)
       {
         // A variable count for SAR must be in CL. The processor uses only its low six bits for
         // 64-bit operands, hence b & 63 in the reference: b = 0x7F shifts by 63, b = 0x80 by 0.
         e.MOV(64, R(RCX), R(RSI));
         e.MOV(64, R(RAX), R(RDI));
         e.SAR(64, R(RAX), R(CL));
       },
       [](u64 a, u64 b) { return static_cast<u64>(static_cast<s64>(a) >> (b & 63)); }},
      {"rol 32 imm",
       [](X64Emitter& e)
       {
         // Bits leaving the top of the 32-bit operand come back at the bottom: 0x80000000 rotated
         // by 13 gives 0x1000.
         e.MOV(32, R(EAX), R(EDI));
         e.ROL(32, R(EAX), Imm8(13));
       },
       [](u64 a, u64) -> u64 { return std::rotl(Lo(a), 13); }},
      {"setcc signed less",
       [](X64Emitter& e)
       {
         // SETcc writes just one byte, so the rest of EAX must be zero already. XOR changes the
         // flags itself and therefore has to come before CMP.
         e.XOR(32, R(EAX), R(EAX));
         e.CMP(64, R(RDI), R(RSI));
         e.SETcc(CC_L, R(AL));
       },
       [](u64 a, u64 b) -> u64 { return static_cast<s64>(a) < static_cast<s64>(b); }},
      {"cmov above",
       [](X64Emitter& e)
       {
         // RAX starts as b and is replaced by a when a is above b, which makes an unsigned
         // maximum. CC_A rather than a signed condition matters for values with the top bit set.
         e.MOV(64, R(RAX), R(RSI));
         e.CMP(64, R(RDI), R(RSI));
         e.CMOVcc(64, RAX, R(RDI), CC_A);
       },
       [](u64 a, u64 b) { return a > b ? a : b; }},
      {"movsx 16", [](X64Emitter& e) { e.MOVSX(64, 16, RAX, R(RDI)); },
       [](u64 a, u64) { return static_cast<u64>(static_cast<s64>(static_cast<s16>(a))); }},
      {"movzx 8 from a high byte",
       [](X64Emitter& e)
       {
         // AH can be encoded only without a REX prefix; with one, the same register number means
         // SPL. The MOVZX is therefore 32 bits wide and uses EAX.
         e.MOV(64, R(RAX), R(RDI));
         e.MOVZX(32, 8, EAX, R(AH));
       },
       [](u64 a, u64) { return (a >> 8) & 0xFF; }},
      {"bt and setc",
       [](X64Emitter& e)
       {
         // XOR precedes BT because it would destroy the carry that BT sets. With a register
         // operand, BT takes the bit index modulo 64, as the reference does.
         e.XOR(32, R(EAX), R(EAX));
         e.BT(64, R(RDI), R(RSI));
         e.SETcc(CC_C, R(AL));
       },
       [](u64 a, u64 b) { return (a >> (b & 63)) & 1; }},
      {"bsr behind a forward branch",
       [](X64Emitter& e)
       {
         // BSR leaves no defined result for a zero source, so that input jumps over it and keeps
         // 99, a value BSR cannot give. The parentheses around TEST stop the framework's macro of
         // that name from expanding.
         e.MOV(32, R(EAX), Imm32(99));
         (e.TEST)(64, R(RDI), R(RDI));
         const X64JumpFixup zero = e.J_CCForward(CC_Z);
         e.BSR(64, RAX, R(RDI));
         // Patches the branch to land at the current position, which is the RET that Make appends.
         e.SetJumpTarget(zero);
       },
       [](u64 a, u64) -> u64 { return a == 0 ? 99 : 63 - std::countl_zero(a); }},
      {"lzcnt", [](X64Emitter& e) { e.LZCNT(64, RAX, R(RDI)); },
       [](u64 a, u64) -> u64 { return std::countl_zero(a); }, &CPUInfo::bLZCNT},
      {"bswap 64",
       [](X64Emitter& e)
       {
         e.MOV(64, R(RAX), R(RDI));
         e.BSWAP(64, RAX);
       },
       [](u64 a, u64) { return __builtin_bswap64(a); }},
      {"movsum lea", [](X64Emitter& e) { e.MOVSum(32, EAX, R(EDI), Imm32(0xFFFFFF00)); },
       [](u64 a, u64) -> u64 { return Lo(a + 0xFFFFFF00); }},
      {"andn", [](X64Emitter& e) { e.ANDN(64, RAX, RDI, R(RSI)); },
       [](u64 a, u64 b) { return ~a & b; }, &CPUInfo::bBMI1},
      {"bextr",
       [](X64Emitter& e)
       {
         // BEXTR reads the start bit from the low byte of the control and the length from the next
         // one. RDX is free for this, as Fn2 passes only two arguments.
         e.MOV(32, R(EDX), Imm32(0x0C04)); // 12 bits from bit 4
         e.BEXTR(64, RAX, R(RDI), RDX);
       },
       [](u64 a, u64) { return (a >> 4) & 0xFFF; }, &CPUInfo::bBMI1},
      {"pdep", [](X64Emitter& e) { e.PDEP(64, RAX, RDI, R(RSI)); },
       [](u64 a, u64 mask)
       {
         // Takes the bits of a from the lowest up and puts each at the next set bit of the mask.
         // mask & -mask isolates the lowest set bit and mask &= mask - 1 removes it. With mask
         // 0x1234 (bits 2, 4, 5, 9, 12), a = 7 gives 0x34.
         u64 result = 0;
         for (u64 src = a; mask; mask &= mask - 1, src >>= 1)
         {
           if (src & 1)
             result |= mask & -mask;
         }
         return result;
       },
       &CPUInfo::bBMI2},
      {"pext", [](X64Emitter& e) { e.PEXT(64, RAX, RDI, R(RSI)); },
       [](u64 a, u64 mask)
       {
         // The inverse walk: the bit of a under each set mask bit goes to the next low position of
         // the result. With mask 0x1234, a = 0xFF has bits 2, 4 and 5 set under it and gives 7.
         u64 result = 0;
         for (int out = 0; mask; mask &= mask - 1, ++out)
         {
           if (a & mask & -mask)
             result |= 1ULL << out;
         }
         return result;
       },
       &CPUInfo::bBMI2},
      {"shlx 32", [](X64Emitter& e) { e.SHLX(32, EAX, R(EDI), ESI); },
       [](u64 a, u64 b) -> u64 { return Lo(Lo(a) << (b & 31)); }, &CPUInfo::bBMI2},
      {"sarx 64", [](X64Emitter& e) { e.SARX(64, RAX, R(RDI), RSI); },
       [](u64 a, u64 b) { return static_cast<u64>(static_cast<s64>(a) >> (b & 63)); },
       &CPUInfo::bBMI2},
      {"shrx 64", [](X64Emitter& e) { e.SHRX(64, RAX, R(RDI), RSI); },
       [](u64 a, u64 b) { return a >> (b & 63); }, &CPUInfo::bBMI2},
      {"rorx 32", [](X64Emitter& e) { e.RORX(32, EAX, R(EDI), 7); },
       [](u64 a, u64) -> u64 { return std::rotr(Lo(a), 7); }, &CPUInfo::bBMI2},
  });
}

// Runs the swapping loads and stores with MOVBE switched off and, where the host has it, on. The
// flag is global state that steers the emitter, so it is set before code is made. The checks are
// EXPECTs, so none of them returns before the flag is put back at the end.
TEST(X64EmitterRun, ByteSwappingLoadsAndStores)
{
  const bool host_movbe = cpu_info.bMOVBE;
  for (bool movbe : {false, true})
  {
    // The generated code is executed here, so the flag may not be claimed on a host that lacks it.
    if (movbe && !host_movbe)
      continue;
    cpu_info.bMOVBE = movbe;
    Generator gen;
    struct SwapCase
    {
      int size;
      bool sign_extend;
    };
    for (const SwapCase& c : {SwapCase{8, false}, SwapCase{8, true}, SwapCase{16, false},
                              SwapCase{16, true}, SwapCase{32, false}, SwapCase{64, false}})
    {
      const Fn2 load = gen.Make<Fn2>(
          [&](X64Emitter& e)
          {
            // Fills RAX so that bits the load fails to overwrite show up in the result. The narrow
            // loads must clear or sign-fill what lies above them.
            e.MOV(64, R(RAX), Imm64(0x5A5A5A5A5A5A5A5A));
            e.LoadWithSwap(c.size, RAX, MatR(RDI), c.sign_extend);
          });
      for (u64 v : kValues)
      {
        u8 bytes[8];
        std::memcpy(bytes, &v, 8);
        // Builds the value with the byte at the lowest address as the most significant. For v =
        // 0x1234 memory starts 34 12, so a 16-bit load must give 0x3412 and an 8-bit one 0x34.
        u64 big = 0;
        for (int i = 0; i < c.size / 8; ++i)
          big = (big << 8) | bytes[i];
        u64 expected = big;
        if (c.sign_extend)
        {
          // Moves the sign bit up to bit 63 and shifts back arithmetically. The cast to u32 is
          // part of the rule: the sign extends to 32 bits and the upper half is zero, so byte 0x80
          // becomes 0xFFFFFF80.
          const int shift = 64 - c.size;
          expected = static_cast<u32>(static_cast<s64>(big << shift) >> shift);
        }
        else if (c.size == 32 && !movbe)
        {
          expected = big; // the 32-bit MOV and BSWAP clear the upper half
        }
        EXPECT_EQ(load(reinterpret_cast<u64>(bytes), 0), expected)
            << c.size << " " << c.sign_extend << " movbe " << movbe;
      }
    }
    for (int size : {16, 32, 64})
    {
      const Fn2 store =
          gen.Make<Fn2>([&](X64Emitter& e) { e.StoreWithSwap(size, MatR(RDI), RSI); });
      for (u64 v : kValues)
      {
        // The filler shows whether a store writes past its operand size: bytes from size / 8 on
        // must still be 0xEE.
        u8 bytes[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        store(reinterpret_cast<u64>(bytes), v);
        for (int i = 0; i < 8; ++i)
        {
          // For size 16 and v = 0x1234, byte 0 uses shift 8 and gives 0x12, byte 1 uses shift 0
          // and gives 0x34. The size test also keeps the shift from going negative.
          const u8 expected = i < size / 8 ? static_cast<u8>(v >> (size - 8 - 8 * i)) : 0xEE;
          EXPECT_EQ(bytes[i], expected) << size << " byte " << i << " movbe " << movbe;
        }
      }
    }
  }
  cpu_info.bMOVBE = host_movbe;
}

TEST(X64EmitterRun, FloatingPointSequences)
{
  struct FloatCase
  {
    const char* name;
    std::function<void(X64Emitter&)> body;
    std::function<double(double, double, double)> reference;
    bool CPUInfo::*feature = nullptr;
  };
  const FloatCase cases[] = {
      {"mulsd addsd",
       [](X64Emitter& e)
       {
         e.MULSD(XMM0, R(XMM1));
         e.ADDSD(XMM0, R(XMM2));
       },
       [](double a, double b, double c) { return a * b + c; }},
      {"subsd divsd through xmm9",
       [](X64Emitter& e)
       {
         // Going through XMM9 needs the extended register encoding in both operand positions: as
         // destination in the first MOVAPS and as source in the last.
         e.MOVAPS(XMM9, R(XMM0));
         e.SUBSD(XMM9, R(XMM1));
         e.DIVSD(XMM9, R(XMM2));
         e.MOVAPS(XMM0, R(XMM9));
       },
       [](double a, double b, double c) { return (a - b) / c; }},
      {"minsd", [](X64Emitter& e) { e.MINSD(XMM0, R(XMM1)); },
       [](double a, double b, double) { return a < b ? a : b; }},
      {"movddup then unpckhpd",
       [](X64Emitter& e)
       {
         // MOVDDUP writes b to both halves and UNPCKHPD brings the upper copy down, so the
         // returned value proves that the duplicate was written.
         e.MOVDDUP(XMM3, R(XMM1));
         e.UNPCKHPD(XMM3, R(XMM3));
         e.MOVAPS(XMM0, R(XMM3));
       },
       [](double, double b, double) { return b; }},
      {"cvtsd2ss cvtss2sd",
       [](X64Emitter& e)
       {
         e.CVTSD2SS(XMM0, R(XMM0));
         e.CVTSS2SD(XMM0, R(XMM0));
       },
       [](double a, double, double) { return static_cast<double>(static_cast<float>(a)); }},
      {"xorpd with itself", [](X64Emitter& e) { e.XORPD(XMM0, R(XMM0)); },
       [](double, double, double) { return 0.0; }},
      {"vfmadd132sd", [](X64Emitter& e) { e.VFMADD132SD(XMM0, XMM2, R(XMM1)); },
       [](double a, double b, double c) { return std::fma(a, b, c); }, &CPUInfo::bFMA},
      {"vfmsub231sd",
       [](X64Emitter& e)
       {
         // The 231 form multiplies its second and third operands and subtracts the first, so XMM2
         // becomes t = a * b - c. For a = 1, b = 3.25, c = 1 that is 2.25, and t * t - t is
         // 2.8125.
         e.VFMSUB231SD(XMM2, XMM0, R(XMM1));
         e.VMULSD(XMM0, XMM2, R(XMM2));
         e.VSUBSD(XMM0, XMM0, R(XMM2));
       },
       [](double a, double b, double c)
       {
         const double t = std::fma(a, b, -c);
         return t * t - t;
       },
       &CPUInfo::bFMA},
      {"vunpcklpd vaddpd",
       [](X64Emitter& e)
       {
         // XMM0 goes from {a, b} to {2a, 2b} to {2b, 2b}. VZEROUPPER clears only the bits above
         // 128, so the result survives it.
         e.VUNPCKLPD(XMM0, XMM0, R(XMM1));
         e.VADDPD(XMM0, XMM0, R(XMM0));
         e.VUNPCKHPD(XMM0, XMM0, R(XMM0));
         e.VZEROUPPER();
       },
       [](double, double b, double) { return b + b; }, &CPUInfo::bAVX},
  };
  const bool host_sse3 = cpu_info.bSSE3;
  for (bool sse3 : {true, false})
  {
    // The first pass uses the host's real setting, the second forces the MOVDDUP fallback. The
    // flag is never set on a host without SSE3.
    cpu_info.bSSE3 = sse3 && host_sse3;
    Generator gen;
    for (const FloatCase& c : cases)
    {
      if (c.feature != nullptr && !(cpu_info.*c.feature))
        continue;
      const FnD fn = gen.Make<FnD>(c.body);
      // The third argument has its own list without a zero because one case divides by it.
      for (double a : kDoubles)
        for (double b : kDoubles)
          for (double d : {1.0, -3.0, 1e-5})
          {
            const double expected = c.reference(a, b, d);
            const double got = fn(a, b, d);
            // Comparing bytes tells 0.0 from -0.0 and accepts identical NaNs, where == does the
            // opposite. A NaN does occur: 1e300 twice makes t infinite in the vfmsub231sd case,
            // and infinity minus infinity follows.
            EXPECT_EQ(std::memcmp(&got, &expected, sizeof(got)), 0)
                << c.name << " " << a << " " << b << " " << d << ": " << got << " vs " << expected;
          }
    }
  }
  cpu_info.bSSE3 = host_sse3;
}

TEST(X64EmitterRun, PackedIntegerSequences)
{
  if (!cpu_info.bSSSE3 || !cpu_info.bSSE4_1)
    GTEST_SKIP() << "host lacks SSSE3 or SSE4.1";
  Generator gen;
  // Reverses the bytes of each 32-bit lane with PSHUFB, zero-extends the low four bytes with
  // PMOVZXBD and adds the lanes: void f(const u8* in16, u32* out4).
  alignas(16) static const u8 kShuffle[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
  using FnP = void (*)(const u8*, u32*);
  const FnP fn = gen.Make<FnP>(
      [&](X64Emitter& e)
      {
        // The input array has no promised alignment, so an unaligned load is needed. PSHUFB with a
        // memory operand does require 16 bytes, which is why kShuffle is aligned.
        e.MOVDQU(XMM0, MatR(RDI));
        e.MOV(64, R(RAX), ImmPtr(kShuffle));
        e.PSHUFB(XMM0, MatR(RAX));
        e.PMOVZXBD(XMM1, MatR(RDI));
        e.PADDQ(XMM1, R(XMM1));
        // Reverses the order of the four lanes, which the check below mirrors with 3 - lane.
        e.PSHUFD(XMM2, R(XMM0), 0x1B);
        e.POR(XMM1, R(XMM2));
        e.MOVUPSStore(MatR(RSI), XMM1);
      });
  u8 in[16];
  for (int i = 0; i < 16; ++i)
    in[i] = static_cast<u8>(0x10 * i + 3);
  u32 out[4];
  fn(in, out);
  for (int lane = 0; lane < 4; ++lane)
  {
    // For lane 0 the source bytes are in[12] to in[15], giving 0xC3D3E3F3. The widened in[0] is 3,
    // doubled to 6, and the OR gives 0xC3D3E3F7.
    const int src_lane = 3 - lane;
    u32 swapped = 0;
    for (int i = 0; i < 4; ++i)
      swapped = (swapped << 8) | in[4 * src_lane + i];
    u32 widened[4];
    for (int i = 0; i < 4; ++i)
      widened[i] = in[i];
    // PADDQ doubles each 64-bit half of the widened bytes.
    u64 halves[2];
    std::memcpy(halves, widened, 16);
    halves[0] *= 2;
    halves[1] *= 2;
    std::memcpy(widened, halves, 16);
    EXPECT_EQ(out[lane], widened[lane] | swapped) << lane;
  }
}

TEST(X64EmitterRun, YmmArithmetic)
{
  if (!cpu_info.bAVX)
    GTEST_SKIP() << "host lacks AVX";
  Generator gen;
  // void f(const double* a4, const double* b4, double* out4): out = (a + b) * b - a
  using FnY = void (*)(const double*, const double*, double*);
  const FnY fn = gen.Make<FnY>(
      [](X64Emitter& e)
      {
        // A zeroed YMM15 turns the first VADDPD into a load of a. The registers above 7 also
        // exercise the extended encodings at 256 bits.
        e.VXORPD(YMM15, YMM15, R(YMM15));
        e.VADDPD(YMM8, YMM15, MatR(RDI));
        e.VADDPD(YMM8, YMM8, MatR(RSI));
        e.VMULPD(YMM8, YMM8, MatR(RSI));
        e.VSUBPD(YMM8, YMM8, MatR(RDI));
        // This aligned 256-bit store faults unless its address is a multiple of 32, so out must
        // keep its alignas.
        e.VMOVAPSStore(MatR(RDX), YMM8);
        e.VZEROUPPER();
      });
  alignas(32) const double a[4] = {1.5, -2.0, 1e10, 0.25};
  alignas(32) const double b[4] = {3.0, 0.5, -7.0, 1e-3};
  alignas(32) double out[4] = {};
  fn(a, b, out);
  // The comparison is exact, so the reference repeats the generated order of operations. Lane 0
  // gives (1.5 + 3) * 3 - 1.5 = 12.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(out[i], (a[i] + b[i]) * b[i] - a[i]) << i;
}
