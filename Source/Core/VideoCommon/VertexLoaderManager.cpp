/*
 * Sizes and counts runs of guest vertices, caching what the CP state implies until something is
 * marked dirty. RunVertices asks GetVertexSize for the bytes per vertex, which are recomputed only
 * when the format's dirty bit is set; outside preprocessing the same call also refreshes the host
 * addresses of indexed arrays. The main and preprocess paths keep separate sizes and dirty bits
 * because each reads its own CP state.
 */
#include "VideoCommon/VertexLoaderManager.h"

#include "VideoCommon/CPMemory.h"
#include "VideoCommon/ConsoleServices.h"
#include "VideoCommon/Statistics.h"
#include "VideoCommon/VertexLoaderBase.h"

namespace VertexLoaderManager
{
u8 s_main_group_dirty = 0xFF;
u8 s_preprocess_group_dirty = 0xFF;
bool s_array_bases_dirty = true;
bool s_check_configuration = true;
std::array<u8*, 12> array_host_pointers{};
std::array<const u8*, 12> array_host_ends{};
std::array<std::array<float, 4>, 3> position_cache{};
std::array<u32, 3> position_matrix_index_cache{};
std::array<float, 4> normal_cache{};
std::array<float, 4> tangent_cache{};
std::array<float, 4> binormal_cache{};

namespace
{
std::array<u32, 8> s_main_sizes{};
std::array<u32, 8> s_preprocess_sizes{};
NativeVertexFormat* s_current_native_format = nullptr;
} // namespace

void Init()
{
  SetAllDirty();
  array_host_pointers = {};
  array_host_ends = {};
}

void SetAllDirty()
{
  s_array_bases_dirty = true;
  s_main_group_dirty = 0xFF;
  s_preprocess_group_dirty = 0xFF;
  s_check_configuration = true;
}

NativeVertexFormat* GetCurrentVertexFormat()
{
  return s_current_native_format;
}

u32 GetVertexSize(VideoCommon::ConsoleServices& console, u8 vat, bool preprocess)
{
  // The mask keeps the index within the eight formats, so 10 selects entry 2. Its bit, 0x04, is
  // then tested and cleared, which turns a dirty mask of 0xFF into 0xFB and leaves the other
  // formats pending.
  vat &= 7;
  u8& dirty = preprocess ? s_preprocess_group_dirty : s_main_group_dirty;
  std::array<u32, 8>& sizes = preprocess ? s_preprocess_sizes : s_main_sizes;
  if (dirty & (1u << vat))
  {
    const CPState& state = preprocess ? g_preprocess_cp_state : g_main_cp_state;
    sizes[vat] = VertexLoaderBase::GetVertexSize(state.vtx_desc, state.vtx_attr[vat]);
    dirty &= ~(1u << vat);
  }
  if (!preprocess)
    UpdateVertexArrayPointers(console);
  return sizes[vat];
}

// A count of zero still refreshes the size and the arrays but returns 0; three vertices of 24
// bytes return 72.
int RunVertices(VideoCommon::ConsoleServices& console, u8 vat, u8, u32 count, const u8*,
                bool preprocess)
{
  const u32 size = GetVertexSize(console, vat, preprocess);
  if (!preprocess)
  {
    s_check_configuration = false;
    g_stats.this_frame.num_prims += count;
    if (count != 0)
      ++g_stats.this_frame.num_primitive_joins;
  }
  return static_cast<int>(size * count);
}

void UpdateVertexArrayPointers(VideoCommon::ConsoleServices& console)
{
  if (!s_array_bases_dirty)
    return;
  const VtxDesc& desc = g_main_cp_state.vtx_desc;
  auto update = [&console](u32 array, VertexComponentFormat field)
  {
    // Only indexed fields need a host address; the slot of any other attribute keeps its previous
    // value.
    if (field != VertexComponentFormat::Index8 && field != VertexComponentFormat::Index16)
      return;
    if (u8* pointer = console.GetPointerForRange(g_main_cp_state.array_bases[array], 4))
    {
      array_host_pointers[array] = pointer;
      array_host_ends[array] = pointer + 4;
    }
  };
  update(ARRAY_POSITION, desc.low.Position());
  update(ARRAY_NORMAL, desc.low.Normal());
  update(ARRAY_COLOR0, desc.low.Color(0));
  update(ARRAY_COLOR1, desc.low.Color(1));
  for (u32 i = 0; i < 8; ++i)
    update(ARRAY_TEXCOORD0 + i, desc.high.TexCoord(i));
  s_array_bases_dirty = false;
}
} // namespace VertexLoaderManager
