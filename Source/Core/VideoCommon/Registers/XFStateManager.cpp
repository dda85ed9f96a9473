/*
 * Records which transform data has changed, so that a reader can rebuild just those parts. A
 * memory write reaches InvalidateXFRange, which compares it with the matrices currently selected
 * in g_main_cp_state and also widens a changed range for each region it touches. The two matrix
 * index setters flush pending vertices, mark what depends on the index and store the new value in
 * g_main_cp_state. Marks pile up until the matching reset is called.
 */
#include "VideoCommon/Registers/XFStateManager.h"

#include <algorithm>

#include "Common/ChunkFile.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace
{
// One range is kept per region, so separate writes also cover the gap between them: {0, 4} and
// then {12, 16} give {0, 16}.
void Merge(XFStateManager::Range& range, s32 first, s32 end)
{
  if (range.first == -1)
  {
    range = {first, end};
    return;
  }
  range.first = std::min(range.first, first);
  range.end = std::max(range.end, end);
}

// The written range [start, end) touches the words [first, first + count).
bool Overlaps(u32 start, u32 end, u32 first, u32 count)
{
  return start < first + count && end > first;
}

void FlushPendingBatch()
{
  // Without a vertex manager there is no batch to flush.
  if (g_vertex_manager)
    g_vertex_manager->Flush();
}
} // namespace

// Clears the marks and the transform memory together, leaving nothing reported as changed.
void XFStateManager::Init()
{
  m_tex_matrices_changed = {};
  m_pos_normal_matrix_changed = false;
  m_projection_changed = false;
  m_viewport_changed = false;
  m_tex_matrix_info_changed = false;
  m_lighting_config_changed = false;
  m_materials_changed = 0;
  m_transform_matrices_changed = {};
  m_normal_matrices_changed = {};
  m_post_transform_matrices_changed = {};
  m_lights_changed = {};
  xfmem.fill(0);
}

void XFStateManager::DoState(PointerWrap& p)
{
  // The order of these calls is the layout of the saved data; reading and writing share it, so
  // moving a line breaks states saved earlier.
  for (Range* range : {&m_transform_matrices_changed, &m_normal_matrices_changed,
                       &m_post_transform_matrices_changed, &m_lights_changed})
  {
    p.Do(range->first);
    p.Do(range->end);
  }
  p.Do(m_materials_changed);
  p.Do(m_tex_matrices_changed[0]);
  p.Do(m_tex_matrices_changed[1]);
  p.Do(m_pos_normal_matrix_changed);
  p.Do(m_projection_changed);
  p.Do(m_viewport_changed);
  p.Do(m_tex_matrix_info_changed);
  p.Do(m_lighting_config_changed);
  // Must come after the flags are read, or the loaded value would overwrite it.
  if (p.IsReadMode())
    m_projection_changed = true;
}

void XFStateManager::InvalidateXFRange(u32 start, u32 end)
{
  const u32 index_a = g_main_cp_state.matrix_index_a;
  const u32 index_b = g_main_cp_state.matrix_index_b;

  // The whole written range counts, so a write that begins before a matrix and runs into it
  // marks that matrix too.
  const u32 pos = index_a & 0x3F;
  // A position matrix is three rows of four words, a normal matrix three rows of three. Normal
  // matrices have 32 slots, so index 40 uses position words from 160 and normal words from 0x400 +
  // 3 * 8 = 0x418.
  if (Overlaps(start, end, 4 * pos, 12) ||
      Overlaps(start, end, XFMEM_NORMALMATRICES + 3 * (pos & 31), 9))
  {
    m_pos_normal_matrix_changed = true;
  }
  // Above the position index, matrix_index_a packs four six-bit texture matrix indices;
  // matrix_index_b packs four more from bit 0.
  for (u32 shift : {6u, 12u, 18u, 24u})
  {
    if (Overlaps(start, end, 4 * ((index_a >> shift) & 0x3F), 12))
      m_tex_matrices_changed[0] = true;
  }
  for (u32 shift : {0u, 6u, 12u, 18u})
  {
    if (Overlaps(start, end, 4 * ((index_b >> shift) & 0x3F), 12))
      m_tex_matrices_changed[1] = true;
  }

  // This region starts at address 0, so the upper bound is the only test needed and the range
  // needs no offset.
  if (start < XFMEM_POSMATRICES_END)
  {
    Merge(m_transform_matrices_changed, static_cast<s32>(start),
          static_cast<s32>(std::min<u32>(end, XFMEM_POSMATRICES_END)));
  }
  struct Region
  {
    Range* range;
    u32 begin;
    u32 finish;
  };
  for (const Region& region :
       {Region{&m_normal_matrices_changed, XFMEM_NORMALMATRICES, XFMEM_NORMALMATRICES_END},
        Region{&m_post_transform_matrices_changed, XFMEM_POSTMATRICES, XFMEM_POSTMATRICES_END},
        Region{&m_lights_changed, XFMEM_LIGHTS, XFMEM_LIGHTS_END}})
  {
    // A write across a border is clipped to each region: 0x5F0 to 0x610 marks {0xF0, 0x100} in the
    // post-transform matrices and {0, 0x10} in the lights.
    if (start < region.finish && end > region.begin)
    {
      const s32 first = static_cast<s32>(std::max(start, region.begin) - region.begin);
      const s32 last = static_cast<s32>(std::min(end, region.finish) - region.begin);
      Merge(*region.range, first, last);
    }
  }
}

void XFStateManager::SetTexMatrixChangedA(u32 value)
{
  if (g_main_cp_state.matrix_index_a == value)
    return;
  // The flush comes before the index is stored, so the pending batch is finished while the old
  // index is still in place.
  FlushPendingBatch();
  if ((value & 0x3F) != (g_main_cp_state.matrix_index_a & 0x3F))
    m_pos_normal_matrix_changed = true;
  m_tex_matrices_changed[0] = true;
  g_main_cp_state.matrix_index_a = value;
}

void XFStateManager::SetTexMatrixChangedB(u32 value)
{
  if (g_main_cp_state.matrix_index_b == value)
    return;
  FlushPendingBatch();
  m_tex_matrices_changed[1] = true;
  g_main_cp_state.matrix_index_b = value;
}
