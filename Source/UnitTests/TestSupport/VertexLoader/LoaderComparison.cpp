/*
 * Feeds the same random formats, arrays and vertices to the generic and the x64 vertex loader and
 * compares what they write and what they leave in the manager's caches. ScopedFeatures masks the
 * global CPU description while the loaders of one feature set are built and run. Load runs one
 * loader from cleared caches and snapshots them afterwards, so neither run sees the other's
 * leftovers. The array pointers, ends and strides set here are process-wide and refer to a buffer
 * that lives for one format only.
 */
#include "TestSupport/VertexLoader/LoaderComparison.h"

// VertexLoaderX64.h brings the emitter, which has an instruction of that name.
#define GTEST_DONT_DEFINE_TEST 1

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "TestSupport/VertexLoader/LoaderState.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/VertexLoader.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"
#include "VideoCommon/Vertex/VertexLoaderX64.h"

namespace
{
LoaderCaches SaveCaches()
{
  return {VertexLoaderManager::position_matrix_index_cache,
          VertexLoaderManager::position_cache,
          {VertexLoaderManager::normal_cache, VertexLoaderManager::tangent_cache,
           VertexLoaderManager::binormal_cache}};
}

void ClearCaches()
{
  VertexLoaderManager::position_matrix_index_cache = {};
  VertexLoaderManager::position_cache = {};
  VertexLoaderManager::normal_cache = {};
  VertexLoaderManager::tangent_cache = {};
  VertexLoaderManager::binormal_cache = {};
}
} // namespace

ScopedFeatures::ScopedFeatures(const FeatureSet& set) : m_saved(Common::cpu_info)
{
  Common::CPUInfo& info = Common::cpu_info;
  // Masking can only turn a feature off. A set that asks for SSE4.1 on a host without it leaves
  // the flag false, so the generator is never told of an instruction the host lacks.
  info.bSSSE3 &= set.ssse3;
  info.bSSE4_1 &= set.sse41;
  info.bBMI1 &= set.bmi1;
  info.bFastBMI2 &= set.fast_bmi2;
  info.bMOVBE &= set.movbe;
}

ScopedFeatures::~ScopedFeatures()
{
  Common::cpu_info = m_saved;
}

LoadResult Load(VertexLoaderBase& loader, const std::vector<u8>& vertices, int count)
{
  ClearCaches();
  const auto src = std::make_unique<u8[]>(vertices.size());
  std::memcpy(src.get(), vertices.data(), vertices.size());
  // The fixed fill gives bytes that neither loader writes the same value in both runs, so they
  // compare equal.
  std::vector<u8> dst(static_cast<std::size_t>(count) * loader.m_native_vtx_decl.stride + 4, 0xCD);
  LoadResult run;
  run.written = loader.RunVertices(src.get(), dst.data(), count);
  // Skipped vertices shorten the output: with a count of 6 and 4 written, four strides are kept
  // and the leftover bytes behind them are not compared. A negative result counts as zero.
  dst.resize(static_cast<std::size_t>(std::max(run.written, 0)) * loader.m_native_vtx_decl.stride);
  run.out = std::move(dst);
  run.caches = SaveCaches();
  return run;
}

void ExpectGeneratedLoaderMatchesGeneric(u32 seed, int formats_per_feature_set,
                                         AlertRecorder& alerts)
{
  LoaderRandom random(seed);
  for (const FeatureSet& features : kFeatureSets)
  {
    SCOPED_TRACE(features.name);
    const ScopedFeatures scoped(features);
    for (int c = 0; c < formats_per_feature_set; ++c)
    {
      VtxDesc desc;
      VAT vat;
      desc.low.hex = random.Word() & 0x1FFFF;
      desc.high.hex = random.Word() & 0xFFFF;
      vat.g0.hex = random.Word() | 1u << 30; // without byte dequantisation the two differ
      vat.g1.hex = random.Word();
      vat.g2.hex = random.Word();
      SCOPED_TRACE(fmt::format("VCD {:08x} {:08x} VAT {:08x} {:08x} {:08x}", desc.low.hex,
                               desc.high.hex, vat.g0.hex, vat.g1.hex, vat.g2.hex));

      // Arrays in one region, some bases outside it or near its end.
      std::vector<u8> region = random.Bytes(random.Below(2) == 0 ? 4096 : random.Below(200));
      for (u32 i = 0; i < 12; ++i)
      {
        // The start can fall up to 63 bytes beyond the region, which gives a null array. With a
        // region of 100 bytes, starts 0 to 99 give a pointer, 99 leaving a single byte before the
        // end, and 100 to 163 give null. An empty region makes all twelve arrays null.
        const u32 start = random.Below(static_cast<u32>(region.size()) + 64);
        VertexLoaderManager::array_host_pointers[i] =
            start < region.size() ? region.data() + start : nullptr;
        VertexLoaderManager::array_host_ends[i] = region.data() + region.size();
        g_main_cp_state.array_strides[i] = random.Below(17);
      }

      // Emptied before construction, so that the size alert looked for below can only come from
      // this format's loaders.
      alerts.clear();
      VertexLoader generic(desc, vat);
      VertexLoaderX64 generated(desc, vat);
      ASSERT_TRUE(generated.IsUsable());
      EXPECT_LE(generated.GetCodeSize(), VertexLoaderX64::kCodeSize);
      // Fatal, unlike the component check: the vertex buffer is laid out by the generic loader's
      // size and then read by both loaders.
      ASSERT_EQ(generated.m_vertex_size, generic.m_vertex_size);
      EXPECT_EQ(generated.m_native_components, generic.m_native_components);
      ASSERT_EQ(std::memcmp(&generated.m_native_vtx_decl, &generic.m_native_vtx_decl,
                            sizeof(VertexDeclaration)),
                0)
          << "the declarations differ";
      EXPECT_FALSE(alerts.Saw("does not match expected vertex size"));

      const int count = 1 + static_cast<int>(random.Below(6));
      std::vector<u8> vertices = random.Bytes(generic.m_vertex_size * count);
      // Texture matrix indices of 64 or more are masked by the generic loader only.
      const u32 first_texmtx = desc.low.PosMatIdx() ? 1 : 0;
      // Bits 1 to 8 of the low descriptor word add one index byte each, behind the position matrix
      // index if there is one. With that index and three of these bits set, bytes 1 to 3 of each
      // vertex are cut to 0..63.
      const u32 texmtx_count = std::popcount(desc.low.hex & 0x1FE);
      for (int v = 0; v < count; ++v)
      {
        for (u32 k = 0; k < texmtx_count; ++k)
          vertices[v * generic.m_vertex_size + first_texmtx + k] &= 0x3F;
      }

      const LoadResult a = Load(generic, vertices, count);
      const LoadResult b = Load(generated, vertices, count);
      ASSERT_EQ(b.written, a.written);
      EXPECT_EQ(b.out, a.out);
      EXPECT_EQ(b.caches.posmtx, a.caches.posmtx);
      // The third column counts only for XYZ positions, and the fourth float of a row is not
      // compared at all.
      const std::size_t columns = vat.g0.PosElements() == CoordComponentCount::XYZ ? 3 : 2;
      for (int row = 0; row < 3; ++row)
      {
        for (std::size_t col = 0; col < columns; ++col)
        {
          // Compared as bits because random input can produce NaNs, which are unequal even to
          // themselves, and because 0 and -0 would pass as equal floats.
          EXPECT_EQ(std::bit_cast<u32>(b.caches.position[row][col]),
                    std::bit_cast<u32>(a.caches.position[row][col]))
              << row << " " << col;
        }
      }
      // A skipped last vertex leaves the normal caches untouched here only.
      const bool last_skipped = a.written < count && [&]
      {
        const u32 size = generic.m_vertex_size;
        // The position follows the matrix index bytes, one for each set bit from 0 to 8. With
        // three of them set, its index is at byte 3 of the vertex, where 0xFF, or two such bytes
        // for a 16-bit index, marks the vertex as skipped.
        const u32 index_at = static_cast<u32>(std::popcount(desc.low.hex & 0x1FF));
        const u8* last = vertices.data() + (count - 1) * size + index_at;
        return desc.low.Position() == VertexComponentFormat::Index8
                   ? last[0] == 0xFF
                   : (desc.low.Position() == VertexComponentFormat::Index16 && last[0] == 0xFF &&
                      last[1] == 0xFF);
      }();
      if (!last_skipped)
      {
        for (int v = 0; v < 3; ++v)
        {
          for (int col = 0; col < 3; ++col)
          {
            EXPECT_EQ(std::bit_cast<u32>(b.caches.vectors[v][col]),
                      std::bit_cast<u32>(a.caches.vectors[v][col]))
                << v << " " << col;
          }
        }
      }
      // Stops at the first failing format instead of repeating the failure for the rest.
      // HasFailure covers the whole test, so a failure from before this call also ends it after
      // one format.
      if (::testing::Test::HasFailure())
        return;
    }
  }
}
