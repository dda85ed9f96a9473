// The emitter declares a TEST method: its header comes before the test framework's macro.
#include "Common/x64/CodeBlock.h"
#include "Common/x64/x64Emitter.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Common/Host/MemoryUtil.h"
#include "TestSupport/AlertRecorder.h"

using namespace Common;

namespace
{
using TestBlock = CodeBlock<X64Emitter>;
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

TEST(CodeBlock, WipeTrapsWhatWasWrittenAndLeavesTheRestUntouched)
{
  // A fresh region is zero pages; the wipe must not write (and so make resident) what no code
  // ever reached, but must trap every byte written, also above a later, lower write position.
  struct Case
  {
    const char* name;
    size_t furthest; // end of the furthest code written
    size_t position; // where the write position stands at the wipe
  };
  for (const Case& c : {Case{"at its end", 6, 6}, Case{"moved back below it", 0x3000, 0x100},
                        Case{"nothing written", 0, 0}})
  {
    SCOPED_TRACE(c.name);
    TestBlock block;
    block.CreateCodeSpace(0x10000);
    ASSERT_NE(block.GetRegion(), nullptr);
    u8* const region = block.GetRegion();
    u8* const end = region + block.GetRegionSize();
    if (c.furthest != 0)
    {
      block.SetCodePtr(region + c.furthest - 6, end);
      block.MOV(32, R(EAX), Imm32(42));
      block.RET();
      ASSERT_EQ(block.GetCodePtr(), region + c.furthest);
    }
    block.SetCodePtr(region + c.position, end);
    block.WipeCodeSpace();
    EXPECT_EQ(block.GetCodePtr(), region);
    EXPECT_TRUE(std::all_of(region, region + c.furthest, [](u8 b) { return b == 0xCC; }));
    EXPECT_TRUE(std::all_of(region + c.furthest, end, [](u8 b) { return b == 0; }));

    // The mark starts again from the wipe: a second one writes nothing.
    std::fill(region, region + c.furthest, u8{0});
    block.WipeCodeSpace();
    EXPECT_TRUE(std::all_of(region, end, [](u8 b) { return b == 0; }));
  }
}

TEST(CodeBlock, FarCodeWrittenThroughTheParentIsTrappedByTheChild)
{
  // The JIT writes far code through the near emitter, inside the child's region.
  TestBlock parent, far;
  parent.CreateCodeSpace(0x10000);
  parent.AttachChildCodeSpace(&far, 0x8000);
  u8* const near_at = parent.GetWritableCodePtr();
  parent.INT3();
  parent.SetCodePtr(far.GetWritableCodePtr(), const_cast<u8*>(far.GetCodeEnd()));
  parent.RET();
  parent.RET();
  far.SetCodePtr(parent.GetWritableCodePtr(), const_cast<u8*>(parent.GetCodeEnd()));
  parent.SetCodePtr(near_at + 1, near_at + 0x8000);

  u8* const far_start = far.GetRegion();
  far.WipeCodeSpace();
  parent.WipeCodeSpace();
  EXPECT_EQ(far_start[0], 0xCC);
  EXPECT_EQ(far_start[1], 0xCC);
  EXPECT_EQ(far_start[2], 0);
  EXPECT_EQ(near_at[0], 0xCC);
  EXPECT_EQ(near_at[1], 0);
  // Freed while the child still lives: declared after the parent, it is destroyed first.
  parent.FreeCodeSpace();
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
