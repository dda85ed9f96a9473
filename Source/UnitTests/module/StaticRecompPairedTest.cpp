// Quantised paired-single loads and stores against the interpreter over every GQR type, scale
// and W form, with values that hit the clamps, NaNs and denormals.

#include <bit>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Swap.h"
#include "TestSupport/Module/ModuleHost.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"
#include "module/StaticRecompHelpers.h"

namespace
{
// Types 1 to 3 are reserved and stay out of the sweeps; the last test covers type 2.
constexpr u32 kTypes[] = {0, 4, 5, 6, 7};
constexpr u32 kGqr = 3;
constexpr u32 kReg = 6;

// Psq(56, 1) gives 0xE0C5B000: a load of f6 from r5 with W set and GQR 3. The displacement is 0,
// so the address is exactly what SetUp puts in r5.
u32 Psq(u32 opcd, u32 w)
{
  // psq_l / psq_st fN, 0(r5), W, GQR 3
  return (opcd << 26) | (kReg << 21) | (5u << 16) | (w << 15) | (kGqr << 12);
}

class StaticRecompPairedTest : public InterpreterFixture
{
protected:
  void SetUp() override
  {
    SKIP_WITHOUT_MODULE_FEATURES();
    InterpreterFixture::SetUp();
    // Both sides need HID2 set, since the helpers refuse quantised accesses without it and raise
    // an exception instead.
    m_ppc.spr[SPR_HID2] = 0xA0000000;
    m_ppc.gpr[5] = kDataAddress;
    m_ctx.ram_base = m_memory.GetRAM();
    m_ctx.ram_size = m_memory.GetRamSizeReal();
    m_ctx.hid2 = 0xA0000000;
  }

  // Masks the guest address down to an offset in RAM. The interpreter and the helper share these
  // bytes, so a store test must save one result before it runs the other.
  u8* Data() { return m_memory.GetRAM() + (kDataAddress & 0x01FFFFFF); }

  CPUState m_ctx{};
};
} // namespace

TEST_F(StaticRecompPairedTest, LoadsAgreeWithTheInterpreter)
{
  const std::vector<std::vector<u8>> patterns = {
      {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00},
      {0x7F, 0x80, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01}, // a signalling NaN, the smallest denormal
      {0x3F, 0x80, 0x00, 0x00, 0xC1, 0x20, 0x00, 0x00},
      {0x01, 0x7F, 0x80, 0xFE, 0x12, 0x34, 0x56, 0x78},
  };
  int failures = 0;
  for (const u32 type : kTypes)
  {
    for (u32 scale = 0; scale < 64; ++scale)
    {
      for (const auto& pattern : patterns)
      {
        for (const u32 w : {0u, 1u})
        {
          // The load half of a GQR is the upper one, with scale from bit 24 and type from bit 16:
          // type 7 with scale 2 is 0x02070000. The scale is a signed six-bit number, so 32 to 63
          // mean -32 to -1.
          const u32 gqr = (scale << 24) | (type << 16);
          std::memcpy(Data(), pattern.data(), pattern.size());
          m_ppc.spr[SPR_GQR0 + kGqr] = gqr;
          // Both sides start from the same raw bits, so a half that only one of them writes shows
          // up as a difference.
          m_ppc.ps[kReg] = {1, 2};
          Interpreter::RunInterpreterOp(m_interpreter, UGeckoInstruction(Psq(56, w)));
          m_ctx.gqr[kGqr] = gqr;
          m_ctx.ps0[kReg] = 1;
          m_ctx.ps1[kReg] = 2;
          EXPECT_TRUE(ppc_psq_load(&m_ctx, kReg, kDataAddress, w != 0, kGqr, false, 0));
          // Registers are compared as raw bits, so NaN payloads and the sign of zero count. The
          // counter moves only on a mismatch, and reports stop after eight to keep the log
          // readable.
          if ((m_ppc.ps[kReg].first != m_ctx.ps0[kReg] ||
               m_ppc.ps[kReg].second != m_ctx.ps1[kReg]) &&
              ++failures <= 8)
          {
            ADD_FAILURE() << fmt::format("type {} scale {} w {} bytes {:02x}: interpreter "
                                         "{:016x} {:016x}, helper {:016x} {:016x}",
                                         type, scale, w, fmt::join(pattern, ""),
                                         m_ppc.ps[kReg].first, m_ppc.ps[kReg].second,
                                         m_ctx.ps0[kReg], m_ctx.ps1[kReg]);
          }
        }
      }
    }
  }
}

TEST_F(StaticRecompPairedTest, StoresAgreeWithTheInterpreter)
{
  const double values[] = {40000.0, -40000.0, -1.9,  255.9, -3.0,    1e-40, -1e-40,
                           0.5,     65535.5,  127.5, -129., NAN,     1.0,   1e30,
                           -0.0,    3.75,     1e-3,  100.0, INFINITY};
  constexpr std::size_t n = std::size(values);
  int failures = 0;
  for (const u32 type : kTypes)
  {
    for (u32 scale = 0; scale < 64; ++scale)
    {
      for (std::size_t i = 0; i < n; ++i)
      {
        for (const u32 w : {0u, 1u})
        {
          // Stores use the lower half of the GQR: scale from bit 8, type from bit 0.
          const u32 gqr = (scale << 8) | type;
          const u64 first = std::bit_cast<u64>(values[i]);
          // Stepping by 5 through the 19 values puts each one once in either half and never pairs
          // it with itself; index 14 wraps to 0 and pairs -0.0 with 40000.
          const u64 second = std::bit_cast<u64>(values[(i + 5) % n]);
          // The filler exposes writes of the wrong width: type 4 with W stores one byte, and the
          // other seven must still read 0xAA.
          std::memset(Data(), 0xAA, 8);
          m_ppc.spr[SPR_GQR0 + kGqr] = gqr;
          m_ppc.ps[kReg] = {first, second};
          Interpreter::RunInterpreterOp(m_interpreter, UGeckoInstruction(Psq(60, w)));
          u8 expected[8];
          std::memcpy(expected, Data(), 8);

          std::memset(Data(), 0xAA, 8);
          m_ctx.gqr[kGqr] = gqr;
          m_ctx.ps0[kReg] = first;
          m_ctx.ps1[kReg] = second;
          EXPECT_TRUE(ppc_psq_store(&m_ctx, kReg, kDataAddress, w != 0, kGqr, false, 0));
          if (std::memcmp(expected, Data(), 8) != 0 && ++failures <= 8)
          {
            ADD_FAILURE() << fmt::format(
                "type {} scale {} w {} values {} {}: interpreter {:02x}, helper {:02x}", type,
                scale, w, values[i], values[(i + 5) % n], fmt::join(expected, ""),
                fmt::join(std::vector<u8>(Data(), Data() + 8), ""));
          }
        }
      }
    }
  }
}

TEST_F(StaticRecompPairedTest, WorkedValuesReservedTypesAndTheDisabledUnit)
{
  // Type 4, scale 2: 0xFF loads as 63.75; W gives ps1 = 1.0.
  Data()[0] = 0xFF;
  m_ctx.gqr[1] = (2u << 24) | (4u << 16);
  ppc_psq_load(&m_ctx, 1, kDataAddress, true, 1, false, 0);
  EXPECT_EQ(std::bit_cast<double>(m_ctx.ps0[1]), 63.75);
  EXPECT_EQ(std::bit_cast<double>(m_ctx.ps1[1]), 1.0);

  // A reserved load type gives +0 in both halves and reads nothing; a store writes nothing.
  m_ctx.read_fn = [](CPUState*, u32, u8) -> u64
  {
    ADD_FAILURE() << "read";
    return 0;
  };
  // Type 2 goes in both halves, so the same GQR serves the load and the store.
  m_ctx.gqr[2] = (2u << 16) | 2u;
  EXPECT_TRUE(ppc_psq_load(&m_ctx, 1, 0x00001000, false, 2, false, 0));
  // The load before this left 63.75 and 1.0 here, so the zeros must have been written by the
  // helper.
  EXPECT_EQ(m_ctx.ps0[1], 0u);
  EXPECT_EQ(m_ctx.ps1[1], 0u);
  std::memset(Data(), 0x55, 8);
  EXPECT_TRUE(ppc_psq_store(&m_ctx, 1, kDataAddress, false, 2, false, 0));
  EXPECT_EQ(Data()[0], 0x55);

  // Quantised accesses disabled in HID2: the illegal-instruction exception, nothing changed.
  m_ctx.hid2 = 0;
  m_ctx.msr = 0x00009032;
  m_ctx.ps0[1] = 9;
  // GQR 1 still holds the valid type 4, so only HID2 can cause the refusal. On false, pc is
  // already at the vector and srr0 holds the address passed last.
  EXPECT_FALSE(ppc_psq_load(&m_ctx, 1, kDataAddress, false, 1, false, 0x80003120));
  EXPECT_EQ(m_ctx.ps0[1], 9u);
  EXPECT_EQ(m_ctx.srr0, 0x80003120u);
  EXPECT_EQ(m_ctx.pc, 0x700u);
  EXPECT_EQ(m_ctx.program_reason, PPC_PROGRAM_ILLEGAL);

  // The GQR 0 float path: two floats, the reservation dropped, the journal told.
  m_ctx.hid2 = 0xA0000000;
  m_ctx.gqr[0] = 0;
  m_ctx.ps0[3] = std::bit_cast<u64>(1.5);
  m_ctx.ps1[3] = std::bit_cast<u64>(-2.0);
  m_ctx.reserve_valid = 1;
  // The reservation differs from the store address in bit 30 and lies four bytes below it, so
  // comparing the two addresses for equality would wrongly keep it.
  m_ctx.reserve_address = kDataAddress | 0x40000000;
  ppc_psq_store_gqr0(&m_ctx, 3, kDataAddress + 4, 0);
  EXPECT_EQ(m_ctx.reserve_valid, 0);
  u32 words[2];
  std::memcpy(words, Data() + 4, 8);
  EXPECT_EQ(Common::swap32(words[0]), 0x3FC00000u);
  EXPECT_EQ(Common::swap32(words[1]), 0xC0000000u);
  // The W form reads one word only: ps1 becomes 1.0 although the next word in memory holds -2.0.
  ppc_psq_load_gqr0_w(&m_ctx, 7, kDataAddress + 4, 0);
  EXPECT_EQ(std::bit_cast<double>(m_ctx.ps0[7]), 1.5);
  EXPECT_EQ(std::bit_cast<double>(m_ctx.ps1[7]), 1.0);
}
