// The video side's savestate: its sections in their order, each followed by its marker, a
// round trip that gives the same bytes, and a first byte that makes a load change nothing.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace
{
using VideoStateTest = VideoFixture;

u32 WordAt(const std::vector<u8>& state, std::size_t offset)
{
  u32 word = 0;
  std::memcpy(&word, state.data() + offset, sizeof(word));
  return word;
}
} // namespace

TEST_F(VideoStateTest, SectionsRoundTripInTheirOrderAndAFlaggedLoadChangesNothing)
{
  const auto do_state = [this](PointerWrap& p) { m_backend.DoState(p); };
  bpmem[0x40] = 0x00ABCDEF;
  s_tex_mem[0x1234] = 0x5A;
  std::vector<u8> saved = SaveToBuffer(do_state);

  // The flag byte, then BP memory, CP state, XF memory and texture memory, each with its marker.
  constexpr u32 kMarker = 0x42;
  ASSERT_GT(saved.size(), 1 + sizeof(bpmem) + sizeof(g_main_cp_state) + sizeof(xfmem));
  EXPECT_EQ(saved[0], 0u);
  std::size_t offset = 1 + bpmem.size() * sizeof(u32);
  EXPECT_EQ(WordAt(saved, offset), kMarker);
  offset += 4 + sizeof(g_main_cp_state);
  EXPECT_EQ(WordAt(saved, offset), kMarker);
  offset += 4 + xfmem.size() * sizeof(u32);
  EXPECT_EQ(WordAt(saved, offset), kMarker);
  offset += 4 + s_tex_mem.size();
  EXPECT_EQ(WordAt(saved, offset), kMarker);

  bpmem[0x40] = 0;
  s_tex_mem[0x1234] = 0;
  ASSERT_TRUE(LoadFromBuffer(saved, do_state));
  EXPECT_EQ(bpmem[0x40], 0x00ABCDEFu);
  EXPECT_EQ(s_tex_mem[0x1234], 0x5A);
  // A load re-applies the BP state, which marks the viewport for upload: from then on a save
  // after a load gives the bytes loaded.
  saved = SaveToBuffer(do_state);
  ASSERT_TRUE(LoadFromBuffer(saved, do_state));
  EXPECT_EQ(SaveToBuffer(do_state), saved);

  // A non-zero first byte: the rest is only checked.
  saved[0] = 1;
  bpmem[0x40] = 7;
  LoadFromBuffer(saved, do_state);
  EXPECT_EQ(bpmem[0x40], 7u);
}
