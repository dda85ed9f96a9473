#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/GL/GLUtil.h"
#include "VideoCommon/Backend/AbstractPipeline.h"
#include "VideoCommon/Backend/RenderState.h"

namespace OGL
{
class GLVertexFormat;
struct PipelineProgram;

// A linked program with the vertex format and the fixed-function state words that the Gfx
// applies with it.
class OGLPipeline final : public AbstractPipeline
{
public:
  OGLPipeline(const AbstractPipelineConfig& config, const GLVertexFormat* vertex_format,
              const RasterizationState& rasterization_state, const DepthState& depth_state,
              const BlendingState& blending_state, PipelineProgram* program, GLenum gl_primitive);
  ~OGLPipeline() override;

  // None when the program cannot be linked or the cache data is not a valid binary.
  static std::unique_ptr<OGLPipeline> Create(const AbstractPipelineConfig& config,
                                             const void* cache_data, std::size_t cache_data_size);

  // The GL program binary: its 32-bit format, then its bytes. Empty when there is none to give,
  // also when it was given once already.
  std::vector<u8> GetCacheData() const override;

  const AbstractPipelineConfig& GetConfig() const { return m_config; }
  const PipelineProgram* GetProgram() const { return m_shared_program; }
  const GLVertexFormat* GetVertexFormat() const { return m_vertex_layout; }
  const RasterizationState& GetRasterizationState() const { return m_raster_word; }
  const DepthState& GetDepthState() const { return m_depth_word; }
  const BlendingState& GetBlendingState() const { return m_blend_word; }
  GLenum GetGLPrimitive() const { return m_primitive_mode; }

  static GLenum GetGLPrimitiveForState(const RasterizationState& state);

private:
  const AbstractPipelineConfig m_config;
  const GLVertexFormat* const m_vertex_layout;
  const RasterizationState m_raster_word;
  const DepthState m_depth_word;
  const BlendingState m_blend_word;
  PipelineProgram* const m_shared_program;
  const GLenum m_primitive_mode;
};
} // namespace OGL
