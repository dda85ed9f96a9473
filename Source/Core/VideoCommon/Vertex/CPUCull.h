#pragma once

#include <array>
#include <cstdlib>
#include <memory>

#include "Common/CommonTypes.h"
#include "Common/Host/MemoryUtil.h"
#include "VideoCommon/Vertex/CPUCullVariants.h"

namespace Common
{
struct CPUInfo;
}
namespace OpcodeDecoder
{
enum class Primitive : u8;
}
class VertexLoaderBase;
namespace VideoCommon
{
class ConsoleServices;
}

// Decides on the CPU whether every triangle of a loaded run would be discarded by the GPU:
// facing away by the cull mode, or wholly beyond one side plane of the clip volume.
class CPUCull
{
public:
  // Primitives 0-4 times cull modes 0-3.
  static constexpr u32 kNumCullEntries = 20;

  CPUCull() = default;
  CPUCull(const CPUCull&) = delete;
  CPUCull& operator=(const CPUCull&) = delete;

  // Picks the kernels for the host processor.
  void Init();
  // Picks the kernels for the processor described.
  void Init(const Common::CPUInfo& cpu);

  // True when no triangle of the count loaded vertices survives. Brings the projection of the
  // vertex shader constants up to date first, so that the test uses the projection the GPU
  // will use.
  bool AreAllVerticesCulled(VideoCommon::ConsoleServices& console, const VertexLoaderBase& loader,
                            OpcodeDecoder::Primitive primitive, const u8* vertex_data, u32 count);
  // The same with the projection rows (cproj, four floats a row) given; everything else comes
  // from the register state.
  bool AreAllVerticesCulled(const VertexLoaderBase& loader, OpcodeDecoder::Primitive primitive,
                            const u8* vertex_data, u32 count, const float* projection);

  const std::array<CPUCullVariants::TransformFunction, CPUCullVariants::kNumLayouts>&
  GetTransformTable() const
  {
    return m_transform_table;
  }
  const std::array<CPUCullVariants::CullFunction, kNumCullEntries>& GetCullTable() const
  {
    return m_cull_table;
  }

  // Cull mode 3 culls every triangle.
  static bool CullAll(const float* transformed, u32 count);

private:
  struct AlignedFree
  {
    void operator()(float* p) const { Common::FreeAlignedMemory(p); }
  };

  bool GrowTransformed(u32 count);

  std::unique_ptr<float[], AlignedFree> m_transformed;
  u32 m_transformed_capacity = 0;
  std::array<CPUCullVariants::TransformFunction, CPUCullVariants::kNumLayouts> m_transform_table{};
  std::array<CPUCullVariants::CullFunction, kNumCullEntries> m_cull_table{};
};
