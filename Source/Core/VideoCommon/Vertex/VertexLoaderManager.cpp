/*
 * Finds or builds the vertex loader for the current descriptor and attribute-table entry, and uses
 * it to turn runs of guest vertices into batches for the vertex manager. Loaders and native
 * formats live in maps for reuse, while two small arrays hold the loader last used for each entry,
 * one for the GPU side and one for the preprocess pass. Dirty bits decide whether a cached loader
 * may still be used. The preprocess pass only measures runs; the GPU side also sets the native
 * format, refreshes array pointers, culls and submits indices.
 */
#include "VideoCommon/Vertex/VertexLoaderManager.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/Math/Hash.h"
#include "Common/MsgHandler.h"
#include "GameQuirks/GameQuirk.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"
#include "VideoCommon/Vertex/VertexLoaderBase.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace VertexLoaderManager
{
// One bit per attribute-table entry. A set bit means the cached loader may no longer match the
// registers, so the next use looks it up again.
u8 s_main_group_dirty = 0xFF;
// Kept apart from the main bits because the preprocess pass follows its own register state, and
// clearing a bit for one side must not hide the change from the other.
u8 s_preprocess_group_dirty = 0xFF;
bool s_array_bases_dirty = true;
bool s_check_configuration = true;
// Indexed by the ARRAY_ constants: position, normal, two colours and eight texture coordinates.
std::array<u8*, 12> array_host_pointers{};
std::array<const u8*, 12> array_host_ends{};
std::array<std::array<float, 4>, 3> position_cache{};
// Slot 0 belongs to the last vertex of a run, slot 2 to the third-last.
std::array<u32, 3> position_matrix_index_cache{};
std::array<float, 4> normal_cache{};
std::array<float, 4> tangent_cache{};
std::array<float, 4> binormal_cache{};

namespace
{
using OpcodeDecoder::Primitive;

// Runs of splittable primitives go in batches of at most this many vertices: a multiple of 4, 3
// and 2, so that no quad, triangle or line is split.
constexpr int kMaxBatchVertices = 16380;

// The descriptor and one attribute-table entry: what a loader is built from.
struct LoaderKey
{
  // The hash is computed once here and wraps in 64 bits. Its initial value is in place before this
  // body runs, as members are initialised first.
  LoaderKey(const VtxDesc& desc, const VAT& vat)
      : words{desc.low.hex, desc.high.hex, vat.g0.hex, vat.g1.hex, vat.g2.hex}
  {
    for (const u32 word : words)
      hash = hash * 137 + word;
  }
  // Compares the words alone, so two keys whose hashes collide still get separate loaders.
  bool operator==(const LoaderKey& other) const { return words == other.words; }

  std::array<u32, 5> words;
  u64 hash = ~u64{0};
};
struct LoaderKeyHash
{
  std::size_t operator()(const LoaderKey& key) const { return key.hash; }
};

// Declarations are compared and hashed as the bytes they are.
struct DeclarationHash
{
  std::size_t operator()(const VertexDeclaration& decl) const
  {
    // Hashing raw bytes agrees with the memcmp below only while padding is zero; a stray byte
    // there would give equal layouts separate formats.
    return Common::HashFletcher(reinterpret_cast<const u8*>(&decl), sizeof(decl));
  }
};
struct DeclarationEqual
{
  bool operator()(const VertexDeclaration& a, const VertexDeclaration& b) const
  {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
  }
};

// Guards the loader map, which both the GPU side and the preprocess pass look up and extend.
std::mutex s_loader_map_lock;
// The loaders are held by pointer, so the raw pointers cached below survive a rehash and become
// invalid only when the map is cleared.
std::unordered_map<LoaderKey, std::unique_ptr<VertexLoaderBase>, LoaderKeyHash> s_loader_map;
std::unordered_map<VertexDeclaration, std::unique_ptr<NativeVertexFormat>, DeclarationHash,
                   DeclarationEqual>
    s_native_vertex_map;

// An entry here counts only while its dirty bit is clear; until the first lookup it is null.
std::array<VertexLoaderBase*, 8> s_main_loaders{};
std::array<VertexLoaderBase*, 8> s_preprocess_loaders{};
// Format and component mask of the batch being built. A run that differs in either one forces a
// flush.
NativeVertexFormat* s_current_native_format = nullptr;
u32 s_current_components = 0;

// Quads, triangles, lines and points; strips and fans cannot be split.
bool IsSplittable(Primitive primitive)
{
  switch (primitive)
  {
  case Primitive::GX_DRAW_TRIANGLE_STRIP:
  case Primitive::GX_DRAW_TRIANGLE_FAN:
  case Primitive::GX_DRAW_LINE_STRIP:
    return false;
  default:
    return true;
  }
}

bool IsTriangleClass(Primitive primitive)
{
  // Relies on the enumeration placing all quad and triangle primitives before the lines.
  return primitive < Primitive::GX_DRAW_LINES;
}

// The per-entry lookup of the decoder: the cached loader while the entry is clean.
template <bool is_preprocess>
VertexLoaderBase* GetLoader(VideoCommon::ConsoleServices& console, u32 vtx_attr_group)
{
  // On the GPU side this also refreshes the array pointers, even when the loader itself is cached,
  // because an array base can change while the descriptor stays the same.
  const u8 dirty = is_preprocess ? s_preprocess_group_dirty : s_main_group_dirty;
  VertexLoaderBase* loader =
      (dirty >> vtx_attr_group) & 1
          ? GetOrCreateLoader<is_preprocess>(vtx_attr_group)
          : (is_preprocess ? s_preprocess_loaders : s_main_loaders)[vtx_attr_group];
  if constexpr (!is_preprocess)
    UpdateVertexArrayPointers(console);
  return loader;
}

// The vertex shaders that fetch vertices themselves read the layout from their constants:
// offsets in 32-bit words, with the component count above them for positions and texture
// coordinates. A disabled attribute keeps its old value.
void SetVertexFormatConstants(VideoCommon::ConsoleServices& console, u32 components,
                              const VertexDeclaration& decl)
{
  VertexShaderManager& manager = console.GetVertexShaderManager();
  VertexShaderConstants& constants = manager.constants;
  // Marks the constants dirty only on a real change, so switching between layouts that share
  // values causes no needless upload.
  const auto store = [&manager](u32& field, u32 value)
  {
    if (field == value)
      return;
    field = value;
    manager.dirty = true;
  };
  const auto offset = [](const VertexAttribute& attribute)
  { return static_cast<u32>(attribute.offset) / 4; };
  // Three components at byte offset 4 become 3 << 16 | 1, or 0x30001.
  const auto offset_and_components = [&offset](const VertexAttribute& attribute)
  { return static_cast<u32>(attribute.components) << 16 | offset(attribute); };

  store(constants.components, components);
  store(constants.vertex_stride, static_cast<u32>(decl.stride) / 4);
  if (decl.position.enable)
    store(constants.vertex_offset_rawpos, offset_and_components(decl.position));
  if (decl.posmtx.enable)
    store(constants.vertex_offset_posmtx, offset(decl.posmtx));
  for (std::size_t i = 0; i < std::size(decl.texcoords); ++i)
  {
    // Eight coordinates are packed four to a row: coordinate 5 goes to [1][1].
    if (decl.texcoords[i].enable)
      store(constants.vertex_offset_rawtex[i / 4][i % 4], offset_and_components(decl.texcoords[i]));
  }
  if (decl.colors[0].enable)
    store(constants.vertex_offset_rawcolor0, offset(decl.colors[0]));
  if (decl.colors[1].enable)
    store(constants.vertex_offset_rawcolor1, offset(decl.colors[1]));
  if (decl.normals[0].enable)
    store(constants.vertex_offset_rawnormal, offset(decl.normals[0]));
  if (decl.normals[1].enable)
    store(constants.vertex_offset_rawtangent, offset(decl.normals[1]));
  if (decl.normals[2].enable)
    store(constants.vertex_offset_rawbinormal, offset(decl.normals[2]));
}

u32 XFNormalCount(u32 field)
{
  // The field is a code, not a count: 0 means none, 1 means one, and 2 and 3 both mean three.
  return field == 0 ? 0 : field == 1 ? 1 : 3;
}
} // namespace

void Init()
{
  // Leaves both maps alone: marking everything dirty is enough to make each entry look its loader
  // up again.
  SetAllDirty();
  s_main_loaders = {};
  s_preprocess_loaders = {};
  s_current_native_format = nullptr;
  s_current_components = 0;
  g_stats.num_vertex_loaders = 0;
}

void Clear()
{
  // Held to the end, so a lookup under the same lock cannot see the maps emptied but the cached
  // pointers still set.
  std::lock_guard lock(s_loader_map_lock);
  s_loader_map.clear();
  s_native_vertex_map.clear();
  // No cached loader may outlive the map.
  s_main_loaders = {};
  s_preprocess_loaders = {};
  s_main_group_dirty = 0xFF;
  s_preprocess_group_dirty = 0xFF;
  // The old format has been destroyed. A null here differs from the format of any loader with one,
  // so the next run sets both format and components afresh.
  s_current_native_format = nullptr;
}

void SetAllDirty()
{
  s_array_bases_dirty = true;
  s_main_group_dirty = 0xFF;
  s_preprocess_group_dirty = 0xFF;
  s_check_configuration = true;
}

template <bool is_preprocess> VertexLoaderBase* GetOrCreateLoader(u32 vtx_attr_group)
{
  // Each pass builds its key from its own register copy; equal keys still share one loader through
  // the common map.
  const CPState& state = is_preprocess ? g_preprocess_cp_state : g_main_cp_state;
  const LoaderKey key(state.vtx_desc, state.vtx_attr[vtx_attr_group]);

  std::lock_guard lock(s_loader_map_lock);
  // Inserts an empty slot when the key is new. The lock stays held until the slot is filled, so
  // the other pass never finds a null loader.
  auto [iter, is_new] = s_loader_map.try_emplace(key);
  if (is_new)
  {
    iter->second = VertexLoaderBase::Create(state.vtx_desc, state.vtx_attr[vtx_attr_group]);
    ++g_stats.num_vertex_loaders;
  }
  VertexLoaderBase* loader = iter->second.get();
  // Native formats are backend objects, made on the GPU side only; a loader the preprocess
  // pass built gets its format on its first GPU-side use.
  if constexpr (!is_preprocess)
  {
    if (!loader->m_native_vertex_format)
      loader->m_native_vertex_format = GetOrCreateMatchingFormat(loader->m_native_vtx_decl);
  }

  (is_preprocess ? s_preprocess_loaders : s_main_loaders)[vtx_attr_group] = loader;
  (is_preprocess ? s_preprocess_group_dirty : s_main_group_dirty) &= ~(1u << vtx_attr_group);
  // The entry is cached and its bit cleared by now, so the next call goes through GetLoader
  // without taking the lock.
  return loader;
}
template VertexLoaderBase* GetOrCreateLoader<false>(u32);
template VertexLoaderBase* GetOrCreateLoader<true>(u32);

NativeVertexFormat* GetCurrentVertexFormat()
{
  return s_current_native_format;
}

u32 GetCurrentComponents()
{
  return s_current_components;
}

NativeVertexFormat* GetOrCreateMatchingFormat(const VertexDeclaration& decl)
{
  // Takes no lock itself: GetOrCreateLoader calls it with s_loader_map_lock held, and a std::mutex
  // cannot be locked twice by one thread.
  auto [iter, is_new] = s_native_vertex_map.try_emplace(decl);
  if (is_new)
    iter->second = g_gfx->CreateNativeVertexFormat(decl);
  return iter->second.get();
}

NativeVertexFormat* GetUberVertexFormat(const VertexDeclaration& decl)
{
  VertexDeclaration uber;
  // Clears the padding too, since the declaration is looked up by its raw bytes.
  std::memset(&uber, 0, sizeof(uber));
  uber.stride = decl.stride;
  const auto copy_or_dummy = [](VertexAttribute& out, const VertexAttribute& in,
                                ComponentFormat type, int components, bool integer)
  {
    // An attribute the vertex has keeps its real layout. A missing one is enabled all the same,
    // reading from offset 0, so the resulting format supplies every attribute. Without normals,
    // for instance, all three normal slots become single floats at offset 0.
    if (in.enable)
    {
      out = in;
      return;
    }
    out.type = type;
    out.components = components;
    out.offset = 0;
    out.enable = true;
    out.integer = integer;
  };
  copy_or_dummy(uber.position, decl.position, ComponentFormat::Float, 1, false);
  for (std::size_t i = 0; i < std::size(uber.normals); ++i)
    copy_or_dummy(uber.normals[i], decl.normals[i], ComponentFormat::Float, 1, false);
  for (std::size_t i = 0; i < std::size(uber.colors); ++i)
    copy_or_dummy(uber.colors[i], decl.colors[i], ComponentFormat::UByte, 4, false);
  for (std::size_t i = 0; i < std::size(uber.texcoords); ++i)
    copy_or_dummy(uber.texcoords[i], decl.texcoords[i], ComponentFormat::Float, 1, false);
  copy_or_dummy(uber.posmtx, decl.posmtx, ComponentFormat::UByte, 1, true);
  return GetOrCreateMatchingFormat(uber);
}

u32 GetVertexSize(VideoCommon::ConsoleServices& console, u8 vat, bool preprocess)
{
  // Only eight attribute-table entries exist; the mask keeps the index inside the cached arrays
  // and the dirty bits.
  vat &= 7;
  // Asking for a size may build a loader, and on the GPU side it may also refresh the array
  // pointers.
  const VertexLoaderBase* loader =
      preprocess ? GetLoader<true>(console, vat) : GetLoader<false>(console, vat);
  return loader->m_vertex_size;
}

template <bool is_preprocess>
int RunVertices(VideoCommon::ConsoleServices& console, u32 vtx_attr_group, Primitive primitive,
                int count, const u8* data)
{
  if (count == 0)
    return 0;
  ASSERT(count > 0);
  // Still needed where execution goes on past the assertion: a negative count would give a
  // negative byte size.
  if (count < 0)
    return 0;
  vtx_attr_group &= 7;

  VertexLoaderBase* loader = GetLoader<is_preprocess>(console, vtx_attr_group);
  const int size = count * static_cast<int>(loader->m_vertex_size);
  // The preprocess pass needs only the number of bytes to step over, so it leaves before any
  // drawing state is touched.
  if constexpr (is_preprocess)
    return size;

  if (s_check_configuration)
  {
    // Done once, then not again until the flag is set, as SetAllDirty does, so a mismatch is not
    // reported for every run.
    CheckVertexConfiguration(vtx_attr_group);
    s_check_configuration = false;
  }

  if (loader->m_native_vertex_format != s_current_native_format ||
      loader->m_native_components != s_current_components)
  {
    // The pending batch was built with the old layout, so it has to be drawn before the format and
    // the layout constants change under it.
    g_vertex_manager->Flush();
    s_current_native_format = loader->m_native_vertex_format;
    s_current_components = loader->m_native_components;
    SetVertexFormatConstants(console, s_current_components, loader->m_native_vtx_decl);
  }

  // CPU culling only starts a batch: a batch with visible triangles is drawn whole.
  bool can_cpu_cull = g_active_config.bCPUCull && IsTriangleClass(primitive) &&
                      (g_vertex_manager->IsFlushed() || g_vertex_manager->IsCullAllBatch());
  // Cull mode 3 rejects triangles whichever way they face, so the result is known without testing
  // them. Lines and points are exempt.
  const bool cull_all = GenModeCullMode(bpmem[BPMEM_GENMODE]) == 3 && IsTriangleClass(primitive);

  const u32 stride = static_cast<u32>(loader->m_native_vtx_decl.stride);
  // 40000 points go out as 16380, 16380 and 7240. That limit also stays below
  // IndexGenerator::kMaxExpandedIndex, 16383. A strip or fan goes in one piece, since later
  // vertices depend on earlier ones.
  const int batch = IsSplittable(primitive) ? kMaxBatchVertices : count;
  for (int remaining = count; remaining > 0; remaining -= batch)
  {
    const int n = std::min(remaining, batch);
    // The last argument is true while the vertices may turn out not to be drawn. If they prove
    // visible, the region is replaced further down.
    const VertexManagerBase::WritableRegion region = g_vertex_manager->PrepareForAdditionalData(
        primitive, static_cast<u32>(n), stride, cull_all || can_cpu_cull);
    // A run too large for an empty batch was refused (after alerts): its bytes are consumed,
    // its vertices dropped.
    if (!region.current)
      break;
    const int written = loader->RunVertices(data, region.current, n);
    // Advances by the n vertices read, not by those written: skipped vertices take up guest bytes
    // too.
    data += std::size_t(n) * loader->m_vertex_size;

    // Tests only the vertices that survived skipping. With cull_all set there is nothing to find
    // out, so the test is left out.
    if (can_cpu_cull && !cull_all &&
        !g_vertex_manager->AreAllVerticesCulled(*loader, primitive, region.current,
                                                static_cast<u32>(written)))
    {
      // Visible: the run moves into the backend's buffers and the batch is drawn.
      const VertexManagerBase::WritableRegion gpu = g_vertex_manager->SwitchToGpuBuffer(stride);
      // The new region has to receive the data before the indices and vertex count are added for
      // it. memmove allows the two regions to overlap.
      std::memmove(gpu.current, region.current, std::size_t(written) * stride);
      // The batch now has visible triangles, so the remaining pieces of this run are written
      // without a cull test.
      can_cpu_cull = false;
    }

    // Uses the written count, so no index refers to a vertex that was dropped.
    g_vertex_manager->AddIndices(primitive, static_cast<u32>(written));
    g_vertex_manager->AddVertices(static_cast<u32>(written), stride);
    g_stats.this_frame.num_prims += static_cast<u32>(written);
  }
  // Counts once per run, however many batches the run was split into.
  ++g_stats.this_frame.num_primitive_joins;
  // The full guest size is returned even if the loop stopped early, which keeps the caller in step
  // with the command stream.
  return size;
}
template int RunVertices<false>(VideoCommon::ConsoleServices&, u32, Primitive, int, const u8*);
template int RunVertices<true>(VideoCommon::ConsoleServices&, u32, Primitive, int, const u8*);

void CheckVertexConfiguration(u32 vtx_attr_group)
{
  // Compares what the vertex registers describe with what the transform unit was told to expect.
  // It only reports: neither side is corrected, and loading continues with the vertex registers.
  const CPState& state = g_main_cp_state;
  const VtxDesc& desc = state.vtx_desc;
  const VAT& vat = state.vtx_attr[vtx_attr_group];

  u32 cp_colors = 0;
  for (u32 i = 0; i < 2; ++i)
    cp_colors += desc.low.Color(i) != VertexComponentFormat::NotPresent;
  u32 cp_texcoords = 0;
  for (u32 i = 0; i < 8; ++i)
    cp_texcoords += desc.high.TexCoord(i) != VertexComponentFormat::NotPresent;
  // An absent normal counts as zero even if the attribute entry selects NTB.
  const u32 cp_normals = desc.low.Normal() == VertexComponentFormat::NotPresent ? 0
                         : vat.g0.NormalElements() == NormalComponentCount::NTB ? 3
                                                                                : 1;

  const u32 vertex_spec = xfmem[XFMEM_VTXSPECS];
  // A vertex spec of 0x15 reads as one colour, one normal and one texture coordinate.
  const u32 xf_colors = vertex_spec & 3;
  const u32 xf_normals = XFNormalCount((vertex_spec >> 2) & 3);
  const u32 xf_texcoords = (vertex_spec >> 4) & 0xF;
  if (cp_colors != xf_colors || cp_normals != xf_normals || cp_texcoords != xf_texcoords)
  {
    PanicAlertFmtT(VIDEO,
                   "Mismatched configuration between CP and XF stages - {}/{} colors, {}/{} "
                   "normals, {}/{} texture coordinates. Please report on the issue tracker.\n\n"
                   "VCD: {:08x} {:08x}\nVAT {}: {:08x} {:08x} {:08x}\nXF vertex spec: {:08x}",
                   cp_colors, xf_colors, cp_normals, xf_normals, cp_texcoords, xf_texcoords,
                   desc.low.hex, desc.high.hex, vtx_attr_group, vat.g0.hex, vat.g1.hex, vat.g2.hex,
                   vertex_spec);
    // The alert covers all three counts at once, while the quirks are reported one by one for the
    // counts that differ.
    if (cp_colors != xf_colors)
      ReportGameQuirk(GameQuirk::MismatchedGPUColorsBetweenCPAndXF);
    if (cp_normals != xf_normals)
      ReportGameQuirk(GameQuirk::MismatchedGPUNormalsBetweenCPAndXF);
    if (cp_texcoords != xf_texcoords)
      ReportGameQuirk(GameQuirk::MismatchedGPUTexCoordsBetweenCPAndXF);
  }

  const u32 xf_matrix_index_a = xfmem[XFMEM_SETMATRIXINDA];
  const u32 xf_matrix_index_b = xfmem[XFMEM_SETMATRIXINDB];
  // Only logged, without an alert, unlike a mismatch in the counts above.
  if (state.matrix_index_a != xf_matrix_index_a || state.matrix_index_b != xf_matrix_index_b)
  {
    WARN_LOG_FMT(VIDEO,
                 "Mismatched matrix index configuration between CP and XF stages - index A: "
                 "{:08x}/{:08x}, index B {:08x}/{:08x}.",
                 state.matrix_index_a, xf_matrix_index_a, state.matrix_index_b, xf_matrix_index_b);
    ReportGameQuirk(GameQuirk::MismatchedGPUMatrixIndicesBetweenCPAndXF);
  }

  // Formats past the defined ones, whether or not the component is present.
  const u32 position_format = static_cast<u32>(vat.g0.PosFormat());
  // The defined component formats are 0 to 4.
  if (position_format >= 5)
  {
    WARN_LOG_FMT(VIDEO, "Invalid position format {} for VAT {} - {:08x} {:08x} {:08x}",
                 position_format, vtx_attr_group, vat.g0.hex, vat.g1.hex, vat.g2.hex);
    ReportGameQuirk(GameQuirk::InvalidPositionComponentFormat);
  }
  const u32 normal_format = static_cast<u32>(vat.g0.NormalFormat());
  if (normal_format >= 5)
  {
    WARN_LOG_FMT(VIDEO, "Invalid normal format {} for VAT {} - {:08x} {:08x} {:08x}", normal_format,
                 vtx_attr_group, vat.g0.hex, vat.g1.hex, vat.g2.hex);
    ReportGameQuirk(GameQuirk::InvalidNormalComponentFormat);
  }
  for (u32 i = 0; i < 8; ++i)
  {
    const u32 format = static_cast<u32>(vat.GetTexFormat(i));
    if (format >= 5)
    {
      WARN_LOG_FMT(VIDEO,
                   "Invalid texture coordinate {} format {} for VAT {} - {:08x} {:08x} "
                   "{:08x}",
                   i, format, vtx_attr_group, vat.g0.hex, vat.g1.hex, vat.g2.hex);
      ReportGameQuirk(GameQuirk::InvalidTextureCoordinateComponentFormat);
    }
  }
  for (u32 i = 0; i < 2; ++i)
  {
    const u32 format = static_cast<u32>(vat.GetColorFormat(i));
    // Colours have their own list with one more entry, 0 to 5.
    if (format >= 6)
    {
      WARN_LOG_FMT(VIDEO, "Invalid color {} format {} for VAT {} - {:08x} {:08x} {:08x}", i, format,
                   vtx_attr_group, vat.g0.hex, vat.g1.hex, vat.g2.hex);
      ReportGameQuirk(GameQuirk::InvalidColorComponentFormat);
    }
  }
}

void UpdateVertexArrayPointers(VideoCommon::ConsoleServices& console)
{
  // The pointers are kept until the flag is set again. A change of descriptor has to set it as
  // well as a change of base, because only arrays the descriptor indexes are refreshed.
  if (!s_array_bases_dirty)
    return;
  const VtxDesc& desc = g_main_cp_state.vtx_desc;
  auto update = [&console](u32 array, VertexComponentFormat field)
  {
    // Direct and absent components read no array, so their base is not looked up and may hold
    // anything.
    if (field != VertexComponentFormat::Index8 && field != VertexComponentFormat::Index16)
      return;
    const u32 base = g_main_cp_state.array_bases[array];
    // The 4-byte range only tests that the base is mapped; how far reads may go comes from the
    // span below.
    u8* pointer = console.GetPointerForRange(base, 4);
    if (!pointer)
      return;
    // Indexed reads reach up to 0xFFFF strides past the base; they stop at the memory's end.
    const std::span<u8> region = console.GetSpanForAddress(base);
    array_host_pointers[array] = pointer;
    // One past the last readable byte, so the room left in an array is this end minus the read
    // address.
    array_host_ends[array] = region.data() + region.size();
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
