#pragma once

#include <array>

#include "Common/CommonTypes.h"
#include "VideoBackends/Software/VertexRecords.h"

namespace Software
{
// Assembles the transformed vertices of one batch into triangles, lines or points and hands
// each to the clipper. Three slots are enough: the pointers rotate so that strips and fans
// keep their shared vertices in place.
class SetupUnit
{
public:
  // An OpcodeDecoder::Primitive value.
  void Init(u32 primitive);
  // The slot the next vertex is written into, cleared to zero.
  TransformedVertex* NextVertex();
  // Consumes the vertex just written into the slot NextVertex returned.
  void PushVertex();

private:
  void PushQuad();
  void PushTriangle();
  void PushTriangleStrip();
  void PushTriangleFan();
  void PushLine();
  void PushLineStrip();
  void PushPoint();

  u32 m_prim_type = 0;
  u32 m_vertex_counter = 0;
  std::array<TransformedVertex, 3> m_vertices{};
  std::array<TransformedVertex*, 3> m_vert_pointer{};
  TransformedVertex* m_vert_write_pointer = nullptr;
};
} // namespace Software
