// One full batch (16380 vertices) of the demo's vertex formats through the code-generating
// loader and the generic loader, beside memcpy of the host bytes they write.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/VertexLoader.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"
#include "VideoCommon/Vertex/VertexLoaderX64.h"

namespace
{
constexpr int kVertices = 16380;

// The demo's format: xyz, normal and ST floats with an RGBA8888 colour; argument 0 gives them
// directly, 1 as 8-bit indices into arrays of 256 records.
struct Workload
{
  VtxDesc desc;
  VAT vat;
  std::vector<u8> source;
  std::vector<std::vector<u8>> arrays;

  explicit Workload(bool indexed)
  {
    const u32 field = indexed ? 2 : 1;
    desc.low.hex = field << 9 | field << 11 | field << 13;
    desc.high.hex = field;
    vat.g0.hex = 1 | 4 << 1 | 4 << 10 | 1 << 13 | 5 << 14 | 1 << 21 | 4 << 22 | 1u << 30;
    const u32 size = VertexLoaderBase::GetVertexSize(desc, vat);
    source.resize(static_cast<std::size_t>(size) * kVertices);
    for (std::size_t i = 0; i < source.size(); ++i)
      source[i] = static_cast<u8>(indexed ? i * 7 : (i % 4 == 0 ? 0x3F : i));
    const u32 strides[12] = {12, 12, 4, 4, 8};
    arrays.resize(12);
    for (u32 a = 0; a < 12; ++a)
    {
      if (strides[a] == 0)
        continue;
      g_main_cp_state.array_strides[a] = strides[a];
      arrays[a].assign(256 * strides[a], 0x3F);
      VertexLoaderManager::array_host_pointers[a] = arrays[a].data();
      VertexLoaderManager::array_host_ends[a] = arrays[a].data() + arrays[a].size();
    }
  }
};

template <typename Loader> void LoadVertices(benchmark::State& state)
{
  Workload work(state.range(0) != 0);
  Loader loader(work.desc, work.vat);
  const std::size_t bytes = static_cast<std::size_t>(loader.m_native_vtx_decl.stride) * kVertices;
  std::vector<u8> destination(bytes + 4);
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(loader.RunVertices(work.source.data(), destination.data(), kVertices));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The host bytes the loaders write, copied.
void CopyOutputBytes(benchmark::State& state)
{
  Workload work(state.range(0) != 0);
  VertexLoader loader(work.desc, work.vat);
  const std::size_t bytes = static_cast<std::size_t>(loader.m_native_vtx_decl.stride) * kVertices;
  std::vector<u8> source(bytes, 1);
  std::vector<u8> destination(bytes);
  for (auto _ : state)
  {
    std::memcpy(destination.data(), source.data(), bytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(LoadVertices<VertexLoaderX64>)->ArgName("indexed")->Arg(0)->Arg(1);
BENCHMARK(LoadVertices<VertexLoader>)->ArgName("indexed")->Arg(0)->Arg(1);
BENCHMARK(CopyOutputBytes)->ArgName("indexed")->Arg(0)->Arg(1);
} // namespace

BENCHMARK_MAIN();
