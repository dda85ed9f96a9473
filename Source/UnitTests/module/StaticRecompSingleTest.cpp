#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/Module/ModuleHost.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"
#include "module/module_harness.h"

namespace
{
struct OracleLine
{
  char kind; // 'L' single load, 'S' single store
  u64 input;
  u64 output;
};

// The pattern table and qemu-ppc's results for it, from the single_oracle guest program.
std::vector<OracleLine> RunOracle()
{
  std::vector<OracleLine> lines;
  FILE* pipe = popen("qemu-ppc -cpu 750cl " VELMORA_TEST_BINARY_DIR "/guest/single_oracle", "r");
  if (pipe == nullptr)
    return lines;
  char kind;
  unsigned long long input, output;
  while (std::fscanf(pipe, " %c %llx %llx", &kind, &input, &output) == 3)
    lines.push_back({kind, input, output});
  pclose(pipe);
  return lines;
}

class StaticRecompSingleTest : public InterpreterFixture
{
protected:
  void SetUp() override
  {
    SKIP_WITHOUT_MODULE_FEATURES();
    InterpreterFixture::SetUp();
    m_ctx.ram_base = m_memory.GetRAM();
    m_ctx.ram_size = m_memory.GetRamSizeReal();
    m_ppc.gpr[3] = kDataAddress;
  }

  u64 InterpreterLoad(u32 single)
  {
    WriteWord(kDataAddress, single);
    Execute(Asm::D(48, 1, 3, 0)); // lfs f1, 0(r3)
    EXPECT_EQ(m_ppc.ps[1].first, m_ppc.ps[1].second);
    return m_ppc.ps[1].first;
  }

  u32 InterpreterStore(u64 value)
  {
    m_ppc.ps[2].first = value;
    Execute(Asm::D(52, 2, 3, 0)); // stfs f2, 0(r3)
    return ReadWord(kDataAddress);
  }

  CPUState m_ctx{};
};
} // namespace

// Below exponent 874 a store's result is undefined by the architecture: this processor (and the
// interpreter) keep the plain bit selection, qemu flushes to zero.
bool QemuFlushesToZero(u64 d)
{
  const u32 exponent = static_cast<u32>((d >> 52) & 0x7FF);
  return exponent < 874 && (d & 0x7FFFFFFFFFFFFFFF) != 0;
}

TEST_F(StaticRecompSingleTest, BitPatternsMatchTheInterpreterAndQemu)
{
  const std::vector<OracleLine> lines = RunOracle();
  ASSERT_GT(lines.size(), 40u) << "the qemu oracle did not run";
  for (const OracleLine& line : lines)
  {
    if (line.kind == 'L')
    {
      const u32 single = static_cast<u32>(line.input);
      const u64 interpreter = InterpreterLoad(single);
      EXPECT_EQ(harness_single_to_double(single), line.output) << std::hex << single;
      EXPECT_EQ(harness_single_to_double(single), interpreter) << std::hex << single;

      // The same through guest memory: both halves of the register.
      harness_load_single(&m_ctx, 4, kDataAddress);
      EXPECT_EQ(m_ctx.ps0[4], interpreter);
      EXPECT_EQ(m_ctx.ps1[4], interpreter);
    }
    else
    {
      const u64 value = line.input;
      const u32 interpreter = InterpreterStore(value);
      EXPECT_EQ(harness_double_to_single(value), interpreter) << std::hex << value;
      if (!QemuFlushesToZero(value))
      {
        EXPECT_EQ(harness_double_to_single(value), line.output) << std::hex << value;
      }

      m_ctx.ps0[5] = value;
      harness_store_single(&m_ctx, 5, kDataAddress + 4);
      EXPECT_EQ(ReadWord(kDataAddress + 4), interpreter) << std::hex << value;
    }
  }
}

TEST_F(StaticRecompSingleTest, SmallestDenormalRoundTrips)
{
  EXPECT_EQ(harness_single_to_double(0x00000001), 0x36A0000000000000u);
  EXPECT_EQ(harness_double_to_single(0x36A0000000000000), 0x00000001u);
  EXPECT_EQ(harness_single_to_double(0x7F800000), 0x7FF0000000000000u);
}
