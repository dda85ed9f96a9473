#pragma once

#include <array>

#include "Common/CommonTypes.h"

// Turns each run of freshly loaded vertices into 16-bit indices in the vertex manager's current
// index buffer, so that a batch of mixed GX primitives of one class becomes one indexed host
// draw. With primitive restart, triangle-class primitives become strips separated by
// kRestartIndex; without, triangle lists. Under vertex-shader expansion every line and point
// vertex becomes four shader invocations whose ids are the vertex index shifted left by 2 plus
// the corner number.
class IndexGenerator
{
public:
  static constexpr u16 kRestartIndex = 0xFFFF;
  static constexpr u32 kMaxIndex = 0xFFFF;
  // Shifted left by 2, larger line and point indices would not fit 16 bits.
  static constexpr u32 kMaxExpandedIndex = 0x3FFF;

  // Picks the patterns from the backend's capabilities and the pending settings.
  void Init();
  // Opens a batch writing at index_ptr; the caller guarantees the room.
  void Start(u16* index_ptr);

  // Indices for num_vertices new vertices of the GX primitive (OpcodeDecoder::Primitive).
  void AddIndices(u32 primitive, u32 num_vertices);
  // Copies indices unchanged (utility draws) and counts num_vertices new vertices.
  void AddExternalIndices(const u16* indices, u32 num_indices, u32 num_vertices);

  // How many more vertices of the primitive the 16-bit indices can address.
  u32 GetRemainingIndices(u32 primitive) const;

  u32 GetIndexLen() const { return static_cast<u32>(m_index_buffer_current - m_base_index_ptr); }
  u32 GetNumVerts() const { return m_base_index; }
  // Lines and points become quads of four vertices each, expanded by the vertex shader.
  bool UsesVSExpansion() const { return m_vs_expand; }

private:
  // (output, new vertices n, first new vertex index v) -> output after the last index.
  using PrimitiveFunction = u16* (*)(u16* out, u32 n, u32 v);

  u16* m_index_buffer_current = nullptr;
  u16* m_base_index_ptr = nullptr;
  u32 m_base_index = 0;
  std::array<PrimitiveFunction, 8> m_primitive_table{};
  bool m_vs_expand = false;
};
