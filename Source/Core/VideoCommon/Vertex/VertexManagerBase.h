#pragma once

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/HookableEvent.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Shaders/GXPipelineTypes.h"
#include "VideoCommon/Vertex/CPUCull.h"
#include "VideoCommon/Vertex/IndexGenerator.h"

class AbstractPipeline;
class CustomShaderCache;
struct CustomShaderList;
class NativeVertexFormat;
class PointerWrap;
class VertexLoaderBase;
struct VertexDeclaration;
enum class TexelBufferFormat : u32;
namespace OpcodeDecoder
{
enum class Primitive : u8;
}
namespace VideoCommon
{
class ConsoleServices;
}

// Batches the vertices of GX primitive runs and draws each batch through the backend. The
// vertex loaders write host vertices straight into the buffer PrepareForAdditionalData hands
// out; the index generator appends the indices. A batch holds one host primitive class and
// stays open until a state change, a lack of room or a class change flushes it. Every backend
// derives its own manager and supplies the buffers; all of it runs on the GPU thread.
class VertexManagerBase
{
public:
  // The CPU-side vertex buffer of one batch, in bytes.
  static constexpr u32 MAXVBUFFERSIZE = 0x1000000;
  // Indices of one batch; all room arithmetic uses this, whichever buffer the backend supplies.
  static constexpr u32 MAXIBUFFERSIZE = 0x40000;
  // A run needs this many bytes of vertex room beyond its vertices (the loaders' slack).
  static constexpr u32 VERTEX_ROOM_SLACK = 4;
  // Fewer draws than this between two command-buffer kicks are not worth a kick.
  static constexpr u32 MINIMUM_DRAW_CALLS_PER_COMMAND_BUFFER_FOR_READBACK = 10;

  // Where the next vertices may be written: [current, end).
  struct WritableRegion
  {
    u8* current;
    u8* end;
  };

  // Draws by projection for the widescreen heuristic.
  struct FlushCounts
  {
    u64 normal_flush_count = 0;
    u64 anamorphic_flush_count = 0;
    u64 other_flush_count = 0;
    u64 normal_vertex_count = 0;
    u64 anamorphic_vertex_count = 0;
    u64 other_vertex_count = 0;
    struct RunningMean
    {
      u64 count = 0;
      float mean = 0.0f;
      void Push(float value)
      {
        ++count;
        mean += (value - mean) / static_cast<float>(count);
      }
    } average_ratio;
  };
  struct FlushStatistics
  {
    FlushCounts perspective;
    FlushCounts orthographic;
  };

  // The depth plane of the last triangle drawn while z-freeze was off.
  struct ZSlope
  {
    float dfdx = 0.0f;
    float dfdy = 0.0f;
    float f0 = 0.0f;
    bool dirty = false;
    // Savestates hold the record's 16 bytes; the padding is named so that it is always zero.
    u8 padding[3]{};
  };

  VertexManagerBase();
  virtual ~VertexManagerBase();
  VertexManagerBase(const VertexManagerBase&) = delete;
  VertexManagerBase& operator=(const VertexManagerBase&) = delete;

  // Hooks the frame events and prepares the index generator. Backends call this first, then
  // create their GPU buffers. The console must outlive the manager.
  virtual bool Initialize(VideoCommon::ConsoleServices& console);

  // Room for count vertices of stride bytes of the primitive, flushing first when the batch
  // cannot take them. cull_all: the run may be discarded on the CPU, so it goes to CPU memory.
  virtual WritableRegion PrepareForAdditionalData(OpcodeDecoder::Primitive primitive, u32 count,
                                                  u32 stride, bool cull_all);

  // Constants of utility drawing; the base has no uniform buffer.
  virtual void UploadUtilityUniforms(const void* data, u32 data_size);
  // Texel data for the conversion shaders, alone or with its palette; false when the backend
  // has no texel buffer (the base has none).
  virtual bool UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format,
                                 u32* out_offset);
  virtual bool UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format,
                                 u32* out_offset, const void* palette_data, u32 palette_size,
                                 TexelBufferFormat palette_format, u32* out_palette_offset);

  void AddIndices(OpcodeDecoder::Primitive primitive, u32 num_vertices);
  void AddVertices(u32 num_vertices, u32 stride);
  // True when CPU culling finds that no triangle of the loaded run would be drawn.
  bool AreAllVerticesCulled(const VertexLoaderBase& loader, OpcodeDecoder::Primitive primitive,
                            const u8* vertex_data, u32 count);
  // A run loaded into the CPU buffers for culling turned out visible: opens the batch in the
  // backend's buffers when the batch was a culled one and returns where the run goes now.
  WritableRegion SwitchToGpuBuffer(u32 stride);

  // Draws the open batch with the current state.
  void Flush();

  // Vertices and indices of framebuffer and texture-conversion drawing, in a batch of their own.
  void UploadUtilityVertices(const void* vertices, u32 vertex_stride, u32 num_vertices,
                             const u16* indices, u32 num_indices, u32* out_base_vertex,
                             u32* out_base_index);

  // Indices of the primitive that the batch can still take (index capacity and 16-bit range).
  u32 GetRemainingIndices(OpcodeDecoder::Primitive primitive) const;
  u32 GetRemainingSize() const
  {
    return static_cast<u32>(m_end_buffer_pointer - m_cur_buffer_pointer);
  }
  PrimitiveType GetCurrentPrimitiveType() const { return m_current_primitive_type; }
  bool IsFlushed() const { return m_is_flushed; }
  bool IsCullAllBatch() const { return m_cull_all_batch; }

  // The CPU peeked or poked the EFB at the current draw.
  void OnCPUEFBAccess();
  void OnEFBCopyToRAM();
  FlushStatistics TakeFlushStatistics();

  // The constant records must be uploaded again (another user took over their bindings).
  void InvalidateConstants();
  // Re-reads the settings the index patterns depend on.
  void RefreshIndexGenerator() { m_index_generator.Init(); }

  void InvalidateRasterizationState() { m_rasterization_changed = true; }
  void InvalidateDepthState() { m_depth_changed = true; }
  void InvalidateBlendingState() { m_blending_changed = true; }
  // Settings changes that reload the shaders drop the current pipeline.
  void InvalidatePipeline()
  {
    m_current_pipeline = nullptr;
    m_pipeline_changed = true;
  }
  // The host configuration changed: the custom shaders are compiled again on demand.
  void NotifyCustomShaderCache(const ShaderHostConfig& host_config);

  const GXPipelineUid& GetPipelineUid() const { return m_pipeline_uid; }
  const GXUberPipelineUid& GetUberPipelineUid() const { return m_uber_pipeline_uid; }
  const AbstractPipeline* GetCurrentPipeline() const { return m_current_pipeline; }

  void ComputeDepthSlope(const NativeVertexFormat& format);
  const ZSlope& GetZSlope() const { return m_zslope; }

  void DoState(PointerWrap& p);

  // The host class of each GX primitive, without and with primitive restart.
  static PrimitiveType GetPrimitiveClass(OpcodeDecoder::Primitive primitive,
                                         bool primitive_restart);

  bool m_rasterization_changed = true;
  bool m_depth_changed = true;
  bool m_blending_changed = true;

protected:
  // Opens a batch in the backend's buffers: sets the three buffer pointers and starts the index
  // generator. The base uses the CPU buffers.
  virtual void ResetBuffer(u32 vertex_stride);
  // Makes the batch visible to the GPU; reports where its vertices and indices begin.
  virtual void CommitBuffer(u32 num_vertices, u32 vertex_stride, u32 num_indices,
                            u32* out_base_vertex, u32* out_base_index);
  // Uploads the constant records that changed; the base has no uniform buffers.
  virtual void UploadUniforms();
  // Draws the committed batch with the bound pipeline.
  virtual void DrawCurrentBatch(u32 base_index, u32 num_indices, u32 base_vertex);

  void OnFrameEnd();
  // The depth plane through three screen-space points (x, y, z), oldest first; a degenerate
  // triangle leaves the previous plane in force.
  void SetDepthSlope(const std::array<std::array<float, 3>, 3>& points);
  // Opens the batch in the CPU buffers.
  void ResetCPUBuffer();
  // Submits the GPU work recorded so far.
  void KickCommandBuffer();
  // The console Initialize was given; backends read the shader managers' constants through it.
  VideoCommon::ConsoleServices& GetConsole() const { return *m_console; }

  u8* m_cur_buffer_pointer = nullptr;
  u8* m_base_buffer_pointer = nullptr;
  u8* m_end_buffer_pointer = nullptr;

  struct AlignedFree
  {
    void operator()(void* pointer) const;
  };
  std::unique_ptr<u8[], AlignedFree> m_cpu_vertex_buffer;
  std::unique_ptr<u16[], AlignedFree> m_cpu_index_buffer;

  ZSlope m_zslope;

  GXPipelineUid m_pipeline_uid;
  GXUberPipelineUid m_uber_pipeline_uid;
  const AbstractPipeline* m_current_pipeline = nullptr;

  PrimitiveType m_current_primitive_type = PrimitiveType::Points;
  bool m_pipeline_changed = true;
  bool m_cull_all_batch = false;

  IndexGenerator m_index_generator;
  CPUCull m_cpu_cull;

  FlushStatistics m_flush_statistics;

  u32 m_draw_counter = 0;
  u32 m_last_kick_draw_counter = 0;
  bool m_pending_efb_copy_kick = false;
  bool m_is_flushed = true;
  // Draw counters of this frame's CPU EFB accesses, rising, without repeats.
  std::vector<u32> m_cpu_efb_access_draws;
  // Draw counters, rising, at which this frame submits the command buffer early.
  std::vector<u32> m_scheduled_kicks;
  bool m_allow_background_kicks = true;

  std::unique_ptr<CustomShaderCache> m_custom_shader_cache;

  u64 m_last_present_ticks = 0;

private:
  void UpdateFlushStatistics();
  // Stand-ins for the normal, tangent and binormal the format lacks.
  void SetDefaultVertexAttributes(const VertexDeclaration& decl);
  // Per-draw bookkeeping, also of draws skipped for want of a pipeline: the kicks.
  void OnDrawCounted();
  // Brings both pipeline identities up to the current state; sets m_pipeline_changed when
  // either changed.
  void RefreshPipelineUids();
  // The pipeline of the compilation mode for the current identities; null to skip the draw.
  void ChoosePipeline();
  // A graphics mod's custom pixel shaders in place of the chosen pipeline's, once compiled.
  const AbstractPipeline* GetCustomPipeline(const CustomShaderList& custom_shaders) const;
  void DrawWithPipeline(const AbstractPipeline* pipeline, std::span<const u8> custom_uniforms);

  VideoCommon::ConsoleServices* m_console = nullptr;
  Common::EventHook m_frame_end_hook;
  Common::EventHook m_after_present_hook;
};

extern std::unique_ptr<VertexManagerBase> g_vertex_manager;
