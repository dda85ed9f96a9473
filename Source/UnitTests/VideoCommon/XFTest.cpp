/*
 * Drives writes into XF memory and registers and checks what they store, log, flush and mark as
 * changed. Some tests send words through LoadXFReg or LoadIndexedXF as a command stream would,
 * others call the state manager directly. Change marks pile up in the state manager, and the flush
 * count keeps running, so a test clears the marks with Init or a reset and compares flushes with a
 * count taken beforehand.
 */
#include <array>
#include <bit>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Swap.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Registers/XFStateManager.h"
#include "VideoCommon/Registers/XFStructs.h"

namespace
{
class XFTest : public VideoFixture
{
protected:
  XFStateManager& State() { return m_system.GetXFStateManager(); }

  // Big-endian words as the command stream carries them.
  static std::vector<u8> Words(std::initializer_list<u32> words)
  {
    std::vector<u8> bytes;
    for (u32 word : words)
    {
      // The highest byte goes first: 0x11223344 becomes 11 22 33 44.
      for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<u8>(word >> shift));
    }
    return bytes;
  }

  // Writes the words from address base upwards and returns what was logged meanwhile. The count is
  // passed as a u8, so a list may hold at most 255 words.
  std::string Load(u16 base, std::initializer_list<u32> words)
  {
    const std::vector<u8> bytes = Words(words);
    // Must exist before the load, so that it catches the messages of this load.
    LogCapture capture({"Video"});
    LoadXFReg(*m_console, base, static_cast<u8>(words.size()), bytes.data());
    return capture.Take();
  }
};

using Range = XFStateManager::Range;
} // namespace

TEST_F(XFTest, LoadsPastTheEndAreDroppedOrClamped)
{
  EXPECT_NE(Load(0x1059, {7}).find("XF load base address past end of address space: 1059 1 bytes"),
            std::string::npos);

  // The space ends after 0x1057, so two of the four words are stored, while the message gives the
  // full count of 4.
  const std::string log = Load(0x1056, {1, 2, 3, 4});
  EXPECT_NE(log.find("XF load ends past end of address space: 1056 4 bytes"), std::string::npos);
  EXPECT_EQ(xfmem[0x1056], 1u);
  EXPECT_EQ(xfmem[0x1057], 2u);

  // Two memory words, then the registers 0x1000 and 0x1001.
  State().Init();
  const u64 flushes = Flushes();
  Load(0x0FFE, {0xA, 0xB, 0xC, 0xD});
  EXPECT_EQ(xfmem[0x0FFE], 0xAu);
  EXPECT_EQ(xfmem[0x0FFF], 0xBu);
  EXPECT_EQ(xfmem[0x1000], 0xCu);
  EXPECT_EQ(xfmem[0x1001], 0xDu);
  // The load crosses from memory into registers, yet the pending vertices are flushed once, not
  // once for each part.
  EXPECT_EQ(Flushes(), flushes + 1);
}

TEST_F(XFTest, RegisterWritesMarkWhatTheyChange)
{
  // Puts the value in place, so that the same write below changes nothing and must neither flush
  // nor mark.
  Load(0x100A, {0x11223344});
  State().ResetMaterialChanges();
  const u64 flushes = Flushes();
  Load(0x100A, {0x11223344});
  EXPECT_EQ(Flushes(), flushes);
  EXPECT_EQ(State().GetMaterialChanges(), 0u);
  Load(0x100D, {0x55});
  // 0x100D lies three registers after 0x100A, hence bit 3.
  EXPECT_EQ(State().GetMaterialChanges(), 1u << 3);

  Load(0x1009, {0});
  EXPECT_TRUE(State().DidLightingConfigChange());

  m_quirks.quirks.clear();
  // 5 is binary 101: bits 0 and 2 are reported, and the clear bit 1 is not.
  Load(0x1005, {5});
  EXPECT_EQ(m_quirks.quirks, (std::vector<GameQuirk>{GameQuirk::SetsXFClipDisableBit0,
                                                     GameQuirk::SetsXFClipDisableBit2}));

  m_quirks.quirks.clear();
  EXPECT_EQ(Load(0x104A, {1}).find("Unknown XF Reg"), std::string::npos);
  EXPECT_TRUE(Reported(GameQuirk::UsesUnknownXFCommand));
  EXPECT_NE(Load(0x1013, {0xBEEF}).find("Unknown XF Reg: 1013=beef"), std::string::npos);

  // 0x105 is 4 * 64 + 5: the low six bits select position matrix 5 and the next six texture matrix
  // row 4, so both marks are expected.
  Load(0x1018, {0x00000105});
  EXPECT_EQ(g_main_cp_state.matrix_index_a, 0x105u);
  EXPECT_TRUE(State().DidPosNormalChange());
  EXPECT_TRUE(State().DidTexMatrixAChange());

  State().Init();
  Load(0x101C, {std::bit_cast<u32>(1.0f)});
  EXPECT_TRUE(State().DidViewportChange());
  Load(0x1026, {1});
  EXPECT_TRUE(State().DidProjectionChange());
}

TEST_F(XFTest, ChangedRangesMergeAndClip)
{
  struct Case
  {
    // Word addresses, with end one past the last changed word.
    u32 start, end;
    // Each range counts from the start of its own block, and an empty one means no change. Writing
    // 0x5F8 to 0x608 touches the last eight words of the post-transform block at 0x500 and the
    // first eight of the lights at 0x600.
    Range transform, normal, post, lights;
  };
  const Case cases[] = {
      {0x4F0, 0x510, {}, {}, {0, 0x10}, {}},
      {0x000, 0x200, {0, 0x100}, {}, {}, {}},
      {0x3F0, 0x470, {}, {0, 0x60}, {}, {}},
      {0x5F8, 0x608, {}, {}, {0xF8, 0x100}, {0, 8}},
  };
  for (const Case& c : cases)
  {
    State().Init();
    State().InvalidateXFRange(c.start, c.end);
    EXPECT_EQ(State().GetTransformMatrixChanges(), c.transform) << c.start;
    EXPECT_EQ(State().GetNormalMatrixChanges(), c.normal) << c.start;
    EXPECT_EQ(State().GetPostTransformMatrixChanges(), c.post) << c.start;
    EXPECT_EQ(State().GetLightsChanged(), c.lights) << c.start;
  }

  State().Init();
  State().InvalidateXFRange(0x10, 0x20);
  State().InvalidateXFRange(0x08, 0x0C);
  // One span covers both writes, including the untouched words 0x0C to 0x0F between them.
  EXPECT_EQ(State().GetTransformMatrixChanges(), (Range{0x08, 0x20}));
}

TEST_F(XFTest, AWriteThatRunsIntoTheCurrentMatrixMarksIt)
{
  // Position matrix 2 (words 8-19), texture matrix 0 of group A at row 10 (words 40-51), the
  // others of group A at rows 20, 30 and 40.
  g_main_cp_state.matrix_index_a = 2 | (10u << 6) | (20u << 12) | (30u << 18) | (40u << 24);
  State().Init();
  State().InvalidateXFRange(4, 10);
  EXPECT_TRUE(State().DidPosNormalChange());
  EXPECT_FALSE(State().DidTexMatrixAChange());
  State().InvalidateXFRange(36, 44);
  EXPECT_TRUE(State().DidTexMatrixAChange());

  State().Init();
  // Fills exactly the gap between the two matrices, words 20 to 39, so a bound that is off by one
  // at either end would set a mark.
  State().InvalidateXFRange(20, 40);
  EXPECT_FALSE(State().DidPosNormalChange());
  EXPECT_FALSE(State().DidTexMatrixAChange());

  // The normal matrix of position matrix 2: words 0x406-0x40E.
  State().InvalidateXFRange(0x400, 0x407);
  // The end is exclusive, so the last word written is 0x406, the first of that matrix.
  EXPECT_TRUE(State().DidPosNormalChange());
}

TEST_F(XFTest, MatrixIndexWritesFlushOnlyOnChange)
{
  // Stored directly, so that the call with 7 meets an equal index and the call with 8 a different
  // one.
  g_main_cp_state.matrix_index_b = 7;
  const u64 flushes = Flushes();
  State().Init();
  State().SetTexMatrixChangedB(7);
  EXPECT_EQ(Flushes(), flushes);
  EXPECT_FALSE(State().DidTexMatrixBChange());
  State().SetTexMatrixChangedB(8);
  EXPECT_EQ(Flushes(), flushes + 1);
  EXPECT_TRUE(State().DidTexMatrixBChange());
}

TEST_F(XFTest, IndexedLoadsCompareBeforeTheyFlush)
{
  constexpr u32 kArray = 0x00300000;
  Memory::MemoryManager& memory = m_system.GetMemory();
  for (u32 i = 0; i < 12; ++i)
    memory.Write_U32(0x1000 + i, kArray + 48 + 4 * i);
  // The low digit of both register numbers, C, picks array 12: 0xAC sets its base and 0xBC its
  // stride.
  LoadCPReg(*m_console, g_main_cp_state, 0xAC, kArray);
  LoadCPReg(*m_console, g_main_cp_state, 0xBC, 48);

  // Element 1 at a stride of 48 bytes starts where the loop above began writing, and its 12 words
  // fill those 48 bytes.
  LoadIndexedXF(*m_console, 12, 1, 0x20, 12);
  for (u32 i = 0; i < 12; ++i)
    EXPECT_EQ(xfmem[0x20 + i], 0x1000 + i);

  const u64 flushes = Flushes();
  State().ResetTransformMatrixChanges();
  // The same data again: the load compares it with what XF memory holds and finds no reason to
  // flush or mark.
  LoadIndexedXF(*m_console, 12, 1, 0x20, 12);
  EXPECT_EQ(Flushes(), flushes);
  EXPECT_EQ(State().GetTransformMatrixChanges(), Range{});

  // An element without memory behind it loads zeros and reads nothing outside guest memory.
  LoadCPReg(*m_console, g_main_cp_state, 0xAD, 0x03F00000);
  // Index 0 makes the address the array base itself, whatever the stride. The target still holds
  // 0x1000 and up, so the zeros must really be written.
  LoadIndexedXF(*m_console, 13, 0, 0x20, 12);
  for (u32 i = 0; i < 12; ++i)
    EXPECT_EQ(xfmem[0x20 + i], 0u);
}
