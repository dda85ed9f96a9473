#pragma once

#include <memory>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/VertexLoaderBase.h"

// Runs two loaders of one format over the same guest vertices and reports every difference in
// their host vertices and in the vertex caches they leave; hands on the first loader's result.
class VertexLoaderTester final : public VertexLoaderBase
{
public:
  VertexLoaderTester(std::unique_ptr<VertexLoaderBase> a, std::unique_ptr<VertexLoaderBase> b,
                     const VtxDesc& vtx_desc, const VAT& vtx_attr);

  int RunVertices(const u8* src, u8* dst, int count) override;

private:
  std::unique_ptr<VertexLoaderBase> a;
  std::unique_ptr<VertexLoaderBase> b;
  std::vector<u8> buffer_a;
  std::vector<u8> buffer_b;
};
