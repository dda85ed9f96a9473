/*
 * Runs two vertex loaders over the same guest data and compares what they produce. The constructor
 * takes both loaders and adopts the first one's host declaration when their vertex sizes,
 * component masks and strides agree. Each run writes to a private buffer per loader, with the
 * global vertex caches rewound in between, so both start from equal state. Counts, vertex bytes
 * and caches are then compared, and only the first loader's vertices reach the caller's buffer.
 */
#include "VideoCommon/Vertex/VertexLoaderTester.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Common/Assert.h"
#include "Common/MsgHandler.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace
{
// The vertex caches a loader run leaves behind.
struct Caches
{
  std::array<u32, 3> position_matrix_index;
  std::array<std::array<float, 4>, 3> position;
  std::array<float, 4> normal;
  std::array<float, 4> tangent;
  std::array<float, 4> binormal;

  static Caches Save()
  {
    // The initialisers follow the declaration order of the members, so reordering the fields means
    // reordering this list too.
    return {VertexLoaderManager::position_matrix_index_cache, VertexLoaderManager::position_cache,
            VertexLoaderManager::normal_cache, VertexLoaderManager::tangent_cache,
            VertexLoaderManager::binormal_cache};
  }
  void Restore() const
  {
    VertexLoaderManager::position_matrix_index_cache = position_matrix_index;
    VertexLoaderManager::position_cache = position;
    VertexLoaderManager::normal_cache = normal;
    VertexLoaderManager::tangent_cache = tangent;
    VertexLoaderManager::binormal_cache = binormal;
  }
};

// Float caches compare as bit patterns, so that equal NaNs match and 0.0 differs from -0.0.
bool bit_equal(float x, float y)
{
  return std::bit_cast<u32>(x) == std::bit_cast<u32>(y);
}

std::string Row(const std::array<float, 4>& row, std::size_t columns)
{
  return fmt::format("{}", fmt::join(row.begin(), row.begin() + columns, ", "));
}

// Text of the first three values of a vector cache.
std::string Vector(const std::array<float, 4>& cache)
{
  return Row(cache, 3);
}
} // namespace

VertexLoaderTester::VertexLoaderTester(std::unique_ptr<VertexLoaderBase> a_,
                                       std::unique_ptr<VertexLoaderBase> b_,
                                       const VtxDesc& vtx_desc, const VAT& vtx_attr)
    : VertexLoaderBase(vtx_desc, vtx_attr), a(std::move(a_)), b(std::move(b_))
{
  // With a loader missing, the body stops before reading through it, and RunVertices later returns
  // 0 for the same condition.
  ASSERT(a && b);
  if (!a || !b)
    return;
  if (a->m_vertex_size == b->m_vertex_size && a->m_native_components == b->m_native_components &&
      a->m_native_vtx_decl.stride == b->m_native_vtx_decl.stride)
  {
    // Size and component mask must already agree with the loaders here, because only the
    // declaration is copied from a.
    ASSERT(m_vertex_size == a->m_vertex_size && m_native_components == a->m_native_components);
    m_native_vtx_decl = a->m_native_vtx_decl;
  }
  else
  {
    PanicAlertFmtT(VIDEO,
                   "Can't compare vertex loaders that expect different vertex formats!\n"
                   "a: m_vertex_size {}, m_native_components {:#010x}, stride {}\n"
                   "b: m_vertex_size {}, m_native_components {:#010x}, stride {}",
                   a->m_vertex_size, a->m_native_components, a->m_native_vtx_decl.stride,
                   b->m_vertex_size, b->m_native_components, b->m_native_vtx_decl.stride);
  }
}

int VertexLoaderTester::RunVertices(const u8* src, u8* dst, int count)
{
  if (!a || !b || count <= 0)
  {
    CountLoadedVertices(count);
    return 0;
  }
  // The four spare bytes take the overrun of a 16-byte store that writes a three-float component.
  // With stride 12 and count 2, the last such store covers bytes 12 to 27, so 28 bytes are needed
  // rather than 24.
  buffer_a.resize(static_cast<std::size_t>(count) * a->m_native_vtx_decl.stride + 4);
  buffer_b.resize(static_cast<std::size_t>(count) * b->m_native_vtx_decl.stride + 4);

  const Caches saved = Caches::Save();
  const int count_a = a->RunVertices(src, buffer_a.data(), count);
  const Caches results_a = Caches::Save();
  saved.Restore();
  const int count_b = b->RunVertices(src, buffer_b.data(), count);
  // The global caches keep b's values from here on.
  const Caches results_b = Caches::Save();

  ASSERT_MSG_WHERE(VIDEO, count_a == count_b,
                   "The two vertex loaders have loaded a different amount of vertices (a: {}, "
                   "b: {}).",
                   count_a, count_b);

  // Only vertices both loaders wrote are compared, and the spare bytes at the end stay out, since
  // their content is not vertex data.
  ASSERT_MSG_WHERE(VIDEO,
                   memcmp(buffer_a.data(), buffer_b.data(),
                          std::min(count_a, count_b) * m_native_vtx_decl.stride) == 0,
                   "The two vertex loaders have loaded different data.  Configuration:\nVertex "
                   "desc:\n{}\n\nVertex attr:\n{}",
                   FormatVtxDesc(m_VtxDesc), FormatVAT(m_VtxAttr));

  const auto& a_position_matrix_index_cache = results_a.position_matrix_index;
  const auto& b_position_matrix_index_cache = results_b.position_matrix_index;
  // All three entries can be compared even after a short run: an entry neither loader writes still
  // holds the same restored value in both results.
  ASSERT_MSG_WHERE(VIDEO, a_position_matrix_index_cache == b_position_matrix_index_cache,
                   "Expected matching position matrix caches after loading (a: {}; b: {})",
                   fmt::join(a_position_matrix_index_cache, ", "),
                   fmt::join(b_position_matrix_index_cache, ", "));

  // For two-element positions the third and fourth floats of a row are ignored; the x64 loader
  // stores four floats per row whatever the element count.
  const std::size_t columns = m_VtxAttr.g0.PosElements() == CoordComponentCount::XYZ ? 3 : 2;
  bool positions_match = true;
  for (std::size_t row = 0; row < 3; ++row)
  {
    // Results accumulate instead of stopping at the first mismatch, so one message shows all three
    // rows.
    positions_match &=
        std::equal(results_a.position[row].begin(), results_a.position[row].begin() + columns,
                   results_b.position[row].begin(), bit_equal);
  }
  ASSERT_MSG_WHERE(VIDEO, positions_match,
                   "Expected matching position caches after loading (a: {} / {} / {}; b: {} / {} "
                   "/ {})",
                   Row(results_a.position[0], columns), Row(results_a.position[1], columns),
                   Row(results_a.position[2], columns), Row(results_b.position[0], columns),
                   Row(results_b.position[1], columns), Row(results_b.position[2], columns));

  // The references point into results_a and results_b, which outlive the table. The condition is
  // spelled out as text so that a report names the cache concerned, which the loop's own
  // expression would not.
  struct VectorCheck
  {
    const char* condition;
    const char* message;
    const std::array<float, 4>& a;
    const std::array<float, 4>& b;
  };
  const VectorCheck vector_checks[] = {
      {"std::equal(a_normal_cache.begin(), a_normal_cache.begin() + 3, b_normal_cache.begin(), "
       "b_normal_cache.begin() + 3, bit_equal)",
       "Expected matching normal caches after loading (a: {}; b: {})", results_a.normal,
       results_b.normal},
      {"std::equal(a_tangent_cache.begin(), a_tangent_cache.begin() + 3, b_tangent_cache.begin(), "
       "b_tangent_cache.begin() + 3, bit_equal)",
       "Expected matching tangent caches after loading (a: {}; b: {})", results_a.tangent,
       results_b.tangent},
      {"std::equal(a_binormal_cache.begin(), a_binormal_cache.begin() + 3, "
       "b_binormal_cache.begin(), b_binormal_cache.begin() + 3, bit_equal)",
       "Expected matching binormal caches after loading (a: {}; b: {})", results_a.binormal,
       results_b.binormal},
  };
  for (const VectorCheck& check : vector_checks)
  {
    // The fourth float of each cache is left out, as only three components are used.
    if (std::equal(check.a.begin(), check.a.begin() + 3, check.b.begin(), check.b.begin() + 3,
                   bit_equal))
    {
      continue;
    }
    // The format string is picked from the table at run time, so it needs fmt::runtime to bypass
    // the compile-time check.
    const std::string message =
        fmt::format(fmt::runtime(check.message), Vector(check.a), Vector(check.b));
    if (!Common::AssertionMessageAlert(Common::Log::LogType::VIDEO, message, check.condition,
                                       __FILE__, __LINE__, __func__, __FILE__, __LINE__))
    {
      Common::DebugBreak();
    }
  }

  // Copies whole vertices only, so the spare bytes never reach dst.
  std::memcpy(dst, buffer_a.data(), static_cast<std::size_t>(count_a) * m_native_vtx_decl.stride);
  // The statistics get the requested count, while the caller gets the number written. For ten
  // vertices with one 8-bit position index of 0xFF, the x64 loader skips that one, so 10 is
  // counted and 9 returned.
  CountLoadedVertices(count);
  return count_a;
}
