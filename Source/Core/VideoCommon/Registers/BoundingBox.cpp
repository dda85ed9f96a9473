/*
 * Keeps the bounding box values, either in a plain fallback array or as a cached copy of those on
 * the GPU. Set marks cached values dirty, Flush writes them out and invalidates the cache, and the
 * next Get reads the GPU's results back.
 */
#include "VideoCommon/Registers/BoundingBox.h"

#include <algorithm>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"

std::unique_ptr<BoundingBox> g_bounding_box;

namespace
{
// Needs both the user's setting and backend support; otherwise the GPU is never asked.
bool IsEmulatedOnGPU()
{
  return g_active_config.bBBoxEnable && g_backend_info.bSupportsBBox;
}
} // namespace

void BoundingBox::Enable(PixelShaderManager& pixel_shader_manager)
{
  m_is_active = true;
  pixel_shader_manager.SetBoundingBoxActive(true);
}

void BoundingBox::Disable(PixelShaderManager& pixel_shader_manager)
{
  m_is_active = false;
  pixel_shader_manager.SetBoundingBoxActive(false);
}

void BoundingBox::Readback()
{
  const std::vector<s32> values = Read(0, NUM_BBOX_VALUES);
  // Values set since the last flush are newer than the GPU's.
  for (u32 i = 0; i < NUM_BBOX_VALUES && i < values.size(); ++i)
  {
    if (!m_dirty[i])
      m_values[i] = values[i];
  }
  m_is_valid = true;
}

u16 BoundingBox::Get(u32 index)
{
  ASSERT(index < NUM_BBOX_VALUES);
  if (index >= NUM_BBOX_VALUES)
    return 0;
  if (!IsEmulatedOnGPU())
    return m_bounding_box_fallback[index];
  if (!m_is_valid)
    Readback();
  return static_cast<u16>(m_values[index]);
}

void BoundingBox::Set(u32 index, u16 value)
{
  ASSERT(index < NUM_BBOX_VALUES);
  if (index >= NUM_BBOX_VALUES)
    return;
  if (!IsEmulatedOnGPU())
  {
    m_bounding_box_fallback[index] = value;
    return;
  }
  // Equality proves nothing while the cache is invalid, as the GPU may hold another value.
  if (m_is_valid && m_values[index] == value)
    return;
  m_values[index] = value;
  m_dirty[index] = true;
}

void BoundingBox::Flush()
{
  if (!IsEmulatedOnGPU())
    return;
  // Drawing after a flush may change the GPU's values, so the next Get must read them again.
  m_is_valid = false;
  // Each run of consecutive changed values is one write.
  for (u32 start = 0; start < NUM_BBOX_VALUES; ++start)
  {
    if (!m_dirty[start])
      continue;
    // With values 0, 1 and 3 dirty, this makes two writes: two values from 0, then one from 3.
    u32 end = start + 1;
    while (end < NUM_BBOX_VALUES && m_dirty[end])
      ++end;
    std::fill(m_dirty.begin() + start, m_dirty.begin() + end, false);
    Write(start, std::span<const s32>(m_values.data() + start, end - start));
    // The loop's increment then skips this index, which is known to be unchanged or past the end.
    start = end;
  }
}

void BoundingBox::DoState(PointerWrap& p)
{
  p.Do(m_bounding_box_fallback);
  p.Do(m_is_active);
  p.Do(m_values);
  p.Do(m_dirty);
  p.Do(m_is_valid);

  // The GPU's own copy of the values travels with the state.
  std::vector<s32> backend_values(NUM_BBOX_VALUES);
  // Without GPU emulation the zeros are stored, so the state's layout stays the same.
  if (p.IsWriteMode() && IsEmulatedOnGPU())
    backend_values = Read(0, NUM_BBOX_VALUES);
  p.Do(backend_values);
  if (p.IsReadMode() && IsEmulatedOnGPU() && backend_values.size() == NUM_BBOX_VALUES)
    Write(0, backend_values);
}
