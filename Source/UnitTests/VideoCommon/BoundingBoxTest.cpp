/*
 * Checks how BoundingBox keeps a host copy of four values in step with a GPU copy, using a derived
 * class that serves Read and Write from an array and logs the calls. Set changes the host copy,
 * Flush sends the changed values and makes the copy stale, and the next Get reads the GPU again.
 * Emulation depends on two global flags, which the fixture turns on and puts back afterwards.
 */
#include <array>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/SavestateBuffer.h"
#include "VideoCommon/Backend/NullBoundingBox.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/BoundingBox.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"

namespace
{
// A GPU copy of the four values that remembers every read and write it served.
class RecordingBoundingBox final : public BoundingBox
{
public:
  bool Initialize() override { return true; }

  // Stands for the GPU side. Tests assign it directly to imitate values changed by drawing, which
  // the host copy can only learn of through Read.
  std::array<s32, NUM_BBOX_VALUES> gpu{};
  std::vector<std::pair<u32, u32>> reads;
  std::vector<std::pair<u32, std::vector<s32>>> writes;

protected:
  std::vector<s32> Read(u32 index, u32 length) override
  {
    reads.emplace_back(index, length);
    return {gpu.begin() + index, gpu.begin() + index + length};
  }
  void Write(u32 index, std::span<const s32> values) override
  {
    // The span is only borrowed for the call, so the log keeps its own copy of the values.
    writes.emplace_back(index, std::vector<s32>(values.begin(), values.end()));
    std::copy(values.begin(), values.end(), gpu.begin() + index);
  }
};

class BoundingBoxTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_config = g_active_config.bBBoxEnable;
    m_saved_support = g_backend_info.bSupportsBBox;
    Emulate(true);
  }
  void TearDown() override
  {
    g_active_config.bBBoxEnable = m_saved_config;
    g_backend_info.bSupportsBBox = m_saved_support;
  }
  static void Emulate(bool on)
  {
    g_active_config.bBBoxEnable = on;
    g_backend_info.bSupportsBBox = on;
  }

  RecordingBoundingBox m_box;

private:
  bool m_saved_config = false;
  bool m_saved_support = false;
};
} // namespace

TEST_F(BoundingBoxTest, FlushWritesEachRunOfChangedValuesOnce)
{
  // Index 2 is left out on purpose: it splits the changes into a run at 0 and a run at 3. One
  // write of four values would overwrite the GPU's own value at index 2.
  m_box.Set(0, 10);
  m_box.Set(1, 20);
  m_box.Set(3, 40);
  m_box.Flush();
  using Writes = std::vector<std::pair<u32, std::vector<s32>>>;
  EXPECT_EQ(m_box.writes, (Writes{{0, {10, 20}}, {3, {40}}}));

  // Nothing changed: the next flush writes nothing.
  m_box.writes.clear();
  m_box.Flush();
  EXPECT_TRUE(m_box.writes.empty());
}

TEST_F(BoundingBoxTest, SettingTheStoredValueOfAValidCopyChangesNothing)
{
  // The host copy starts valid and zero, so setting 0 is no change and leaves nothing to flush.
  m_box.Set(2, 0);
  m_box.Flush();
  EXPECT_TRUE(m_box.writes.empty());
}

TEST_F(BoundingBoxTest, GetReadsTheGPUOnceAfterAFlushAndKeepsNewerHostValues)
{
  m_box.gpu = {1, 2, 3, 4};
  // The copy is valid at start: no read.
  EXPECT_EQ(m_box.Get(0), 0);
  EXPECT_TRUE(m_box.reads.empty());

  // A flush with nothing to write still makes the host copy stale. Index 1 is then set before the
  // read, so that read must fill in the other three values and leave 99 alone.
  m_box.Flush();
  m_box.Set(1, 99);
  m_box.gpu = {5, 6, 7, 0x12345};
  EXPECT_EQ(m_box.Get(0), 5);
  EXPECT_EQ(m_box.Get(1), 99);
  EXPECT_EQ(m_box.Get(3), 0x2345) << "the low 16 bits of the GPU value";
  using Reads = std::vector<std::pair<u32, u32>>;
  // Three Gets share one read of all four values, starting at index 0.
  EXPECT_EQ(m_box.reads, (Reads{{0, 4}}));

  // The value set before the read is still written by the next flush.
  m_box.Flush();
  using Writes = std::vector<std::pair<u32, std::vector<s32>>>;
  EXPECT_EQ(m_box.writes, (Writes{{1, {99}}}));
}

TEST_F(BoundingBoxTest, WithoutGPUEmulationTheFallbackValuesServe)
{
  Emulate(false);
  m_box.Set(2, 77);
  m_box.Flush();
  EXPECT_EQ(m_box.Get(2), 77);
  EXPECT_TRUE(m_box.reads.empty());
  EXPECT_TRUE(m_box.writes.empty());
}

TEST_F(BoundingBoxTest, AnIndexPastTheFourValuesTouchesNothing)
{
  AlertRecorder alerts;
  // 4 is the first index past the end, and 0xFFFFFFFF would wrap to 0 if one were added before the
  // check.
  m_box.Set(4, 5);
  m_box.Set(0xFFFFFFFF, 5);
  EXPECT_EQ(m_box.Get(4), 0);
  m_box.Flush();
  EXPECT_TRUE(m_box.writes.empty());
  EXPECT_TRUE(alerts.Saw("index < NUM_BBOX_VALUES"));
}

TEST_F(BoundingBoxTest, EnableMarksThePixelConstantsOnlyWhenTheirFlagChanges)
{
  PixelShaderManager pixel_shader_manager;
  const auto& constants = pixel_shader_manager.constants;
  m_box.Enable(pixel_shader_manager);
  EXPECT_TRUE(m_box.IsEnabled());
  EXPECT_EQ(constants.bpmem_bounding_box, 1u);
  EXPECT_TRUE(pixel_shader_manager.dirty);
  pixel_shader_manager.dirty = false;
  m_box.Enable(pixel_shader_manager);
  EXPECT_FALSE(pixel_shader_manager.dirty);
  m_box.Disable(pixel_shader_manager);
  EXPECT_FALSE(m_box.IsEnabled());
  EXPECT_EQ(constants.bpmem_bounding_box, 0u);
  EXPECT_TRUE(pixel_shader_manager.dirty);

  // With the setting off the shaders never widen the box.
  pixel_shader_manager.dirty = false;
  // Only the setting is switched off here. The box still remembers that it is enabled, but the
  // shader constant stays 0 and so is not marked dirty.
  g_active_config.bBBoxEnable = false;
  m_box.Enable(pixel_shader_manager);
  EXPECT_TRUE(m_box.IsEnabled());
  EXPECT_EQ(constants.bpmem_bounding_box, 0u);
  EXPECT_FALSE(pixel_shader_manager.dirty);
}

TEST_F(BoundingBoxTest, SavestateCarriesTheGPUValues)
{
  PixelShaderManager constants;
  m_box.gpu = {11, 22, 33, 44};
  m_box.Enable(constants);
  // This value is still waiting for a flush when the state is saved. After loading, the GPU must
  // hold 11 while Get returns 5, and saving again must give the same bytes, so the waiting change
  // is carried along too.
  m_box.Set(0, 5);
  const std::vector<u8> first = SaveToBuffer([&](PointerWrap& p) { m_box.DoState(p); });

  RecordingBoundingBox loaded;
  std::vector<u8> copy = first;
  ASSERT_TRUE(LoadFromBuffer(copy, [&](PointerWrap& p) { loaded.DoState(p); }));
  EXPECT_EQ(loaded.gpu, (std::array<s32, 4>{11, 22, 33, 44}));
  EXPECT_TRUE(loaded.IsEnabled());
  EXPECT_EQ(loaded.Get(0), 5);
  const std::vector<u8> second = SaveToBuffer([&](PointerWrap& p) { loaded.DoState(p); });
  EXPECT_EQ(first, second);
}

TEST_F(BoundingBoxTest, TheNullBoxReadsZeros)
{
  Null::NullBoundingBox box;
  EXPECT_TRUE(box.Initialize());
  // The 9 is lost on purpose: the flush makes the host copy stale, and the read that follows
  // returns zeros.
  box.Set(2, 9);
  box.Flush();
  EXPECT_EQ(box.Get(2), 0);
  EXPECT_EQ(box.Get(3), 0);
}
