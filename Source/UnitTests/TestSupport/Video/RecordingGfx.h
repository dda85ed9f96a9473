#pragma once

// A device that draws nothing and remembers what it was asked, in order, for tests of the code
// that drives it. It is the null device otherwise, so, like it, it makes the edited video settings
// active when it is created and when it is destroyed.

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/NullGfx.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"

class RecordingGfx : public Null::NullGfx
{
public:
  struct IndexedDraw
  {
    u32 base_index;
    u32 num_indices;
    u32 base_vertex;
    // The pipeline bound when the draw was issued.
    const AbstractPipeline* pipeline;
    bool operator==(const IndexedDraw&) const = default;
  };
  struct PlainDraw
  {
    u32 base_vertex;
    u32 num_vertices;
    bool operator==(const PlainDraw&) const = default;
  };

  // Every call in the order it came, by kind.
  enum class Call
  {
    SetPipeline,
    SetScissorRect,
    SetViewport,
    SetFramebuffer,
    SetTexture,
    SetSamplerState,
    BeginUtilityDrawing,
    EndUtilityDrawing,
    Draw,
    DrawIndexed,
    Flush,
    CreateNativeVertexFormat,
    CreatePipeline,
  };

  void SetPipeline(const AbstractPipeline* pipeline) override;
  void SetScissorRect(const Rectangle& rect) override;
  void SetTexture(u32 index, const AbstractTexture* texture) override;
  void SetSamplerState(u32 index, const SamplerState& state) override;
  void SetViewport(float x, float y, float width, float height, float near_depth,
                   float far_depth) override;
  void BeginUtilityDrawing() override;
  void EndUtilityDrawing() override;
  void SetFramebuffer(AbstractFramebuffer* framebuffer) override;
  void SetAndDiscardFramebuffer(AbstractFramebuffer* framebuffer) override;
  void SetAndClearFramebuffer(AbstractFramebuffer* framebuffer, const ClearColor& color_value,
                              float depth_value) override;
  void Draw(u32 base_vertex, u32 num_vertices) override;
  void DrawIndexed(u32 base_index, u32 num_indices, u32 base_vertex) override;
  void Flush() override;

  std::unique_ptr<NativeVertexFormat>
  CreateNativeVertexFormat(const VertexDeclaration& vtx_decl) override;
  std::unique_ptr<AbstractPipeline> CreatePipeline(const AbstractPipelineConfig& config,
                                                   const void* cache_data,
                                                   std::size_t cache_data_length) override;

  // Forgets everything recorded so far.
  void Clear();
  std::size_t Count(Call call) const;

  // Guards the records below: pipelines are created on the shader compiler's workers while the
  // video thread draws.
  // Recursive: a recorded call may reach another through the base device.
  std::recursive_mutex record_mutex;
  std::vector<Call> calls;
  std::vector<const AbstractPipeline*> pipelines_set;
  std::vector<IndexedDraw> indexed_draws;
  std::vector<PlainDraw> draws;
  std::vector<VertexDeclaration> vertex_formats_created;
  std::vector<AbstractPipelineConfig> pipelines_created;
  std::vector<AbstractFramebuffer*> framebuffers_set;
  std::vector<Rectangle> scissors_set;
  std::vector<Viewport> viewports_set;
  std::vector<std::pair<u32, const AbstractTexture*>> textures_set;
  std::vector<std::pair<u32, SamplerState>> samplers_set;
  const AbstractPipeline* current_pipeline = nullptr;
};
