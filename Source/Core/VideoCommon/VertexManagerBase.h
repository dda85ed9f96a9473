#pragma once

#include <memory>

#include "Common/CommonTypes.h"

// Batches vertices and draws them through the backend. The batching and drawing join with the
// vertex loaders; this base keeps what the register writes drive: the flush of the pending
// batch before a state change, and the render-state records marked for rebuilding.
class VertexManagerBase
{
public:
  virtual ~VertexManagerBase() = default;

  // Draws the pending batch with the current state.
  virtual void Flush() { ++m_flush_count; }
  // The uniform block of a utility draw; a backend with shaders uploads it.
  virtual void UploadUtilityUniforms(const void* /*uniforms*/, u32 /*uniforms_size*/) {}

  void InvalidateRasterizationState() { m_rasterization_changed = true; }
  void InvalidateDepthState() { m_depth_changed = true; }
  void InvalidateBlendingState() { m_blending_changed = true; }

  bool m_rasterization_changed = true;
  bool m_depth_changed = true;
  bool m_blending_changed = true;
  u64 m_flush_count = 0;
};

extern std::unique_ptr<VertexManagerBase> g_vertex_manager;
