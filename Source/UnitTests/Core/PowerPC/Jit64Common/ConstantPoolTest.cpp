// The constant pool of generated code: one copy per source object, 16-byte alignment, and a
// full pool that stores nothing outside its region and makes the JIT drop and retry a block.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64/Jit.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "Core/PowerPC/Jit64Common/ConstantPool.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/JitInterface.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

namespace
{
constexpr u8 kGuard = 0xA5;

// A 64-byte pool in the middle of a buffer whose guard bytes show any write outside it.
class SmallPool : public ::testing::Test
{
protected:
  static constexpr size_t kPoolSize = 64;

  void SetUp() override
  {
    m_buffer.fill(kGuard);
    m_pool.Init(PoolStart(), kPoolSize);
  }

  u8* PoolStart() { return m_buffer.data() + 16; }
  bool GuardsIntact() const
  {
    for (size_t i = 0; i < m_buffer.size(); ++i)
    {
      const bool inside = i >= 16 && i < 16 + kPoolSize;
      if (!inside && m_buffer[i] != kGuard)
        return false;
    }
    return true;
  }

  alignas(16) std::array<u8, 16 + kPoolSize + 32> m_buffer{};
  ConstantPool m_pool;
  AlertRecorder m_alerts;
};

alignas(16) constexpr u64 kPair[2] = {0x1111111111111111, 0x2222222222222222};
alignas(16) constexpr u64 kSameBytes[2] = {0x1111111111111111, 0x2222222222222222};
constexpr u32 kWord = 0xDEADBEEF;
alignas(16) constexpr u8 kLarge[48] = {1, 2, 3};

TEST_F(SmallPool, StoresEachSourceOnceAligned)
{
  const void* first = m_pool.GetConstant(kPair, 8, 2, 0);
  EXPECT_EQ(first, PoolStart());
  EXPECT_EQ(std::memcmp(first, kPair, sizeof(kPair)), 0);
  // Element 1 of a 2 x 8-byte source is 8 bytes on; a second request copies nothing.
  EXPECT_EQ(m_pool.GetConstant(kPair, 8, 2, 1), PoolStart() + 8);
  EXPECT_EQ(m_pool.GetRemainingSize(), kPoolSize - 16);

  // A 4-byte constant, then the next one starts at the next 16-byte boundary.
  EXPECT_EQ(m_pool.GetConstant(&kWord, 4, 1, 0), PoolStart() + 16);
  const void* same_bytes = m_pool.GetConstant(kSameBytes, 8, 2, 0);
  EXPECT_EQ(same_bytes, PoolStart() + 32) << "equal bytes from another object are stored again";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(same_bytes) % 16, 0u);
  EXPECT_EQ(m_pool.GetRemainingSize(), kPoolSize - 48);
  EXPECT_TRUE(m_alerts.texts().empty());

  m_pool.Clear();
  EXPECT_EQ(m_pool.GetConstant(&kWord, 4, 1, 0), PoolStart());
  EXPECT_TRUE(GuardsIntact());
}

TEST_F(SmallPool, SizeMismatchIsReportedAndKeepsTheStoredCopy)
{
  const void* stored = m_pool.GetConstant(kPair, 8, 2, 0);
  EXPECT_EQ(m_pool.GetConstant(kPair, 8, 1, 0), stored);
  EXPECT_TRUE(m_alerts.Saw("Constant has incorrect size in constant pool."));
}

TEST_F(SmallPool, FullPoolStoresNothingAndReportsOnce)
{
  m_pool.GetConstant(&kWord, 4, 1, 0);
  EXPECT_EQ(m_pool.GetConstant(kLarge, 1, sizeof(kLarge), 0), PoolStart() + 16);
  EXPECT_FALSE(m_pool.OutOfSpace());
  // 16 bytes are left but the alignment skip comes first: 4 + 12 + 16 fits, 17 does not.
  alignas(16) static constexpr u8 kSeventeen[17] = {};
  EXPECT_EQ(m_pool.GetConstant(kSeventeen, 1, sizeof(kSeventeen), 0), PoolStart());
  EXPECT_TRUE(m_pool.OutOfSpace());
  EXPECT_TRUE(m_alerts.Saw("Constant pool has run out of space."));
  EXPECT_EQ(m_pool.GetRemainingSize(), 0u);
  EXPECT_TRUE(GuardsIntact());
  // A source that is already stored is still found.
  EXPECT_EQ(m_pool.GetConstant(kLarge, 1, sizeof(kLarge), 0), PoolStart() + 16);

  m_pool.Clear();
  EXPECT_FALSE(m_pool.OutOfSpace());
  EXPECT_EQ(m_pool.GetConstant(kSeventeen, 1, sizeof(kSeventeen), 0), PoolStart());
}

TEST(ConstantPool, UninitialisedOrShutDownPoolHasNoRoom)
{
  AlertRecorder alerts;
  ConstantPool pool;
  EXPECT_EQ(pool.GetConstant(&kWord, 4, 1, 0), nullptr);
  EXPECT_TRUE(pool.OutOfSpace());
  alignas(16) std::array<u8, 32> memory{};
  pool.Init(memory.data(), memory.size());
  EXPECT_FALSE(pool.OutOfSpace());
  pool.Shutdown();
  EXPECT_EQ(pool.GetRegion(), nullptr);
  EXPECT_EQ(pool.GetConstant(&kWord, 4, 1, 0), nullptr);
  EXPECT_TRUE(alerts.Saw("Constant pool has run out of space."));
}

class Jit64ConstantPoolTest : public InterpreterFixture
{
protected:
  GuestMachine::MachineOptions Options() const override
  {
    return {.core = PowerPC::CPUCore::JIT64};
  }
};

// A block compiled after the pool ran out is dropped, the cache cleared with the pool, and the
// block compiled again; it then runs right.
TEST_F(Jit64ConstantPoolTest, OutOfSpaceBlockIsDroppedAndRetriedAfterAClear)
{
  Jit64* jit = dynamic_cast<Jit64*>(m_system.GetJitInterface().GetJit());
  ASSERT_NE(jit, nullptr);
  ConstantPool& pool = jit->GetConstantPool();
  ASSERT_EQ(pool.GetRegionSize(), Jit64::kLayout.constant_pool);

  Code({0x38630001, 0x38630001, 0x48000000}); // addi r3, r3, 1 twice; b .
  m_ppc.pc = kCodeAddress;
  jit->Jit(kCodeAddress);
  CachedBlock* old_block =
      jit->GetBlockCache()->GetBlockFromStartAddress(kCodeAddress, m_ppc.feature_flags);
  ASSERT_NE(old_block, nullptr);

  static std::array<u8, Jit64::kLayout.constant_pool> filler;
  pool.GetConstant(filler.data(), 1, filler.size(), 0);
  ASSERT_EQ(pool.GetRemainingSize(), 0u);
  pool.GetConstant(&kWord, 4, 1, 0);
  ASSERT_TRUE(pool.OutOfSpace());
  EXPECT_TRUE(m_alerts.Saw("Constant pool has run out of space."));
  m_alerts.clear();

  m_ppc.pc = kCodeAddress + 0x100;
  WriteWord(kCodeAddress + 0x100, 0x38630002);
  WriteWord(kCodeAddress + 0x104, 0x48000000);
  m_power_pc.ScheduleCacheLineInvalidation(kCodeAddress + 0x100);
  jit->Jit(kCodeAddress + 0x100);

  // The clear dropped the earlier block and emptied the pool; the new block exists.
  EXPECT_FALSE(pool.OutOfSpace());
  EXPECT_EQ(pool.GetRemainingSize(), pool.GetRegionSize());
  EXPECT_EQ(jit->GetBlockCache()->GetBlockFromStartAddress(kCodeAddress, m_ppc.feature_flags),
            nullptr);
  ASSERT_NE(
      jit->GetBlockCache()->GetBlockFromStartAddress(kCodeAddress + 0x100, m_ppc.feature_flags),
      nullptr);
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();

  m_ppc.gpr[3] = 5;
  m_ppc.pc = kCodeAddress + 0x100;
  EXPECT_EQ(GuestMachine::RunUntilHalt(m_system, 1000).reason, GuestMachine::StopReason::Halted);
  EXPECT_EQ(m_ppc.gpr[3], 7u);
}
} // namespace
