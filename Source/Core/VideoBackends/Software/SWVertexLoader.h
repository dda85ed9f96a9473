#pragma once

#include "Common/CommonTypes.h"
#include "VideoBackends/Software/SetupUnit.h"
#include "VideoBackends/Software/VertexRecords.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

struct VertexAttribute;
struct VertexDeclaration;

namespace Software
{
// Reads up to `components` components of one attribute of the vertex at `vertex`, starting at
// component `first`, into slots 0.. (or from the last slot down when `reverse` is set); slots
// past the attribute's components get 0, or 1 for component 3. Nothing for a disabled one.
void ReadVertexAttribute(float* dst, const u8* vertex, const VertexAttribute& format, int first,
                         int components, bool reverse);
void ReadVertexAttribute(u8* dst, const u8* vertex, const VertexAttribute& format, int first,
                         int components, bool reverse);

// The software renderer's vertex manager: a flushed batch is walked index by index through the
// transform unit into the setup unit, which drives the clipper and the rasterizer.
class SWVertexLoader final : public VertexManagerBase
{
public:
  bool Initialize(VideoCommon::ConsoleServices& console) override;
  WritableRegion PrepareForAdditionalData(OpcodeDecoder::Primitive primitive, u32 count, u32 stride,
                                          bool cull_all) override;
  void UploadUtilityUniforms(const void* data, u32 data_size) override;
  bool UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format,
                         u32* out_offset) override;
  bool UploadTexelBuffer(const void* data, u32 data_size, TexelBufferFormat format, u32* out_offset,
                         const void* palette_data, u32 palette_size,
                         TexelBufferFormat palette_format, u32* out_palette_offset) override;

  // Fills the current vertex from vertex `index` of the batch's vertex data.
  void ReadVertex(const VertexDeclaration& declaration, u32 index);
  const LoadedVertex& GetLoadedVertex() const { return m_vertex; }

  // The batch the index generator wrote; the arguments are not used.
  void DrawCurrentBatch(u32 base_index, u32 num_indices, u32 base_vertex) override;

protected:
  void UploadUniforms() override;

private:
  VideoCommon::ConsoleServices* m_console = nullptr;
  LoadedVertex m_vertex{};
  SetupUnit m_setup_unit;
};
} // namespace Software
