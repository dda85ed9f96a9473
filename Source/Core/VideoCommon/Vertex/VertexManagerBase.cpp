/*
 * Gathers decoded vertices and their indices into a batch and turns the batch into a host draw.
 * `PrepareForAdditionalData` hands out room, the caller fills it and reports it through
 * `AddVertices` and `AddIndices`, and a change of primitive class or a lack of room ends the batch
 * in `Flush`. `Flush` loads textures, updates constants, picks a pipeline and draws. A batch whose
 * vertices are all culled stays in CPU memory and is not drawn. The draw counter ties this to
 * command buffer kicks, which are planned from the draws at which the CPU accessed the EFB.
 */
#include "VideoCommon/Vertex/VertexManagerBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/Host/MemoryUtil.h"
#include "Common/Logging/Log.h"
#include "GameQuirks/GameQuirk.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/PerfQueryBase.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/GraphicsModSystem/Runtime/GraphicsModAction.h"
#include "VideoCommon/GraphicsModSystem/Runtime/GraphicsModManager.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/BoundingBox.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/CustomShaderCache.h"
#include "VideoCommon/Shaders/GeometryShaderManager.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Shaders/ShaderCache.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

std::unique_ptr<VertexManagerBase> g_vertex_manager;

namespace
{
using OpcodeDecoder::Primitive;

constexpr std::size_t kBufferAlignment = 32;

// Host primitive class of each GX primitive.
constexpr std::array<PrimitiveType, 8> kPrimitiveClasses = {
    PrimitiveType::Triangles, PrimitiveType::Triangles, PrimitiveType::Triangles,
    PrimitiveType::Triangles, PrimitiveType::Triangles, PrimitiveType::Lines,
    PrimitiveType::Lines,     PrimitiveType::Points,
};
// With primitive restart, quads, triangles, strips and fans all become strips, so they share one
// class and can follow each other in a batch without a flush.
constexpr std::array<PrimitiveType, 8> kPrimitiveClassesWithRestart = {
    PrimitiveType::TriangleStrip, PrimitiveType::TriangleStrip, PrimitiveType::TriangleStrip,
    PrimitiveType::TriangleStrip, PrimitiveType::TriangleStrip, PrimitiveType::Lines,
    PrimitiveType::Lines,         PrimitiveType::Points,
};

// Lines and points drawn as quads by the vertex shader, by the pending settings.
bool UsesVSExpansion()
{
  return g_config.UseVSForLinePointExpand();
}

// `count` is in elements, not bytes, so a u16 buffer takes twice its count. The memory comes from
// the aligned allocator and has to be released by `AlignedFree`, not by `delete` or `free`.
template <typename T> T* AllocateZeroed(std::size_t count)
{
  void* memory = Common::AllocateAlignedMemory(count * sizeof(T), kBufferAlignment);
  std::memset(memory, 0, count * sizeof(T));
  return static_cast<T*>(memory);
}

// Extracts an unsigned field of the GENMODE register; `width` must stay below 32 for the shift to
// be defined. With 0xC00 in the register, `GenModeBits(10, 4)` gives 3.
u32 GenModeBits(u32 shift, u32 width)
{
  return (bpmem[BPMEM_GENMODE] >> shift) & ((1u << width) - 1);
}

// The texture maps the TEV stages and the indirect stages of the current draw sample.
u32 UsedTextureUnits()
{
  u32 used = 0;
  // The field holds the stage count minus one, so 0 still means one stage.
  const u32 stages = GenModeBits(10, 4) + 1;
  for (u32 i = 0; i < stages; ++i)
  {
    // One order register serves two stages, the odd one 12 bits higher. Stage 3 reads the second
    // register with shift 12: its enable is bit 18 and its texture map bits 12 to 14.
    const u32 order = bpmem[BPMEM_TREF + i / 2];
    const u32 shift = (i & 1) ? 12 : 0;
    if ((order >> (shift + 6) & 1) != 0)
      used |= 1u << (order >> shift & 7);
  }
  const u32 indirect_stages = GenModeBits(16, 3);
  if (indirect_stages != 0)
  {
    for (u32 i = 0; i < stages; ++i)
    {
      // An indirect map counts as used only if a stage's command has a non-zero field in bits 7 to
      // 10 and names an indirect stage that is active. IREF packs 6 bits per indirect stage, so
      // stage 2 has its map in bits 12 to 14.
      const u32 cmd = bpmem[BPMEM_IND_CMD + i];
      const u32 stage = cmd & 3;
      if ((cmd >> 7 & 0xF) != 0 && stage < indirect_stages)
        used |= 1u << (bpmem[BPMEM_IREF] >> (6 * stage) & 7);
    }
  }
  return used;
}
} // namespace

void VertexManagerBase::AlignedFree::operator()(void* pointer) const
{
  Common::FreeAlignedMemory(pointer);
}

VertexManagerBase::VertexManagerBase()
    : m_cpu_vertex_buffer(AllocateZeroed<u8>(MAXVBUFFERSIZE)),
      m_cpu_index_buffer(AllocateZeroed<u16>(MAXIBUFFERSIZE))
{
}

VertexManagerBase::~VertexManagerBase() = default;

// The cache is created in `Initialize`; a notification that comes earlier has nothing to update
// and returns.
void VertexManagerBase::NotifyCustomShaderCache(const ShaderHostConfig& host_config)
{
  if (!m_custom_shader_cache)
    return;
  m_custom_shader_cache->UpdateHostConfig(host_config);
  m_custom_shader_cache->ResetCaches();
}

bool VertexManagerBase::Initialize(VideoCommon::ConsoleServices& console)
{
  m_console = &console;
  // Both hooks capture `this`, so the manager must stay alive and at the same address while they
  // are registered. The second one supplies the time that `Flush` passes to graphics mods.
  m_frame_end_hook =
      VideoEvents::FrameEndEvent.Register([this](VideoCommon::ConsoleServices&) { OnFrameEnd(); });
  m_after_present_hook = VideoEvents::AfterPresentEvent.Register(
      [this](const PresentInfo& info) { m_last_present_ticks = info.emulated_timestamp; });
  m_index_generator.Init();
  m_custom_shader_cache = std::make_unique<CustomShaderCache>();
  m_cpu_cull.Init();
  return true;
}

PrimitiveType VertexManagerBase::GetPrimitiveClass(Primitive primitive, bool primitive_restart)
{
  const u32 index = static_cast<u32>(primitive) & 7;
  return primitive_restart ? kPrimitiveClassesWithRestart[index] : kPrimitiveClasses[index];
}

// Converts the free index slots into the number of guest vertices of this primitive that still
// fit. With restart, a quad costs four indices and a marker; without it, two triangles of three.
// With 100 free slots that is 80 vertices against 64.
u32 VertexManagerBase::GetRemainingIndices(Primitive primitive) const
{
  const u32 len = MAXIBUFFERSIZE - m_index_generator.GetIndexLen();
  const bool restart = g_backend_info.bSupportsPrimitiveRestart;
  switch (primitive)
  {
  case Primitive::GX_DRAW_QUADS:
  case Primitive::GX_DRAW_QUADS_2:
    return restart ? len / 5 * 4 : len / 6 * 4;
  case Primitive::GX_DRAW_TRIANGLES:
    return restart ? len / 4 * 3 : len;
  case Primitive::GX_DRAW_TRIANGLE_STRIP:
    // Without restart, n strip vertices become n - 2 separate triangles: nine free slots hold
    // three triangles, made from five vertices.
    return restart ? len - 1 : len / 3 + 2;
  case Primitive::GX_DRAW_TRIANGLE_FAN:
    return restart ? len / 6 * 4 + 1 : len / 3 + 2;
  default:
    break;
  }

  // Lines and points; under expansion each becomes a quad of five or six indices.
  if (!UsesVSExpansion())
    return primitive == Primitive::GX_DRAW_LINE_STRIP ? len / 2 + 1 : len;
  const u32 per_quad = restart ? 5 : 6;
  switch (primitive)
  {
  case Primitive::GX_DRAW_LINES:
    return len / per_quad * 2;
  case Primitive::GX_DRAW_LINE_STRIP:
    // The segments of a strip share end points, so n segments take n + 1 vertices: 20 slots at
    // five per quad give four segments and five vertices.
    return len / per_quad + 1;
  default:
    return len / per_quad;
  }
}

// Returns where the caller may write `count` vertices of `stride` bytes, ending the current batch
// first if they can't join it. A pair of null pointers means there is no room and the run has to
// be dropped.
VertexManagerBase::WritableRegion VertexManagerBase::PrepareForAdditionalData(Primitive primitive,
                                                                              u32 count, u32 stride,
                                                                              bool cull_all)
{
  const PrimitiveType new_class =
      GetPrimitiveClass(primitive, g_backend_info.bSupportsPrimitiveRestart);
  if (new_class != m_current_primitive_type)
  {
    // Flush before changing the type: the pending batch still needs its own class for the shader
    // uids, the rasterization state and the draw.
    Flush();
    m_current_primitive_type = new_class;
    m_rasterization_changed = true;
  }

  // The 64-bit product can't wrap, so a huge run fails the size test instead of appearing small.
  const u64 needed_vertex_bytes = u64{count} * stride + VERTEX_ROOM_SLACK;
  u32 remaining_indices = GetRemainingIndices(primitive);
  u32 remaining_index_generator_indices =
      m_index_generator.GetRemainingIndices(static_cast<u32>(primitive));
  // Two index limits apply: how many more vertices the generator can number, and how many slots
  // the index buffer has left. Either can run out first.
  if (!m_is_flushed && (remaining_index_generator_indices < count || remaining_indices < count ||
                        GetRemainingSize() < needed_vertex_bytes))
  {
    Flush();
  }

  // Assigned only after the flushes above, because `Flush` reads the flag to decide whether the
  // old batch is drawn.
  m_cull_all_batch = cull_all;

  if (m_is_flushed)
  {
    if (cull_all)
      ResetCPUBuffer();
    else
      ResetBuffer(stride);
    // Resetting the buffer restarted the index generator, so the counts taken earlier no longer
    // hold.
    remaining_indices = GetRemainingIndices(primitive);
    remaining_index_generator_indices =
        m_index_generator.GetRemainingIndices(static_cast<u32>(primitive));
    m_is_flushed = false;
  }

  // Only one run too large for an empty batch gets here; it must not be written.
  const bool fits = count <= remaining_index_generator_indices && count <= remaining_indices &&
                    needed_vertex_bytes <= GetRemainingSize();
  ASSERT_MSG(VIDEO, count <= remaining_index_generator_indices,
             "VertexManager: Too few remaining index values ({} > {}). 32-bit indices or "
             "primitive breaking needed.",
             count, remaining_index_generator_indices);
  ASSERT_MSG(VIDEO, count <= remaining_indices,
             "VertexManager: Buffer not large enough for all indices! ({} > {}) Increase "
             "MAXIBUFFERSIZE or we need primitive breaking after all.",
             count, remaining_indices);
  ASSERT_MSG(VIDEO, needed_vertex_bytes <= GetRemainingSize(),
             "VertexManager: Buffer not large enough for all vertices! ({} > {}) Increase "
             "MAXVBUFFERSIZE or we need primitive breaking after all.",
             needed_vertex_bytes, GetRemainingSize());
  // The asserts report which limit was exceeded; this return is what keeps the caller from writing
  // if execution goes on after them.
  if (!fits)
    return {nullptr, nullptr};
  return {m_cur_buffer_pointer, m_end_buffer_pointer};
}

void VertexManagerBase::UploadUtilityUniforms(const void*, u32) {}

void VertexManagerBase::AddIndices(Primitive primitive, u32 num_vertices)
{
  m_index_generator.AddIndices(static_cast<u32>(primitive), num_vertices);
}

// Moves past vertices the caller has already written. `GetRemainingSize` aside,
// `ComputeDepthSlope` relies on this pointer to tell how much the batch holds.
void VertexManagerBase::AddVertices(u32 num_vertices, u32 stride)
{
  m_cur_buffer_pointer += std::size_t{num_vertices} * stride;
}

// Needs `Initialize` to have run, for the console pointer and the cull code. The projection is
// brought up to date first because register writes since the last draw may not have reached the
// constants yet.
bool VertexManagerBase::AreAllVerticesCulled(const VertexLoaderBase& loader, Primitive primitive,
                                             const u8* vertex_data, u32 count)
{
  // Culling must use exactly the projection the GPU will use.
  VertexShaderManager& vertex_shader_manager = m_console->GetVertexShaderManager();
  vertex_shader_manager.UpdateProjectionOnly(m_console->GetXFStateManager());
  return m_cpu_cull.AreAllVerticesCulled(loader, primitive, vertex_data, count,
                                         vertex_shader_manager.constants.cproj[0].data());
}

// Turns a batch that began as fully culled into one that is drawn, and clears the flag so that
// `Flush` treats it so. Nothing is copied from the old buffer, and the pointers may change, so the
// caller must write to the region returned here and not to an earlier one. For a batch that is not
// culled, the current region comes back unchanged.
VertexManagerBase::WritableRegion VertexManagerBase::SwitchToGpuBuffer(u32 stride)
{
  if (m_cull_all_batch)
  {
    m_cull_all_batch = false;
    ResetBuffer(stride);
  }
  return {m_cur_buffer_pointer, m_end_buffer_pointer};
}

// Vertex pointers and index generator are reset together, since the indices number vertices from
// the base pointer.
void VertexManagerBase::ResetCPUBuffer()
{
  m_base_buffer_pointer = m_cpu_vertex_buffer.get();
  m_cur_buffer_pointer = m_base_buffer_pointer;
  m_end_buffer_pointer = m_base_buffer_pointer + MAXVBUFFERSIZE;
  m_index_generator.Start(m_cpu_index_buffer.get());
}

void VertexManagerBase::ResetBuffer(u32)
{
  ResetCPUBuffer();
}

// In this implementation a batch starts at the beginning of its buffers, so both offsets are zero.
void VertexManagerBase::CommitBuffer(u32, u32, u32, u32* out_base_vertex, u32* out_base_index)
{
  *out_base_vertex = 0;
  *out_base_index = 0;
}

void VertexManagerBase::UploadUniforms() {}

void VertexManagerBase::UploadUtilityVertices(const void* vertices, u32 vertex_stride,
                                              u32 num_vertices, const u16* indices, u32 num_indices,
                                              u32* out_base_vertex, u32* out_base_index)
{
  // Utility draws reuse the batch buffers. Resetting them while a batch is pending would lose its
  // vertices and indices.
  ASSERT(m_is_flushed);
  // A zero stride is raised to 1 so that `ResetBuffer` is not handed a zero here.
  ResetBuffer(std::max(vertex_stride, 1u));
  const std::size_t copy_size = std::size_t{vertex_stride} * num_vertices;
  // Either pointer may be null: the copy is then left out, but `CommitBuffer` still gets the
  // counts.
  if (vertices)
  {
    const bool fits = copy_size <= GetRemainingSize();
    ASSERT((m_cur_buffer_pointer + copy_size) <= m_end_buffer_pointer);
    if (fits)
    {
      std::memcpy(m_cur_buffer_pointer, vertices, copy_size);
      m_cur_buffer_pointer += copy_size;
    }
  }
  if (indices)
  {
    const bool fits = num_indices <= MAXIBUFFERSIZE - m_index_generator.GetIndexLen();
    ASSERT(num_indices <= MAXIBUFFERSIZE);
    if (fits)
      m_index_generator.AddExternalIndices(indices, num_indices, num_vertices);
  }
  CommitBuffer(num_vertices, vertex_stride, num_indices, out_base_vertex, out_base_index);
}

// False tells the caller that nothing was uploaded; the offset is left unset.
bool VertexManagerBase::UploadTexelBuffer(const void*, u32, TexelBufferFormat, u32*)
{
  return false;
}

bool VertexManagerBase::UploadTexelBuffer(const void*, u32, TexelBufferFormat, u32*, const void*,
                                          u32, TexelBufferFormat, u32*)
{
  return false;
}

void VertexManagerBase::Flush()
{
  if (m_is_flushed)
    return;
  // Set before any return below, so that a batch dropped for bad state or for having no indices is
  // finished too, and a nested call does nothing.
  m_is_flushed = true;

  // `OnFrameEnd` puts the counter back to 0, so this marks the start of a frame. The counter stays
  // 0 until `OnDrawCounted` runs, which a culled batch does not reach.
  if (m_draw_counter == 0)
    VideoEvents::FrameStartEvent.Trigger();

  const u32 xf_texgens = xfmem[XFMEM_SETNUMTEXGENS] & 0xF;
  const u32 xf_colors = xfmem[XFMEM_SETNUMCHAN] & 3;
  const u32 bp_texgens = GenModeBits(0, 4);
  const u32 bp_colors = GenModeBits(4, 3);
  // XF produces the texture coordinates and colors that BP consumes, so the batch is dropped if
  // the counts differ. Each count can be wrong on its own, hence two reports.
  if (xf_texgens != bp_texgens || xf_colors != bp_colors)
  {
    ERROR_LOG_FMT(VIDEO,
                  "Mismatched configuration between XF and BP stages - {}/{} texgens, {}/{} "
                  "colors. Skipping draw. Please report on the issue tracker.",
                  xf_texgens, bp_texgens, xf_colors, bp_colors);
    if (xf_texgens != bp_texgens)
      ReportGameQuirk(GameQuirk::MismatchedGPUTexgensBetweenXFAndBP);
    if (xf_colors != bp_colors)
      ReportGameQuirk(GameQuirk::MismatchedGPUColorsBetweenXFAndBP);
    return;
  }

  if (!m_console->IsWii())
    UpdateFlushStatistics();

  PixelShaderManager& pixel_shader_manager = m_console->GetPixelShaderManager();
  if (g_active_config.bGraphicMods)
  {
    // Based on emulated ticks at the last present, so the time follows the emulated clock and
    // holds still between presents. Ticks worth 1.5 seconds give 1500.
    const double seconds =
        static_cast<double>(m_last_present_ticks) / m_console->GetTicksPerSecond();
    pixel_shader_manager.constants.time_ms = static_cast<u32>(seconds * 1000);
  }

  const NativeVertexFormat* format = VertexLoaderManager::GetCurrentVertexFormat();
  // Comes before `SetConstants`, so that default attributes changed here are in place when the
  // constants are prepared.
  if (format)
    SetDefaultVertexAttributes(format->GetVertexDeclaration());

  const u32 used_textures = UsedTextureUnits();
  std::array<SamplerState, 8> samplers{};
  // With graphics mods: the names of the draw's textures, each once, and the unit of each.
  std::vector<std::string> texture_names;
  std::vector<u32> texture_units;
  if (g_texture_cache && !m_cull_all_batch)
  {
    for (u32 unit = 0; unit < samplers.size(); ++unit)
    {
      if ((used_textures & (1u << unit)) == 0)
        continue;
      if (const RcTcacheEntry entry = g_texture_cache->Load(unit))
      {
        // Size of the loaded texture relative to the guest's: a 512 wide replacement of a 128 wide
        // texture gives 4.0.
        const float custom_scale =
            static_cast<float>(entry->GetWidth()) / static_cast<float>(entry->guest_width);
        samplers[unit] = g_texture_cache->GetSamplerState(unit, custom_scale, entry->custom_texture,
                                                          entry->arbitrary_mipmaps);
        // A texture bound to two units is listed once, so its mod actions run once per draw. Both
        // vectors grow together, which keeps name and unit at the same position.
        if (g_active_config.bGraphicMods && std::find(texture_names.begin(), texture_names.end(),
                                                      entry->texture_name) == texture_names.end())
        {
          texture_names.push_back(entry->texture_name);
          texture_units.push_back(unit);
        }
      }
    }
  }

  m_console->GetVertexShaderManager().SetConstants(texture_names, m_console->GetXFStateManager());

  // While this bit is clear, each flush stores the depth slope of its last triangle, even for a
  // culled batch. Once it is set, the stored slope is kept and handed to the pixel shader. `dirty`
  // limits that to one upload, and stays set through culled batches until a drawn one takes the
  // slope.
  if (GenModeBits(19, 1) == 0)
  {
    if (format)
      ComputeDepthSlope(*format);
  }
  else if (m_zslope.dirty && !m_cull_all_batch)
  {
    pixel_shader_manager.SetZSlope(m_zslope.dfdx, m_zslope.dfdy, m_zslope.f0);
    m_zslope.dirty = false;
  }

  if (!m_cull_all_batch)
  {
    // The custom pixel shaders and the skip flag of the graphics mods' draw-started actions,
    // which run here for the texture names the texture cache reports.
    CustomShaderList custom_shaders;
    bool skip = false;
    std::optional<CustomPixelShader> custom_shader;
    std::span<const u8> custom_uniforms;
    GraphicsModActionData::DrawStarted draw_started{&texture_units, &skip, &custom_shader,
                                                    &custom_uniforms};
    for (const std::string& name : texture_names)
    {
      for (GraphicsModAction* action : g_graphics_mod_manager.GetDrawStartedActions(name))
      {
        // One action can add one shader. It is moved out and the optional emptied, so that the
        // next action doesn't add it again, while `skip` and the uniforms carry over from action
        // to action.
        action->OnDrawStarted(&draw_started);
        if (custom_shader)
        {
          custom_shaders.shaders.push_back(std::move(*custom_shader));
          custom_shader.reset();
        }
      }
    }

    // Without indices there is nothing to draw; the batch binds no textures and is not counted as
    // a draw.
    if (m_index_generator.GetIndexLen() == 0)
      return;

    if (g_texture_cache)
      g_texture_cache->BindTextures(used_textures, samplers);

    if (!skip)
    {
      RefreshPipelineUids();
      if (m_pipeline_changed)
        ChoosePipeline();
      if (m_current_pipeline)
      {
        const AbstractPipeline* pipeline = m_current_pipeline;
        if (!custom_shaders.shaders.empty())
        {
          // A null result means no custom pipeline is available now, and the draw goes ahead with
          // the ordinary one.
          if (const AbstractPipeline* custom = GetCustomPipeline(custom_shaders))
            pipeline = custom;
        }
        DrawWithPipeline(pipeline, custom_uniforms);
      }
    }

    // Counted even if a mod skipped the draw or no pipeline was ready, so that draw numbers, which
    // the kick schedule is built on, don't depend on that.
    OnDrawCounted();
  }

  const u32 xf_texgens_now = xfmem[XFMEM_SETNUMTEXGENS] & 0xF;
  const u32 bp_texgens_now = GenModeBits(0, 4);
  if (xf_texgens_now != bp_texgens_now)
  {
    ERROR_LOG_FMT(VIDEO,
                  "xf.numtexgens ({}) does not match bp.numtexgens ({}). Error in command "
                  "stream.",
                  xf_texgens_now, bp_texgens_now);
  }
}

// Compares the current state with the stored uids and raises `m_pipeline_changed` only on a real
// difference, which lets `Flush` keep the last pipeline otherwise. The specialized and the uber
// uid are updated together, because `ChoosePipeline` may use either. It has to run before that
// choice.
void VertexManagerBase::RefreshPipelineUids()
{
  NativeVertexFormat* const format = VertexLoaderManager::GetCurrentVertexFormat();
  if (format != m_pipeline_uid.vertex_format)
  {
    m_pipeline_uid.vertex_format = format;
    m_uber_pipeline_uid.vertex_format =
        format ? VertexLoaderManager::GetUberVertexFormat(format->GetVertexDeclaration()) : nullptr;
    m_pipeline_changed = true;
  }

  const VertexShaderUid vs_uid = GetVertexShaderUid();
  if (vs_uid != m_pipeline_uid.vs_uid)
  {
    m_pipeline_uid.vs_uid = vs_uid;
    m_uber_pipeline_uid.vs_uid = UberShader::GetVertexShaderUid();
    m_pipeline_changed = true;
  }

  const PixelShaderUid ps_uid = GetPixelShaderUid();
  if (ps_uid != m_pipeline_uid.ps_uid)
  {
    m_pipeline_uid.ps_uid = ps_uid;
    m_uber_pipeline_uid.ps_uid = UberShader::GetPixelShaderUid();
    m_pipeline_changed = true;
  }

  const GeometryShaderUid gs_uid = GetGeometryShaderUid(m_current_primitive_type);
  if (gs_uid != m_pipeline_uid.gs_uid)
  {
    m_pipeline_uid.gs_uid = gs_uid;
    m_uber_pipeline_uid.gs_uid = gs_uid;
    m_pipeline_changed = true;
  }

  // The flags only say that a state may have changed. The state is generated into a copy and
  // compared, so a register rewritten with the same value costs no pipeline lookup.
  const auto refresh = [this](bool& changed, auto& specialized, auto& uber, auto generate)
  {
    if (!changed)
      return;
    changed = false;
    auto state = specialized;
    generate(state);
    if (state == specialized)
      return;
    specialized = state;
    uber = state;
    m_pipeline_changed = true;
  };
  refresh(m_rasterization_changed, m_pipeline_uid.rasterization_state,
          m_uber_pipeline_uid.rasterization_state,
          [this](RasterizationState& state) { state.Generate(bpmem, m_current_primitive_type); });
  refresh(m_depth_changed, m_pipeline_uid.depth_state, m_uber_pipeline_uid.depth_state,
          [](DepthState& state) { state.Generate(bpmem); });
  refresh(m_blending_changed, m_pipeline_uid.blending_state, m_uber_pipeline_uid.blending_state,
          [](BlendingState& state) { state.Generate(bpmem); });
}

// Mode 1 uses uber pipelines, mode 2 uses them until the specialized one is ready, mode 3 leaves
// the draw out meanwhile, and other values wait for the specialized one. An empty optional means
// not ready, which differs from a ready result that is null: the latter is stored and nothing is
// drawn.
void VertexManagerBase::ChoosePipeline()
{
  m_pipeline_changed = false;
  m_current_pipeline = nullptr;
  switch (g_active_config.iShaderCompilationMode)
  {
  case 1:
    m_current_pipeline = g_shader_cache->GetUberPipelineForUid(m_uber_pipeline_uid);
    break;
  case 2:
  {
    const std::optional<const AbstractPipeline*> pipeline =
        g_shader_cache->GetPipelineForUidAsync(m_pipeline_uid);
    // After falling back, the uber pipeline stays in use until `m_pipeline_changed` is raised
    // again, as that alone triggers a new choice.
    m_current_pipeline =
        pipeline ? *pipeline : g_shader_cache->GetUberPipelineForUid(m_uber_pipeline_uid);
    break;
  }
  case 3:
  {
    const std::optional<const AbstractPipeline*> pipeline =
        g_shader_cache->GetPipelineForUidAsync(m_pipeline_uid);
    if (pipeline)
      m_current_pipeline = *pipeline;
    else
      m_pipeline_changed = true; // skipped until the compiler hands the pipeline back
    break;
  }
  default:
    m_current_pipeline = g_shader_cache->GetPipelineForUid(m_pipeline_uid);
    break;
  }
}

const AbstractPipeline*
VertexManagerBase::GetCustomPipeline(const CustomShaderList& custom_shaders) const
{
  // These are lambdas so that a variant is requested only when the mode below calls for it.
  const auto specialized = [&]() -> std::optional<const AbstractPipeline*>
  {
    const std::optional<AbstractPipelineConfig> config =
        g_shader_cache->BuildPipelineConfig(m_pipeline_uid);
    if (!config)
      return std::nullopt;
    return m_custom_shader_cache->GetPipelineAsync(m_pipeline_uid, custom_shaders, *config);
  };
  const auto uber = [&]() -> std::optional<const AbstractPipeline*>
  {
    const std::optional<AbstractPipelineConfig> config =
        g_shader_cache->BuildUberPipelineConfig(m_uber_pipeline_uid);
    if (!config)
      return std::nullopt;
    return m_custom_shader_cache->GetUberPipelineAsync(m_uber_pipeline_uid, custom_shaders,
                                                       *config);
  };

  std::optional<const AbstractPipeline*> custom;
  switch (g_active_config.iShaderCompilationMode)
  {
  case 1:
    custom = g_backend_info.api_type == APIType::D3D ? specialized() : uber();
    break;
  case 2:
    // Same preference as in `ChoosePipeline`: specialized first, uber until that is ready.
    custom = specialized();
    if (!custom)
      custom = uber();
    break;
  default:
    custom = specialized();
    break;
  }
  return custom.value_or(nullptr);
}

// Order matters: all constants are set before `UploadUniforms`, and `CommitBuffer` must run before
// the draw because it reports where the vertices and indices ended up.
void VertexManagerBase::DrawWithPipeline(const AbstractPipeline* pipeline,
                                         std::span<const u8> custom_uniforms)
{
  m_console->GetGeometryShaderManager().SetConstants(m_current_primitive_type);
  PixelShaderManager& pixel_shader_manager = m_console->GetPixelShaderManager();
  pixel_shader_manager.SetConstants();
  // Uploaded again only when a mod points at other bytes than the last draw's.
  if (!custom_uniforms.empty() &&
      (custom_uniforms.data() != pixel_shader_manager.custom_constants.data() ||
       custom_uniforms.size() != pixel_shader_manager.custom_constants.size()))
  {
    pixel_shader_manager.custom_constants_dirty = true;
  }
  pixel_shader_manager.custom_constants = custom_uniforms;
  UploadUniforms();
  g_gfx->SetPipeline(pipeline);

  const NativeVertexFormat* format = VertexLoaderManager::GetCurrentVertexFormat();
  const u32 stride = format ? static_cast<u32>(format->GetVertexDeclaration().stride) : 0;
  const u32 num_indices = m_index_generator.GetIndexLen();
  u32 base_vertex = 0;
  u32 base_index = 0;
  CommitBuffer(m_index_generator.GetNumVerts(), stride, num_indices, &base_vertex, &base_index);
  // Each source vertex of an expanded line or point is four vertex shader invocations.
  if (g_backend_info.api_type != APIType::D3D && g_active_config.UseVSForLinePointExpand() &&
      (m_current_primitive_type == PrimitiveType::Points ||
       m_current_primitive_type == PrimitiveType::Lines))
  {
    // The base has to be scaled by the same factor: source vertex 5 becomes invocation 20.
    base_vertex <<= 2;
  }

  // Kept in a local so that enabling and disabling the query stay paired around this one draw.
  const bool emulate_queries = PerfQueryBase::ShouldEmulate();
  const PerfQueryGroup group = ((bpmem[BPMEM_ZCOMPARE] >> 6) & 1) != 0
                                   ? PerfQueryGroup::ZCompZCompLoc
                                   : PerfQueryGroup::ZComp;
  if (emulate_queries)
    g_perf_query->EnableQuery(group);
  DrawCurrentBatch(base_index, num_indices, base_vertex);
  ++g_stats.this_frame.num_draw_calls;
  if (emulate_queries)
    g_perf_query->DisableQuery(group);
}

void VertexManagerBase::DrawCurrentBatch(u32 base_index, u32 num_indices, u32 base_vertex)
{
  if (g_bounding_box && g_bounding_box->IsEnabled() && g_active_config.bBBoxEnable &&
      g_backend_info.bSupportsBBox)
  {
    // Bounding box values still pending go out before the draw that may extend them.
    g_bounding_box->Flush();
  }
  g_gfx->DrawIndexed(base_index, num_indices, base_vertex);
}

void VertexManagerBase::UpdateFlushStatistics()
{
  const bool orthographic = (xfmem[XFMEM_SETPROJECTIONTYPE] & 1) != 0;
  FlushCounts& counts =
      orthographic ? m_flush_statistics.orthographic : m_flush_statistics.perspective;
  const Viewport viewport = GetXFViewport();
  const float projection_ratio =
      XFFloat(XFMEM_SETPROJECTION + 2) / XFFloat(XFMEM_SETPROJECTION + 0);
  // Projection aspect relative to viewport aspect. Scales of 0.75 in x and 1.0 in y give 1.333,
  // and a viewport of 320 by -240 gives -1.333, so the result is 1.0. The absolute value removes
  // the sign of the negative height.
  const float ratio = std::abs(projection_ratio / (viewport.wd / viewport.ht));
  counts.average_ratio.Push(ratio);

  const float slop = g_active_config.widescreen_heuristic_aspect_ratio_slop;
  const u64 indices = m_index_generator.GetIndexLen();
  // Widescreen is tested first and wins if the two ranges overlap; a NaN ratio fails both tests
  // and counts as other. The vertex counts add up indices, so one quad adds five or six, not four.
  if (std::abs(ratio - g_active_config.widescreen_heuristic_widescreen_ratio) < slop)
  {
    ++counts.anamorphic_flush_count;
    counts.anamorphic_vertex_count += indices;
  }
  else if (std::abs(ratio - g_active_config.widescreen_heuristic_standard_ratio) < slop)
  {
    ++counts.normal_flush_count;
    counts.normal_vertex_count += indices;
  }
  else
  {
    ++counts.other_flush_count;
    counts.other_vertex_count += indices;
  }
}

void VertexManagerBase::OnDrawCounted()
{
  ++m_draw_counter;
  // Carries out a kick that `OnEFBCopyToRAM` put off, once enough draws have followed it to be
  // worth submitting.
  if (m_pending_efb_copy_kick && m_draw_counter - m_last_kick_draw_counter >
                                     MINIMUM_DRAW_CALLS_PER_COMMAND_BUFFER_FOR_READBACK)
  {
    KickCommandBuffer();
    m_pending_efb_copy_kick = false;
    m_last_kick_draw_counter = m_draw_counter;
  }
  // The binary search needs an ascending list, which is the order in which `OnFrameEnd` adds the
  // draws.
  if (!m_scheduled_kicks.empty() && m_allow_background_kicks &&
      std::binary_search(m_scheduled_kicks.begin(), m_scheduled_kicks.end(), m_draw_counter))
  {
    KickCommandBuffer();
    m_pending_efb_copy_kick = false;
    m_last_kick_draw_counter = m_draw_counter;
  }
  // The draw may have changed pixels, so values cached for CPU peeks can no longer be relied on.
  if (g_framebuffer_manager)
    g_framebuffer_manager->FlagPeekCacheAsOutOfDate();
}

void VertexManagerBase::KickCommandBuffer()
{
  g_gfx->Flush();
}

void VertexManagerBase::SetDefaultVertexAttributes(const VertexDeclaration& decl)
{
  VertexShaderConstants& constants = m_console->GetVertexShaderManager().constants;
  bool& dirty = m_console->GetVertexShaderManager().dirty;
  // The shaders read these in place of attributes the format lacks; unordered (NaN) components
  // count as changed.
  const auto store = [&dirty](std::array<float, 4>& cache, float4& constant)
  {
    // The caches carry three meaningful components. Clearing the fourth first keeps leftovers
    // there from counting as a change.
    cache[3] = 0.0f;
    bool same = true;
    for (std::size_t i = 0; i < 4; ++i)
      same = same && cache[i] == constant[i];
    if (same)
      return;
    constant = cache;
    dirty = true;
  };
  // A format with this attribute needs none of the defaults. One with just a normal gets tangent
  // and binormal, and one without a normal gets all three.
  if (decl.normals[1].enable)
    return;
  store(VertexLoaderManager::tangent_cache, constants.ctangent);
  store(VertexLoaderManager::binormal_cache, constants.cbinormal);
  if (!decl.normals[0].enable)
    store(VertexLoaderManager::normal_cache, constants.cnormal);
}

void VertexManagerBase::InvalidateConstants()
{
  m_console->GetVertexShaderManager().dirty = true;
  m_console->GetGeometryShaderManager().dirty = true;
  m_console->GetPixelShaderManager().dirty = true;
}

// Notes the draw count at which the CPU touched the EFB. Repeated accesses between two draws give
// one entry, and the list ascends because the counter only grows within a frame; `OnFrameEnd`
// depends on both.
void VertexManagerBase::OnCPUEFBAccess()
{
  if (m_cpu_efb_access_draws.empty() || m_cpu_efb_access_draws.back() != m_draw_counter)
    m_cpu_efb_access_draws.push_back(m_draw_counter);
}

void VertexManagerBase::OnEFBCopyToRAM()
{
  // A copy that isn't deferred is recorded like a CPU access, so later kicks are planned around
  // it.
  if (!g_active_config.bDeferEFBCopies)
  {
    OnCPUEFBAccess();
    return;
  }
  const u32 previous = m_last_kick_draw_counter;
  // Moved even when the kick is put off, so that `OnDrawCounted` measures its distance from this
  // copy.
  m_last_kick_draw_counter = m_draw_counter;
  if (m_draw_counter - previous >= MINIMUM_DRAW_CALLS_PER_COMMAND_BUFFER_FOR_READBACK)
  {
    m_pending_efb_copy_kick = false;
    KickCommandBuffer();
  }
  else
  {
    m_pending_efb_copy_kick = true;
  }
}

// Plans the kicks of the next frame from the EFB accesses of the one just ended, which helps as
// far as successive frames draw alike.
void VertexManagerBase::OnFrameEnd()
{
  m_draw_counter = 0;
  m_scheduled_kicks.clear();
  if (m_cpu_efb_access_draws.empty())
    return;

  // Spread kicks between the EFB accesses so that the GPU has the work before the CPU waits.
  const int interval = g_active_config.iCommandBufferExecuteInterval;
  if (interval > 0)
  {
    const u32 step = static_cast<u32>(interval);
    u32 last = 0;
    for (const u32 draw : m_cpu_efb_access_draws)
    {
      const u32 n = draw - last;
      // `last` stays where it is, so accesses close together are merged into one longer gap
      // instead of causing tiny submissions.
      if (n < MINIMUM_DRAW_CALLS_PER_COMMAND_BUFFER_FOR_READBACK)
        continue;
      if (n <= step)
      {
        // A gap within the interval gets one kick halfway: draws 100 to 140 give 120, if 40
        // reaches the minimum.
        m_scheduled_kicks.push_back(last + n / 2);
      }
      else
      {
        // Longer gaps get a kick at each full interval before the access: from 0 to 250 with a
        // step of 100, at draws 100 and 200.
        for (u32 k = step; k < n; k += step)
          m_scheduled_kicks.push_back(last + k);
      }
      last = draw;
    }
  }

  m_cpu_efb_access_draws.clear();
  // The current pipeline is dropped here with the shader cache.
  m_pipeline_changed = true;
}

// Reading also resets, so a caller gets the flushes since the previous call, and a second reader
// would miss them.
VertexManagerBase::FlushStatistics VertexManagerBase::TakeFlushStatistics()
{
  const FlushStatistics statistics = m_flush_statistics;
  m_flush_statistics = {};
  return statistics;
}

void VertexManagerBase::ComputeDepthSlope(const NativeVertexFormat& format)
{
  if (m_current_primitive_type != PrimitiveType::Triangles &&
      m_current_primitive_type != PrimitiveType::TriangleStrip)
  {
    return;
  }
  const VertexDeclaration& decl = format.GetVertexDeclaration();
  // With fewer than three vertices in the batch, the position cache would still hold rows of an
  // earlier one. At a stride of 24, at least 72 bytes are needed.
  if (m_cur_buffer_pointer - m_base_buffer_pointer < 3 * static_cast<std::ptrdiff_t>(decl.stride))
    return;

  const Viewport viewport = GetXFViewport();
  const u32 scissor_offset = bpmem[BPMEM_SCISSOROFFSET];
  // The register stores half the offset: 171 stands for 342, so a viewport origin of 662 becomes
  // 320.
  const float offset_x = viewport.xOrig - 2.0f * static_cast<float>(scissor_offset & 0x1FF);
  const float offset_y = viewport.yOrig - 2.0f * static_cast<float>((scissor_offset >> 10) & 0x1FF);

  const VertexShaderManager& vertex_shader_manager = m_console->GetVertexShaderManager();
  std::array<std::array<float, 3>, 3> points;
  // Oldest first: row 2 of the caches is the vertex with two after it.
  for (std::size_t i = 0; i < 3; ++i)
  {
    const std::size_t row = 2 - i;
    std::array<float, 3> position = {VertexLoaderManager::position_cache[row][0],
                                     VertexLoaderManager::position_cache[row][1],
                                     VertexLoaderManager::position_cache[row][2]};
    // Uses the matrix each vertex was sent with, or else the one shared by the whole draw.
    const u32 matrix_index = decl.posmtx.enable
                                 ? VertexLoaderManager::position_matrix_index_cache[row]
                                 : g_main_cp_state.matrix_index_a & 0x3F;
    // Two-element positions leave the third cache column untouched, so it may hold an old z.
    if (decl.position.components == 2)
      position[2] = 0.0f;
    std::array<float, 4> clip;
    vertex_shader_manager.TransformToClipSpace(position.data(), clip.data(), matrix_index);
    // Perspective divide, then viewport transform, giving x and y in pixels and z in depth units;
    // a z/w of 0 lands on `farZ`.
    points[i] = {clip[0] / clip[3] * viewport.wd + offset_x,
                 clip[1] / clip[3] * viewport.ht + offset_y,
                 clip[2] / clip[3] * viewport.zRange + viewport.farZ};
  }
  SetDepthSlope(points);
}

// Fits the plane z = f0 + x * dfdx + y * dfdy through three screen points. For (0, 0, 5), (1, 0,
// 7) and (0, 1, 8), a is -2, b is -3 and c is 1, so dfdx is 2, dfdy is 3 and f0 is 5.
void VertexManagerBase::SetDepthSlope(const std::array<std::array<float, 3>, 3>& points)
{
  const auto& [x0, y0, z0] = points[0];
  const auto& [x1, y1, z1] = points[1];
  const auto& [x2, y2, z2] = points[2];
  const float dx31 = x2 - x0;
  const float dx12 = x0 - x1;
  const float dy12 = y0 - y1;
  const float dy31 = y2 - y0;
  const float DF31 = z2 - z0;
  const float DF21 = z1 - z0;
  const float a = DF31 * -dy12 - DF21 * dy31;
  const float b = dx31 * DF21 + dx12 * DF31;
  const float c = -dx12 * dy31 - dx31 * -dy12;
  // `c` is twice the signed area. Points on one line define no plane, so the previous slope is
  // kept.
  if (c == 0.0f)
    return;
  m_zslope.dfdx = -a / c;
  m_zslope.dfdy = -b / c;
  m_zslope.f0 = z0 - (x0 * m_zslope.dfdx + y0 * m_zslope.dfdy);
  m_zslope.dirty = true;
}

void VertexManagerBase::DoState(PointerWrap& p)
{
  // When loading, the pending batch is finished before the values below are overwritten.
  if (p.IsReadMode())
    Flush();
  // Saving and loading walk this same sequence, so changing its order or types breaks existing
  // save states.
  p.Do(m_zslope);
  p.Do(VertexLoaderManager::normal_cache);
  p.Do(VertexLoaderManager::tangent_cache);
  p.Do(VertexLoaderManager::binormal_cache);
}
