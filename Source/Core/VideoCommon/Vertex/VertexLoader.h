#pragma once

#include <array>
#include <cstddef>

#include "Common/CommonTypes.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/VertexLoaderBase.h"

class VertexLoader;
// One compiled step of the per-vertex reader list.
using TPipelineFunction = void (*)(VertexLoader* loader);

// The portable loader: the descriptor and attribute-table entry compiled into a short list of
// component readers, called in order for every vertex.
class VertexLoader final : public VertexLoaderBase
{
public:
  VertexLoader(const VtxDesc& vtx_desc, const VAT& vtx_attr);

  int RunVertices(const u8* src, u8* dst, int count) override;

  // The most stages a descriptor can compile to: position matrix index 1, texture matrix reads
  // 8, position 1, normal 1, colours 2, two per texture coordinate 16, skip 1.
  static constexpr std::size_t kMaxStages = 30;

  float m_position_scale = 1.0f;
  std::array<float, 8> m_texcoord_scales{};

  int m_texcoord_index = 0;
  int m_color_index = 0;
  std::array<u8, 8> m_texmtx_indices{};
  int m_texmtx_write = 0;
  int m_texmtx_read = 0;
  bool m_skip_vertex = false;
  int m_skipped_vertices = 0;
  int m_vertices_left = 0;

private:
  void CompileVertexTranslator();
  void WriteCall(TPipelineFunction stage);

  std::array<TPipelineFunction, kMaxStages> m_stages{};
  std::size_t m_stage_count = 0;
};
