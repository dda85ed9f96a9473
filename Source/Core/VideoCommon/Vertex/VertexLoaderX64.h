#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/x64/CodeBlock.h"
#include "Common/x64/x64Emitter.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/VertexLoaderBase.h"

// The default loader: the descriptor and attribute-table entry compiled once into an x86-64
// function that loads a whole run of vertices in one loop, choosing instructions by the host
// processor's features. Its host vertices and caches are the generic loader's, except that
// integer positions and texture coordinates are scaled only with the byte-dequantisation bit,
// texture matrix indices are not masked to 6 bits, and a skipped vertex reads nothing after its
// position index.
class VertexLoaderX64 final : public VertexLoaderBase, public Common::CodeBlock<Common::X64Emitter>
{
public:
  // The generated function fits this region for every descriptor and entry.
  static constexpr std::size_t kCodeSize = 4096;

  VertexLoaderX64(const VtxDesc& vtx_desc, const VAT& vtx_attr);

  int RunVertices(const u8* src, u8* dst, int count) override;

  // The generated code, for inspection: [GetCodeStart(), GetCodeStart() + GetCodeSize()).
  const u8* GetCodeStart() const { return GetRegion(); }
  std::size_t GetCodeSize() const { return m_code_size; }
  // Whether generation finished inside the region; when not, runs load nothing.
  bool IsUsable() const { return m_usable; }

private:
  // A read of an indexed record that crosses its array's end, completed out of line.
  struct BoundedRead
  {
    Common::X64JumpFixup branch;
    const u8* resume;
    u32 array;
    u32 bytes;
  };

  void GenerateVertexLoader();
  Common::X64OpArg GetVertexAddr(u32 array, VertexComponentFormat field, u32 record_bytes,
                                 s32 displacement = 0);
  void ReadVertex(Common::X64OpArg data, VertexComponentFormat field, ComponentFormat format,
                  int count_in, int count_out, bool dequantize, u32 exponent,
                  VertexAttribute* attribute, const void* cache);
  void LoadExact(Common::X64OpArg data, int bytes);
  void ReadColor(Common::X64OpArg data, VertexComponentFormat field, ColorFormat format);
  void StoreCache(const void* cache, bool by_row);
  void EmitBoundedReads();
  s32 Offset(const void* ptr) const;

  u32 m_src_ofs = 0;
  int m_dst_ofs = 0;
  Common::X64JumpFixup m_skip_jump;
  std::vector<BoundedRead> m_bounded_reads;
  std::size_t m_code_size = 0;
  bool m_usable = false;
};
