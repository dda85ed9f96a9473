#include "Common/x64/DivisionMagic.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

namespace
{
using Common::ComputeSignedDivisionMagic;
using Common::ComputeUnsignedDivisionMagic;

// The sequences the JIT generates from a magic number.
s32 SignedQuotient(s32 n, s32 d, Common::SignedDivisionMagic magic)
{
  s32 q = static_cast<s32>((s64{n} * magic.multiplier) >> 32);
  if (d > 0 && magic.multiplier < 0)
    q = static_cast<s32>(static_cast<u32>(q) + static_cast<u32>(n));
  if (d < 0 && magic.multiplier > 0)
    q = static_cast<s32>(static_cast<u32>(q) - static_cast<u32>(n));
  q >>= magic.shift;
  return static_cast<s32>(static_cast<u32>(q) + (static_cast<u32>(q) >> 31));
}

u32 UnsignedQuotient(u32 n, Common::UnsignedDivisionMagic magic)
{
  const u64 product = u64{n} * magic.multiplier + (magic.fast ? 0 : magic.multiplier);
  return static_cast<u32>(product >> (32 + magic.shift));
}

TEST(DivisionMagicTest, KnownDivisors)
{
  struct SignedCase
  {
    s32 d;
    u32 multiplier;
    u8 shift;
  };
  for (const SignedCase& c : {SignedCase{3, 0x55555556, 0}, SignedCase{-3, 0x55555555, 1},
                              SignedCase{5, 0x66666667, 1}, SignedCase{7, 0x92492493, 2}})
  {
    const Common::SignedDivisionMagic magic = ComputeSignedDivisionMagic(c.d);
    EXPECT_EQ(static_cast<u32>(magic.multiplier), c.multiplier) << c.d;
    EXPECT_EQ(magic.shift, c.shift) << c.d;
  }
  struct UnsignedCase
  {
    u32 d;
    u32 multiplier;
    u8 shift;
    bool fast;
  };
  for (const UnsignedCase& c :
       {UnsignedCase{3, 0xAAAAAAAB, 1, true}, UnsignedCase{7, 0x92492492, 2, false},
        UnsignedCase{641, 6700417, 0, true}, UnsignedCase{10, 0xCCCCCCCD, 3, true}})
  {
    const Common::UnsignedDivisionMagic magic = ComputeUnsignedDivisionMagic(c.d);
    EXPECT_EQ(magic.multiplier, c.multiplier) << c.d;
    EXPECT_EQ(magic.shift, c.shift) << c.d;
    EXPECT_EQ(magic.fast, c.fast) << c.d;
  }
  EXPECT_EQ(SignedQuotient(-2147483647 - 1, -3, ComputeSignedDivisionMagic(-3)), 715827882);
}

// What the host compiler makes of a division by a constant: the multiplier of its imul and the
// whole right shift of the product.
struct CompiledDivision
{
  u32 multiplier = 0;
  int shift = -1;
};

std::vector<std::string> Fields(const std::string& line)
{
  std::istringstream in(line);
  std::vector<std::string> fields;
  std::string field;
  while (in >> field)
    fields.push_back(field);
  return fields;
}

u64 Immediate(const std::string& operands)
{
  return std::strtoull(operands.c_str() + 1, nullptr, 16);
}

CompiledDivision ReadDivision(const std::string& disassembly, const std::string& function)
{
  CompiledDivision result;
  std::istringstream in(disassembly.substr(disassembly.find("<" + function + ">:")));
  std::string line;
  std::getline(in, line);
  int product_shift = 0;
  while (std::getline(in, line) && !line.empty())
  {
    const std::vector<std::string> f = Fields(line);
    if (f.size() < 3 || !f[2].starts_with("$0x"))
      continue;
    const std::string& op = f[1];
    const u64 value = Immediate(f[2]);
    if (op == "imul" || (op == "mov" && f[2].ends_with("%edx")))
      result.multiplier = static_cast<u32>(value);
    else if ((op == "shr" || op == "sar") && f[2].ends_with("%rax"))
      product_shift = static_cast<int>(value);
    // A 32-bit shift of the high half, but not the sign mask of the dividend.
    else if (op == "sar" && f[2].ends_with("%eax"))
      product_shift += static_cast<int>(value);
  }
  result.shift = product_shift;
  return result;
}

TEST(DivisionMagicTest, EqualsWhatGccEmits)
{
  if (!TestPeer::ProgramOnPath("gcc") || !TestPeer::ProgramOnPath("objdump"))
    GTEST_SKIP() << "gcc and objdump are needed";
  TempFolder folder;
  std::ofstream(folder / "probe.c") << "int s3(int x) { return x / 3; }\n"
                                       "int s5(int x) { return x / 5; }\n"
                                       "int s7(int x) { return x / 7; }\n"
                                       "unsigned u3(unsigned x) { return x / 3; }\n"
                                       "unsigned u10(unsigned x) { return x / 10; }\n"
                                       "unsigned u641(unsigned x) { return x / 641; }\n";
  bool ok = false;
  TestPeer::Run("gcc -O2 -c " + TestPeer::ShellQuote(folder / "probe.c") + " -o " +
                    TestPeer::ShellQuote(folder / "probe.o"),
                &ok);
  ASSERT_TRUE(ok);
  const std::string disassembly =
      TestPeer::Run("objdump -d --no-show-raw-insn " + TestPeer::ShellQuote(folder / "probe.o"));

  for (const auto& [function, d] : {std::pair{"s3", 3}, std::pair{"s5", 5}, std::pair{"s7", 7}})
  {
    const CompiledDivision gcc = ReadDivision(disassembly, function);
    const Common::SignedDivisionMagic magic = ComputeSignedDivisionMagic(d);
    EXPECT_EQ(static_cast<u32>(magic.multiplier), gcc.multiplier) << function;
    EXPECT_EQ(32 + magic.shift, gcc.shift) << function;
  }
  for (const auto& [function, d] :
       {std::pair{"u3", 3u}, std::pair{"u10", 10u}, std::pair{"u641", 641u}})
  {
    const CompiledDivision gcc = ReadDivision(disassembly, function);
    const Common::UnsignedDivisionMagic magic = ComputeUnsignedDivisionMagic(d);
    ASSERT_TRUE(magic.fast) << function;
    EXPECT_EQ(magic.multiplier, gcc.multiplier) << function;
    EXPECT_EQ(32 + magic.shift, gcc.shift) << function;
  }
}

// The reference quotient is counted along with the dividend, which is far quicker than
// dividing 2^32 times.
u64 WrongSignedQuotients(s32 d)
{
  const Common::SignedDivisionMagic magic = ComputeSignedDivisionMagic(d);
  const u32 ad = d < 0 ? 0u - static_cast<u32>(d) : static_cast<u32>(d);
  const s32 step = d < 0 ? -1 : 1;
  u64 wrong = 0;
  // Truncating division: the quotient's magnitude grows by one every |d| steps away from 0.
  for (const s32 direction : {1, -1})
  {
    s32 quotient = 0;
    u32 remainder = 0;
    s64 n = 0;
    for (u64 i = 0; i <= (direction > 0 ? 0x7FFFFFFFu : 0x80000000u); ++i, n += direction)
    {
      wrong += SignedQuotient(static_cast<s32>(n), d, magic) != quotient;
      if (++remainder == ad)
      {
        remainder = 0;
        quotient += direction * step;
      }
    }
  }
  return wrong;
}

u64 WrongUnsignedQuotients(u32 d)
{
  const Common::UnsignedDivisionMagic magic = ComputeUnsignedDivisionMagic(d);
  u64 wrong = 0;
  u32 quotient = 0;
  u32 remainder = 0;
  for (u64 n = 0; n <= 0xFFFFFFFF; ++n)
  {
    wrong += UnsignedQuotient(static_cast<u32>(n), magic) != quotient;
    if (++remainder == d)
    {
      remainder = 0;
      ++quotient;
    }
  }
  return wrong;
}

// One divisor a test, so that the runs spread over the test runner's processes.
class SignedDivisionOverEveryDividend : public testing::TestWithParam<s32>
{
};

TEST_P(SignedDivisionOverEveryDividend, SequenceEqualsDivision)
{
  EXPECT_EQ(WrongSignedQuotients(GetParam()), 0u);
}

INSTANTIATE_TEST_SUITE_P(DivisionMagicTest, SignedDivisionOverEveryDividend,
                         testing::Values(3, -3, 5, 7));

class UnsignedDivisionOverEveryDividend : public testing::TestWithParam<u32>
{
};

TEST_P(UnsignedDivisionOverEveryDividend, SequenceEqualsDivision)
{
  EXPECT_EQ(WrongUnsignedQuotients(GetParam()), 0u);
}

INSTANTIATE_TEST_SUITE_P(DivisionMagicTest, UnsignedDivisionOverEveryDividend,
                         testing::Values(3u, 7u, 10u, 641u));

TEST(DivisionMagicTest, WideDivisorsOverSampledDividends)
{
  // Every 65521st dividend and the ends of the range.
  for (const s32 d : {-7, 641, 2147483647, -2147483647, -6, 1000000007})
  {
    const Common::SignedDivisionMagic magic = ComputeSignedDivisionMagic(d);
    for (u64 i = 0; i <= 0xFFFFFFFF; i += 65521)
    {
      for (const u32 bits : {static_cast<u32>(i), 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu})
      {
        const s32 n = static_cast<s32>(bits);
        ASSERT_EQ(SignedQuotient(n, d, magic), n / d) << n << " / " << d;
      }
    }
  }
  for (const u32 d : {0xFFFFFFFFu, 0x80000001u, 6u, 1000000007u, 0xFFFFFFFEu})
  {
    const Common::UnsignedDivisionMagic magic = ComputeUnsignedDivisionMagic(d);
    for (u64 i = 0; i <= 0xFFFFFFFF; i += 65521)
    {
      for (const u32 n : {static_cast<u32>(i), 0xFFFFFFFFu, d - 1, d})
        ASSERT_EQ(UnsignedQuotient(n, magic), n / d) << n << " / " << d;
    }
  }
}
} // namespace
