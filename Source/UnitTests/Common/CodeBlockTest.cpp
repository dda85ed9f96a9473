#include "Common/CodeBlock.h"
#include "Common/x64Emitter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Common/MemoryUtil.h"
#include "TestSupport/AlertRecorder.h"

using namespace Common;

namespace
{
class TestBlock : public CodeBlock<X64Emitter>
{
public:
  void FillWithTraps() override
  {
    ++traps_filled;
    CodeBlock<X64Emitter>::FillWithTraps();
  }
  int traps_filled = 0;
};
} // namespace

TEST(CodeBlock, ChildrenAreCarvedOffTheTop)
{
  AlertRecorder alerts;
  TestBlock parent, first, second;
  parent.CreateCodeSpace(0x10000);
  ASSERT_NE(parent.GetRegion(), nullptr);
  u8* const region = parent.GetRegion();

  parent.INT3();
  parent.AttachChildCodeSpace(&first, 0x4000);
  parent.AttachChildCodeSpace(&second, 0x8000);
  EXPECT_EQ(parent.GetRegionSize(), 0x4000u);
  EXPECT_EQ(parent.GetTotalRegionSize(), 0x10000u);
  EXPECT_EQ(first.GetRegion(), region + 0xC000);
  EXPECT_EQ(second.GetRegion(), region + 0x4000);
  EXPECT_TRUE(second.IsChild());
  // Carving rewinds the parent.
  EXPECT_EQ(parent.GetCodePtr(), region);
  EXPECT_EQ(parent.GetSpaceLeft(), 0x4000u);

  // Each block writes only inside its own window.
  parent.ReserveCodeSpace(0x4000);
  EXPECT_FALSE(parent.WriteFailed());
  parent.INT3();
  EXPECT_TRUE(parent.WriteFailed());
  second.NOP(0x8000);
  second.RET();
  EXPECT_TRUE(second.WriteFailed());
  EXPECT_EQ(region[0xC000], 0x00); // the first child's space is untouched (fresh pages)
  EXPECT_TRUE(alerts.texts().empty());

  // GetSpaceLeft asserts once the block is exactly full.
  EXPECT_EQ(parent.GetSpaceLeft(), 0u);
  EXPECT_TRUE(alerts.Saw("Condition: static_cast<size_t>(T::GetCodePtr() - region) < region_size"));

  parent.FreeCodeSpace();
  EXPECT_EQ(parent.GetRegion(), nullptr);
  EXPECT_EQ(first.GetRegion(), nullptr);
  EXPECT_EQ(second.GetRegionSize(), 0u);
  EXPECT_EQ(second.GetTotalRegionSize(), 0u);
}

TEST(CodeBlock, OversizedChildIsRefusedWithoutCorruptingTheParent)
{
  AlertRecorder alerts;
  TestBlock parent, child;
  parent.CreateCodeSpace(0x1000);
  parent.AttachChildCodeSpace(&child, 0x2000);
  EXPECT_TRUE(alerts.Saw("Insufficient space for child allocation."));
  EXPECT_EQ(parent.GetRegionSize(), 0x1000u);
  EXPECT_EQ(child.GetRegion(), nullptr);
  child.RET();
  EXPECT_TRUE(child.WriteFailed());
}

TEST(CodeBlock, ChildrenNeverFreeTheParentsMemory)
{
  AlertRecorder alerts;
  TestBlock parent;
  {
    TestBlock child;
    parent.CreateCodeSpace(0x2000);
    parent.AttachChildCodeSpace(&child, 0x1000);
    child.FreeCodeSpace();
    EXPECT_TRUE(alerts.Saw("Condition: !m_is_child"));
    // The child's pages still belong to the parent and stay mapped.
    child.RET();
    EXPECT_FALSE(child.WriteFailed());
    EXPECT_EQ(parent.GetRegion()[0x1000], 0xC3);
    parent.FreeCodeSpace();
  }
}

TEST(CodeBlock, WipeFillsWithTrapsAndRewinds)
{
  TestBlock block;
  block.CreateCodeSpace(0x1000);
  block.MOV(32, R(EAX), Imm32(42));
  block.RET();
  block.WipeCodeSpace();
  EXPECT_EQ(block.traps_filled, 1);
  EXPECT_EQ(block.GetCodePtr(), block.GetRegion());
  EXPECT_TRUE(
      std::all_of(block.GetRegion(), block.GetRegion() + 0x1000, [](u8 b) { return b == 0xCC; }));
}

TEST(CodeBlock, GeneratedCodeRunsAndCanBeProtected)
{
  TestBlock block;
  block.CreateCodeSpace(0x1000);
  const u8* start = block.GetCodePtr();
  block.LEA(32, EAX, MComplex(RDI, RSI, 2, 1));
  block.RET();
  using Fn = u32 (*)(u32, u32);
  const Fn fn = reinterpret_cast<Fn>(const_cast<u8*>(start));
  EXPECT_EQ(fn(10, 20), 51u);

  // Regenerating into a read-execute region: make it writable, write, protect again.
  ASSERT_TRUE(WriteProtectMemory(block.GetRegion(), block.GetRegionSize(), true));
  EXPECT_EQ(fn(1, 1), 4u);
  ASSERT_TRUE(UnWriteProtectMemory(block.GetRegion(), block.GetRegionSize(), false));
  block.RewindCodePtr();
  block.LEA(32, EAX, MComplex(RDI, RSI, 4, 0));
  block.RET();
  ASSERT_TRUE(WriteProtectMemory(block.GetRegion(), block.GetRegionSize(), true));
  EXPECT_EQ(fn(1, 1), 5u);
}

TEST(CodeBlock, FailedAllocationLeavesAnEmptyWindow)
{
  AlertRecorder alerts;
  TestBlock block;
  block.CreateCodeSpace(size_t{1} << 62);
  EXPECT_TRUE(alerts.Saw("Failed to allocate executable memory"));
  EXPECT_EQ(block.GetRegion(), nullptr);
  block.RET();
  EXPECT_TRUE(block.WriteFailed());
}
