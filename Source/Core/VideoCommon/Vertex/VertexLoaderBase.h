#pragma once

#include <memory>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"

// Turns guest vertices, as one vertex descriptor and one attribute-table entry lay them out,
// into host vertices of one fixed layout. The vertex loader manager owns every loader and is the
// only caller of the factory.
class VertexLoaderBase
{
public:
  // Bytes of one guest vertex of that descriptor and attribute-table entry.
  static u32 GetVertexSize(const VtxDesc& vtx_desc, const VAT& vtx_attr);
  // The host component mask (VB_HAS_*) of that descriptor and entry.
  static u32 GetNativeComponents(const VtxDesc& vtx_desc, const VAT& vtx_attr);
  // One guest array that a run of vertices reads through its indices: the array (ARRAY_POSITION
  // to ARRAY_TEXCOORD0 + 7), the highest index read and the bytes read at each index.
  struct IndexedArrayRead
  {
    u32 array;
    u32 highest_index;
    u32 element_bytes;
  };
  // The arrays that count guest vertices at data, laid out by that descriptor and entry, read.
  // A vertex whose indexed position is the skip index reads nothing that matters: it is left out.
  static std::vector<IndexedArrayRead>
  GetIndexedArrayReads(const VtxDesc& vtx_desc, const VAT& vtx_attr, const u8* data, u32 count);
  // A new loader of the configured type.
  static std::unique_ptr<VertexLoaderBase> Create(const VtxDesc& vtx_desc, const VAT& vtx_attr);

  virtual ~VertexLoaderBase() = default;
  VertexLoaderBase(const VertexLoaderBase&) = delete;
  VertexLoaderBase& operator=(const VertexLoaderBase&) = delete;

  // Reads count guest vertices from src and writes host vertices to dst, which has room for
  // count * stride bytes plus 4 bytes of slack. Returns the host vertices written (fewer when
  // vertices were skipped).
  virtual int RunVertices(const u8* src, u8* dst, int count) = 0;

  VertexDeclaration m_native_vtx_decl{};
  const u32 m_vertex_size;
  const u32 m_native_components;
  // Set by the manager on the GPU side; null until then.
  NativeVertexFormat* m_native_vertex_format = nullptr;
  // Vertices loaded over the loader's life, for the statistics: a long session passes 2^31.
  u64 m_loaded_vertices = 0;
  void CountLoadedVertices(int count)
  {
    if (count > 0)
      m_loaded_vertices += static_cast<u64>(count);
  }

  const VAT m_VtxAttr;
  const VtxDesc m_VtxDesc;

protected:
  VertexLoaderBase(const VtxDesc& vtx_desc, const VAT& vtx_attr);
};
