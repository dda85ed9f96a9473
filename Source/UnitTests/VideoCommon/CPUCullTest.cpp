/*
 * Checks the CPU culling of vertex runs against a scalar reference, in which ReferenceTransform
 * takes vertices to clip space and ReferenceAllCulled decides whether no triangle of the run would
 * be drawn. The first tests call the kernels this processor supports, the next ones check which
 * kernels Init selects, and the rest go through AreAllVerticesCulled with matrices, cull mode and
 * viewport height taken from global register memory. Transform results are compared exactly, so
 * the reference has to round as the chosen kernel does. CPUCullTest saves the global registers and
 * restores them after each test.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Host/CPUDetect.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Registers/XFStateManager.h"
#include "VideoCommon/Vertex/CPUCull.h"
#include "VideoCommon/Vertex/CPUCullVariants.h"
#include "VideoCommon/Vertex/VertexLoaderBase.h"

namespace
{
using CPUCullVariants::Functions;
using CPUCullVariants::TransformInputs;
using OpcodeDecoder::Primitive;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- The rules, written plainly from the register formats ----

// Each sum of four products as (p0 + p1) + (p2 + p3); fused as fma(m0, v0, p1) + fma(m2, v2, p3).
float Dot(const float* m, float x, float y, float z, bool fused)
{
  // fma rounds once where a separate multiply and add round twice, so the two forms can differ in
  // the last bit. The reference must use the form of the kernel it is compared with.
  if (fused)
    return std::fma(m[0], x, m[1] * y) + std::fma(m[2], z, m[3]);
  // The parentheses matter: float addition is not associative, and another grouping could give a
  // slightly different sum.
  return (m[0] * x + m[1] * y) + (m[2] * z + m[3]);
}

std::array<float, 4> ReferenceTransform(const u8* vertex, bool three, bool matrix_index,
                                        const TransformInputs& in, bool fused)
{
  // Only 6 bits of the index count, whether it comes from the vertex or from the default: 0xFF
  // selects 63. A matrix starts at word 4 * index, so matrix 63 covers words 252 to 263.
  const u32 index = (matrix_index ? vertex[0] : in.default_matrix_index) & 0x3F;
  // An index takes up four bytes in front of the position, although only the first of them is
  // read.
  const u8* position = vertex + (matrix_index ? 4 : 0);
  // With two components z stays 0. The fourth factor is an implied 1, which is why Dot adds m[3]
  // unscaled.
  float v[3] = {0, 0, 0};
  std::memcpy(v, position, (three ? 3 : 2) * sizeof(float));
  float rows[12];
  std::memcpy(rows, in.position_matrices + 4 * index, sizeof(rows));
  const float p[3] = {Dot(rows, v[0], v[1], v[2], fused), Dot(rows + 4, v[0], v[1], v[2], fused),
                      Dot(rows + 8, v[0], v[1], v[2], fused)};
  std::array<float, 4> clip;
  for (int i = 0; i < 4; ++i)
    clip[i] = Dot(in.projection + 4 * i, p[0], p[1], p[2], fused);
  return clip;
}

using Vec = std::array<float, 4>;

bool ReferenceTriangleCulled(u32 mode, const Vec& a, const Vec& b, const Vec& c)
{
  // This is the determinant of the three (x, y, w) rows, whose sign gives the winding. With w = 1
  // it is twice the signed area: kPositiveTriangle below gives 0.25 + 0.25 + 0.5 = 1. No division
  // by w is needed, so w = 0 is no special case.
  const float d = b[1] * (a[0] * c[3] - a[3] * c[0]) + b[3] * (a[1] * c[0] - a[0] * c[1]) +
                  b[0] * (a[3] * c[1] - a[1] * c[3]);
  // Zero area is culled in each mode. A NaN determinant fails all three comparisons, so of these
  // tests only mode 3 culls such a triangle.
  if ((mode == 0 && d == 0) || (mode == 1 && d >= 0) || (mode == 2 && d <= 0) || mode == 3)
    return true;
  const Vec* v[3] = {&a, &b, &c};
  // The three vertices must be outside the same plane. A triangle with vertices beyond different
  // planes may still cross the screen and is kept.
  const auto all = [&](auto outside)
  { return std::all_of(std::begin(v), std::end(v), [&](const Vec* p) { return outside(*p); }); };
  // Left and bottom are strict while right and top include the plane itself: with w = 1, x = 1 is
  // outside but x = -1 is not. Depth is not tested. A NaN coordinate makes its comparison false
  // and so keeps the triangle.
  return all([](const Vec& p) { return p[0] < -p[3]; }) ||
         all([](const Vec& p) { return p[1] < -p[3]; }) ||
         all([](const Vec& p) { return p[0] >= p[3]; }) ||
         all([](const Vec& p) { return p[1] >= p[3]; });
}

// Primitive 0-4, mode 0-3 (the effective mode).
bool ReferenceAllCulled(u32 primitive, u32 mode, const std::vector<Vec>& v)
{
  const u32 n = static_cast<u32>(v.size());
  const auto tri = [&](u32 a, u32 b, u32 c)
  { return ReferenceTriangleCulled(mode, v[a], v[b], v[c]); };
  switch (primitive)
  {
  case 0:
  case 1:
  {
    // i is the fourth vertex of each quad, which is split into (0, 1, 2) and (0, 2, 3). When the
    // loop ends with i equal to n, three vertices are left over and form one more triangle: with n
    // = 7, i goes 3, 7 and vertices 4 to 6 are tested. With n = 6 it ends at 7 and the last two
    // are ignored.
    u32 i = 3;
    for (; i < n; i += 4)
    {
      if (!tri(i - 3, i - 2, i - 1) || !tri(i - 3, i - 1, i))
        return false;
    }
    return i != n || tri(n - 3, n - 2, n - 1);
  }
  case 2:
    // One or two vertices left at the end make no triangle and are ignored. An empty run has
    // nothing to draw and counts as culled.
    for (u32 i = 2; i < n; i += 3)
    {
      if (!tri(i - 2, i - 1, i))
        return false;
    }
    return true;
  case 3:
    for (u32 i = 2; i < n; ++i)
    {
      // Winding alternates along a strip, so the odd triangles swap their last two vertices: i = 3
      // tests (1, 3, 2). Without the swap, modes 1 and 2 would judge every second triangle the
      // wrong way round.
      if (!((i - 2) % 2 == 0 ? tri(i - 2, i - 1, i) : tri(i - 2, i, i - 1)))
        return false;
    }
    return true;
  default:
    for (u32 i = 2; i < n; ++i)
    {
      // Each triangle of a fan shares vertex 0.
      if (!tri(0, i - 1, i))
        return false;
    }
    return true;
  }
}

bool SameFloat(float a, float b)
{
  // NaN never equals itself, so two NaNs are accepted as a match whatever their bits. Zeros of
  // different sign also compare equal.
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// ---- Inputs ----

struct AlignedFloats
{
  // count is a number of vertices of four floats, not of floats. 19 vertices need 304 bytes and
  // get 32 * 10 = 320; a count of 0 still gets 32 bytes, so there is a real pointer to pass on.
  explicit AlignedFloats(size_t count)
      // aligned_alloc takes whole multiples of the alignment.
      : data(static_cast<float*>(std::aligned_alloc(32, 32 * (count / 2 + 1))))
  {
  }
  ~AlignedFloats() { std::free(data); }
  // A copy would free the same block twice.
  AlignedFloats(const AlignedFloats&) = delete;
  AlignedFloats& operator=(const AlignedFloats&) = delete;
  float* data;
};

// Clip-space vertices that exercise the rule's edges: side planes met exactly, repeated and
// collinear vertices, small integers that make zero areas common, NaN and negative w.
class ClipSpaceSource
{
public:
  explicit ClipSpaceSource(u32 seed) : m_random(seed) {}

  std::vector<Vec> Run(u32 count)
  {
    std::vector<Vec> v;
    for (u32 i = 0; i < count; ++i)
      v.push_back(Next(v));
    // Often push the whole run towards one side, so that culled runs are common.
    if (Pick(3) == 0)
    {
      // One run in three is moved as a whole. Adding 0, 1 or 2 to |w| places a vertex exactly on
      // the plane or beyond it, and the exact case is outside on the positive side only.
      const int axis = static_cast<int>(Pick(2));
      const float sign = Pick(2) ? 1.0f : -1.0f;
      for (Vec& p : v)
        p[axis] = sign * (std::abs(p[3]) + static_cast<float>(Pick(3)));
    }
    return v;
  }

private:
  // Gives 0 to n - 1. n must not be 0, because n - 1 would wrap; callers that pick an earlier
  // vertex check first that there is one.
  u32 Pick(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(m_random); }
  // Yields -2 to 2 in steps of 0.5. Such values and their products are exact in binary, so a
  // determinant that should be zero really comes out as zero, with or without fusing.
  float Small() { return static_cast<float>(static_cast<int>(Pick(9)) - 4) * 0.5f; }
  float Any() { return std::uniform_real_distribution<float>(-3.0f, 3.0f)(m_random); }

  Vec Next(const std::vector<Vec>& earlier)
  {
    // 0 repeats an earlier vertex and 1 takes the midpoint of two, both of which make zero areas
    // likely. Kinds up to 4 use the small grid, the rest arbitrary values; 6 then puts x or y
    // exactly on a side plane and 7 puts a NaN in one component. Kinds 0 and 1 fall back to the
    // grid while too few vertices exist.
    const u32 kind = Pick(10);
    if (kind == 0 && !earlier.empty())
      return earlier[Pick(static_cast<u32>(earlier.size()))];
    if (kind == 1 && earlier.size() >= 2)
    {
      const Vec& a = earlier[Pick(static_cast<u32>(earlier.size()))];
      const Vec& b = earlier[Pick(static_cast<u32>(earlier.size()))];
      return {(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, (a[2] + b[2]) * 0.5f,
              (a[3] + b[3]) * 0.5f};
    }
    Vec p = kind < 5 ? Vec{Small(), Small(), Small(), Small()} : Vec{Any(), Any(), Any(), Any()};
    if (kind == 6)
      p[Pick(2)] = Pick(2) ? p[3] : -p[3];
    if (kind == 7)
      p[Pick(4)] = kNaN;
    return p;
  }

  std::mt19937 m_random;
};

// Position matrices (rows 0-65 of the transform unit's memory) and a projection.
struct TransformState
{
  explicit TransformState(std::mt19937& random)
  {
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    // The matrices are kept as raw words, as in register memory, so each float is stored by its
    // bits.
    for (u32& word : matrices)
      word = std::bit_cast<u32>(value(random));
    for (float& p : projection)
      p = value(random);
  }
  TransformInputs Inputs(u32 default_index) const
  {
    // The result only points into this object, which must outlive every use of the inputs.
    return {matrices.data(), default_index, projection.data()};
  }
  std::array<u32, CPUCullVariants::kPositionMatrixWords> matrices{};
  std::array<float, 16> projection{};
};

// ---- The variants this processor can run ----

struct Variant
{
  const char* name;
  const Functions& (*functions)();
  // Asked before a kernel is called, since running one on a processor without its instructions
  // would crash the test.
  bool (*supported)(const Common::CPUInfo&);
  bool fused;
};

// SSE2 needs no check because it is part of every x86-64 processor. The last entry needs both AVX
// and FMA and is the only one compared with the fused reference.
const Variant kVariants[] = {
    {"SSE2", &CPUCullVariants::SSE2Functions, [](const Common::CPUInfo&) { return true; }, false},
    {"SSE3", &CPUCullVariants::SSE3Functions, [](const Common::CPUInfo& c) { return c.bSSE3; },
     false},
    {"SSE4.1", &CPUCullVariants::SSE41Functions, [](const Common::CPUInfo& c) { return c.bSSE4_1; },
     false},
    {"AVX", &CPUCullVariants::AVXFunctions, [](const Common::CPUInfo& c) { return c.bAVX; }, false},
    {"AVX+FMA", &CPUCullVariants::FMAFunctions,
     [](const Common::CPUInfo& c) { return c.bAVX && c.bFMA; }, true},
};

TEST(CPUCullVariantsTest, EveryTransformEqualsTheRule)
{
  std::mt19937 random(7);
  int checked = 0;
  for (const Variant& variant : kVariants)
  {
    if (!variant.supported(Common::cpu_info))
      continue;
    for (u32 layout = 0; layout < CPUCullVariants::kNumLayouts; ++layout)
    {
      const auto transform = variant.functions().transform[layout];
      // A variant may leave an entry empty, so only the kernels that it brings itself are checked.
      if (!transform)
        continue;
      ++checked;
      // Layouts 0 and 1 have two components, 2 and 3 have three, and the odd ones carry a matrix
      // index.
      const bool three = layout >= 2;
      const bool matrix_index = (layout & 1) != 0;
      for (int round = 0; round < 60; ++round)
      {
        const TransformState state(random);
        // Counts from 0 to 19 cover the empty run as well as the leftovers of kernels that handle
        // several vertices at a time.
        const u32 count = std::uniform_int_distribution<u32>(0, 19)(random);
        const u32 position_bytes = (three ? 12 : 8) + (matrix_index ? 4 : 0);
        const u32 stride = position_bytes + 4 * std::uniform_int_distribution<u32>(0, 4)(random);
        // Exactly count vertices and no slack, so that a read past the last one shows.
        std::vector<u8> vertices(stride * count);
        std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
        for (u32 i = 0; i < count; ++i)
        {
          u8* vertex = vertices.data() + i * stride;
          for (u32 offset = 0; offset + 4 <= stride; offset += 4)
          {
            // In every tenth round the last word of each vertex is NaN. In a tightly packed vertex
            // that is the last coordinate and must spread into the result; with extra words behind
            // the position it must have no effect.
            const float f = round % 10 == 9 && offset == stride - 4 ? kNaN : coordinate(random);
            std::memcpy(vertex + offset, &f, 4);
          }
          // Every index, 62 and 63 among them (their rows reach past row 63); high bits ignored.
          if (matrix_index)
            vertex[0] = static_cast<u8>(random() & 0xFF);
        }
        // The default index is a full random word, so the kernels have to drop the bits above the
        // sixth themselves.
        const TransformInputs inputs = state.Inputs(static_cast<u32>(random()));
        AlignedFloats out(count);
        transform(out.data, vertices.data(), stride, count, inputs);
        for (u32 i = 0; i < count; ++i)
        {
          const auto expected = ReferenceTransform(vertices.data() + i * stride, three,
                                                   matrix_index, inputs, variant.fused);
          for (int k = 0; k < 4; ++k)
          {
            ASSERT_TRUE(SameFloat(out.data[4 * i + k], expected[k]))
                << variant.name << " layout " << layout << " vertex " << i << " of " << count
                << " component " << k << ": " << out.data[4 * i + k] << " vs " << expected[k];
          }
        }
      }
    }
  }
  // If no kernel had been found the loops would pass without testing anything.
  EXPECT_GT(checked, 0);
}

TEST(CPUCullVariantsTest, EveryCullFunctionEqualsTheRule)
{
  ClipSpaceSource source(11);
  for (const Variant& variant : kVariants)
  {
    if (!variant.supported(Common::cpu_info))
      continue;
    for (u32 pattern = 0; pattern < CPUCullVariants::kNumPatterns; ++pattern)
    {
      // Quads stand for both quad primitives; the others follow as primitives 2-4.
      const u32 primitive = pattern == 0 ? 0 : pattern + 1;
      for (u32 mode = 0; mode < CPUCullVariants::kNumTestedModes; ++mode)
      {
        const auto cull = variant.functions().cull[pattern][mode];
        if (!cull)
          continue;
        int culled = 0;
        for (int round = 0; round < 400; ++round)
        {
          // Run lengths go from 0 to 15, each 25 times in 400 rounds, so incomplete quads and
          // triangles come up as well.
          const std::vector<Vec> run = source.Run(static_cast<u32>(round % 16));
          AlignedFloats t(run.size());
          // A Vec is four consecutive floats, the same layout as the kernels read.
          std::copy(run.begin(), run.end(), reinterpret_cast<Vec*>(t.data));
          const bool expected = ReferenceAllCulled(primitive, mode, run);
          culled += expected;
          ASSERT_EQ(cull(t.data, static_cast<u32>(run.size())), expected)
              << variant.name << " primitive " << primitive << " mode " << mode << " count "
              << run.size() << " round " << round;
        }
        // Both outcomes occur, so the comparison means something.
        EXPECT_GT(culled, 20) << variant.name << " primitive " << primitive << " mode " << mode;
        EXPECT_LT(culled, 380) << variant.name << " primitive " << primitive << " mode " << mode;
      }
    }
  }
}

// ---- Selection ----

enum class Rung
{
  // The order is used: Processor compares rungs with >=, and the names in
  // HostInitPicksTheHostsRung are indexed by these values. A new rung must fit into both.
  SSE2,
  SSE3,
  SSE41,
  AVX,
  FMA,
};

Common::CPUInfo Processor(Rung rung)
{
  // Starts from the real processor and overrides just the four flags on the ladder. A rung above
  // the host's is fine in the selection test, because there the kernels are only compared by
  // address and not called.
  Common::CPUInfo cpu = Common::cpu_info;
  cpu.bSSE3 = rung >= Rung::SSE3;
  cpu.bSSE4_1 = rung >= Rung::SSE41;
  cpu.bAVX = rung >= Rung::AVX;
  cpu.bFMA = rung >= Rung::FMA;
  return cpu;
}

Rung HostRung()
{
  const Common::CPUInfo& c = Common::cpu_info;
  // Tested from the top down, so the highest rung that holds wins. FMA without AVX falls through
  // to the lower rungs.
  return c.bAVX && c.bFMA ? Rung::FMA
         : c.bAVX         ? Rung::AVX
         : c.bSSE4_1      ? Rung::SSE41
         : c.bSSE3        ? Rung::SSE3
                          : Rung::SSE2;
}

// What the selection table gives for each entry on each rung.
void ExpectSelection(const CPUCull& cull, Rung rung)
{
  using namespace CPUCullVariants;
  // SSE3 and SSE4.1 start from the SSE2 transforms too; only the layout with three components and
  // a matrix index has kernels of its own on those rungs.
  const Functions& transforms = rung == Rung::FMA   ? FMAFunctions()
                                : rung == Rung::AVX ? AVXFunctions()
                                                    : SSE2Functions();
  for (u32 layout = 0; layout < kNumLayouts; ++layout)
  {
    TransformFunction expected = transforms.transform[layout];
    if (layout == kLayout3ComponentsMatrixIndex && rung == Rung::SSE41)
      expected = SSE41Functions().transform[layout];
    if (layout == kLayout3ComponentsMatrixIndex && rung == Rung::SSE3)
      expected = SSE3Functions().transform[layout];
    // Without this a missing kernel would match an equally empty table entry.
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(cull.GetTransformTable()[layout], expected) << "layout " << layout;
  }
  // Culling has only two sets: all rungs from SSE3 up share the SSE3 functions.
  const Functions& culls = rung == Rung::SSE2 ? SSE2Functions() : SSE3Functions();
  constexpr u32 kPatternOfPrimitive[] = {0, 0, 1, 2, 3};
  for (u32 primitive = 0; primitive < 5; ++primitive)
  {
    for (u32 mode = 0; mode < 3; ++mode)
    {
      // The table has four entries for each primitive, so primitive 3 with mode 2 is entry 14. The
      // two quad primitives lead to the same kernels.
      EXPECT_EQ(cull.GetCullTable()[4 * primitive + mode],
                culls.cull[kPatternOfPrimitive[primitive]][mode])
          << "primitive " << primitive << " mode " << mode;
    }
    // Mode 3 needs no look at the vertices, so each primitive has the same function here.
    EXPECT_EQ(cull.GetCullTable()[4 * primitive + 3], &CPUCull::CullAll);
  }
}

TEST(CPUCullSelectionTest, EachRungGetsItsKernels)
{
  for (Rung rung : {Rung::SSE2, Rung::SSE3, Rung::SSE41, Rung::AVX, Rung::FMA})
  {
    SCOPED_TRACE(static_cast<int>(rung));
    CPUCull cull;
    cull.Init(Processor(rung));
    ExpectSelection(cull, rung);
  }
  // FMA without AVX (the system cannot save the registers) counts for nothing.
  Common::CPUInfo fma_only = Processor(Rung::SSE41);
  // Only the FMA flag is added to an SSE4.1 processor, so the expected selection stays that of
  // SSE4.1.
  fma_only.bFMA = true;
  CPUCull cull;
  cull.Init(fma_only);
  ExpectSelection(cull, Rung::SSE41);
}

// Under qemu-x86_64 -cpu <model> the suite is told which rung the model is, and checks that
// detection and Init arrive there.
TEST(CPUCullSelectionTest, HostInitPicksTheHostsRung)
{
  CPUCull cull;
  cull.Init();
  ExpectSelection(cull, HostRung());
  // The extra check runs only when the variable is set, so an ordinary run does not depend on the
  // machine.
  if (const char* expected = std::getenv("VELMORA_EXPECT_CULL_RUNG"))
  {
    static constexpr const char* kNames[] = {"sse2", "sse3", "sse4.1", "avx", "fma"};
    EXPECT_EQ(std::string(kNames[static_cast<int>(HostRung())]), expected);
  }
}

// ---- The whole call, through the register state ----

class TestLoader final : public VertexLoaderBase
{
public:
  // Only the native vertex declaration is filled in, since that is what the culling reads; the
  // tests write native vertices themselves and RunVertices converts nothing. Three components with
  // an index give a stride of 4 + 12 + 4 = 20, two without one give 8 + 4 = 12.
  TestLoader(int components, bool matrix_index) : VertexLoaderBase(VtxDesc{}, VAT{})
  {
    m_native_vtx_decl = {};
    VertexAttribute& position = m_native_vtx_decl.position;
    position.type = ComponentFormat::Float;
    position.components = components;
    position.enable = true;
    position.offset = matrix_index ? 4 : 0;
    if (matrix_index)
    {
      m_native_vtx_decl.posmtx.enable = true;
      m_native_vtx_decl.posmtx.type = ComponentFormat::UByte;
      m_native_vtx_decl.posmtx.components = 4;
    }
    // A colour after the position, as real layouts have.
    m_native_vtx_decl.stride = position.offset + 4 * components + 4;
  }
  int RunVertices(const u8*, u8*, int) override { return 0; }
};

class CPUCullTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_bp = bpmem;
    m_saved_xf = xfmem;
    m_saved_cp = g_main_cp_state;
    // Cleared so that words left by other tests cannot reach the matrices. The ones on the
    // diagonal are then every fifth word, because a row has four.
    xfmem.fill(0);
    // Identity position matrix 0; the projection is the identity too unless a test sets it.
    for (u32 i = 0; i < 3; ++i)
      xfmem[XFMEM_POSMATRICES + 5 * i] = std::bit_cast<u32>(1.0f);
    for (u32 i = 0; i < 4; ++i)
      m_projection[5 * i] = 1.0f;
    g_main_cp_state.matrix_index_a = 0;
    SetCullMode(0);
    // With a negative height the cull modes are used as written, so tests that do not set a height
    // need not think about the exchange.
    SetViewportHeight(-240.0f);
    m_cull.Init();
  }
  void TearDown() override
  {
    bpmem = m_saved_bp;
    xfmem = m_saved_xf;
    g_main_cp_state = m_saved_cp;
  }

  static void SetCullMode(u32 mode) { bpmem[BPMEM_GENMODE] = (mode << 14) | 0x10; }
  static void SetViewportHeight(float ht) { xfmem[XFMEM_SETVIEWPORT + 1] = std::bit_cast<u32>(ht); }

  // Clip-space positions (x, y, w) through identity matrices: the position is (x, y, w) with
  // the projection taking z into w.
  bool Culled(Primitive primitive, const std::vector<std::array<float, 3>>& points)
  {
    // The last row copies z into w, so a point (x, y, w) arrives in clip space as (x, y, w, w).
    m_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    const TestLoader loader(3, false);
    const u32 stride = static_cast<u32>(loader.m_native_vtx_decl.stride);
    std::vector<u8> data(points.size() * stride);
    for (size_t i = 0; i < points.size(); ++i)
      std::memcpy(data.data() + i * stride, points[i].data(), 12);
    return m_cull.AreAllVerticesCulled(loader, primitive, data.data(),
                                       static_cast<u32>(points.size()), m_projection.data());
  }

  CPUCull m_cull;
  std::array<float, 16> m_projection{};

private:
  std::array<u32, 256> m_saved_bp{};
  std::array<u32, XFMEM_SIZE> m_saved_xf{};
  CPState m_saved_cp;
};

// Inside the screen, with D > 0 and D < 0 (w = 1 everywhere).
const std::vector<std::array<float, 3>> kPositiveTriangle = {
    {-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {0.0f, 0.5f, 1}};
// The same points with the last two exchanged, which turns the sign of the determinant.
const std::vector<std::array<float, 3>> kNegativeTriangle = {
    {-0.5f, -0.5f, 1}, {0.0f, 0.5f, 1}, {0.5f, -0.5f, 1}};

TEST_F(CPUCullTest, RunBeyondTheLeftPlaneIsCulledUntilOneVertexComesInside)
{
  std::vector<std::array<float, 3>> run;
  for (int i = 0; i < 6; ++i)
    run.push_back({-2.0f - static_cast<float>(i), static_cast<float>(i % 3) - 1.0f, 1.0f});
  EXPECT_TRUE(Culled(Primitive::GX_DRAW_TRIANGLES, run));
  // Vertex 4 belongs to the second triangle. One triangle that may be visible is enough to keep
  // the whole run.
  run[4][0] = 0.5f;
  EXPECT_FALSE(Culled(Primitive::GX_DRAW_TRIANGLES, run));
}

// Three vertices on one plane have no area in (x, y, w), so the side test shows on triangles
// with two vertices on the plane and the third beyond it.
TEST_F(CPUCullTest, RightAndTopPlanesIncludeThemselvesLeftAndBottomDoNot)
{
  const auto touching = [](int axis, float sign)
  {
    // The first two points have x = w and the third has x = 3 with w = 1. Their determinant is
    // about -3, so mode 0 cannot cull them for zero area and the result rests on the side planes.
    std::vector<std::array<float, 3>> t = {{1, -0.5f, 1}, {2, 0.5f, 2}, {3, -0.2f, 1}};
    for (auto& p : t)
    {
      p[0] *= sign;
      if (axis == 1)
        std::swap(p[0], p[1]);
    }
    return t;
  };
  EXPECT_TRUE(Culled(Primitive::GX_DRAW_TRIANGLES, touching(0, 1.0f)));
  EXPECT_FALSE(Culled(Primitive::GX_DRAW_TRIANGLES, touching(0, -1.0f)));
  EXPECT_TRUE(Culled(Primitive::GX_DRAW_TRIANGLES, touching(1, 1.0f)));
  EXPECT_FALSE(Culled(Primitive::GX_DRAW_TRIANGLES, touching(1, -1.0f)));
}

TEST_F(CPUCullTest, ZeroAreaIsCulledInEveryMode)
{
  const std::vector<std::array<float, 3>> line = {{-0.5f, 0, 1}, {0, 0, 1}, {0.5f, 0, 1}};
  const struct
  {
    // Mode 1 removes positive determinants and mode 2 negative ones, while mode 0 keeps both
    // triangles. The line has y = 0 throughout and so a determinant of exactly 0.
    u32 mode;
    bool positive_culled;
    bool negative_culled;
  } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}};
  for (const auto& c : cases)
  {
    SetCullMode(c.mode);
    EXPECT_TRUE(Culled(Primitive::GX_DRAW_TRIANGLES, line)) << "mode " << c.mode;
    EXPECT_EQ(Culled(Primitive::GX_DRAW_TRIANGLES, kPositiveTriangle), c.positive_culled);
    EXPECT_EQ(Culled(Primitive::GX_DRAW_TRIANGLES, kNegativeTriangle), c.negative_culled);
  }
}

TEST_F(CPUCullTest, PositiveViewportHeightExchangesModesOneAndTwo)
{
  const struct
  {
    // A positive height mirrors the picture and with it the winding, so mode 1 acts as 2 and the
    // other way round. Modes 0 and 3 do not depend on winding and stay as they are.
    float height;
    u32 mode;
    bool positive_culled;
    bool negative_culled;
  } cases[] = {
      {-240.0f, 1, true, false}, {-240.0f, 2, false, true}, {240.0f, 1, false, true},
      {240.0f, 2, true, false},  {240.0f, 0, false, false}, {240.0f, 3, true, true},
  };
  for (const auto& c : cases)
  {
    SetViewportHeight(c.height);
    SetCullMode(c.mode);
    EXPECT_EQ(Culled(Primitive::GX_DRAW_TRIANGLES, kPositiveTriangle), c.positive_culled)
        << c.height << " mode " << c.mode;
    EXPECT_EQ(Culled(Primitive::GX_DRAW_TRIANGLES, kNegativeTriangle), c.negative_culled)
        << c.height << " mode " << c.mode;
  }
}

TEST_F(CPUCullTest, SevenQuadVerticesTestTheTrailingTriangle)
{
  // One quad off to the left, then vertices 4-6 form a visible triangle.
  std::vector<std::array<float, 3>> run = {{-3, -1, 1}, {-2, -1, 1}, {-2, 1, 1}, {-3, 1, 1}};
  run.insert(run.end(), kPositiveTriangle.begin(), kPositiveTriangle.end());
  EXPECT_FALSE(Culled(Primitive::GX_DRAW_QUADS, run));
  EXPECT_FALSE(Culled(Primitive::GX_DRAW_QUADS_2, run));
  // With only six the trailing pair is not a triangle.
  run.pop_back();
  EXPECT_TRUE(Culled(Primitive::GX_DRAW_QUADS, run));
}

TEST_F(CPUCullTest, LinesAndPointsAreReportedAndDrawn)
{
  for (Primitive primitive :
       {Primitive::GX_DRAW_LINES, Primitive::GX_DRAW_LINE_STRIP, Primitive::GX_DRAW_POINTS})
  {
    AlertRecorder alerts;
    // Mode 3 would cull any triangle, so a false result shows that the primitive is turned away
    // before the mode is looked at.
    SetCullMode(3);
    EXPECT_FALSE(Culled(primitive, kPositiveTriangle));
    EXPECT_TRUE(alerts.Saw("CPUCull should not be called on lines or points"));
  }
}

TEST_F(CPUCullTest, MatrixIndexComesFromTheVertexOrTheCPState)
{
  // Matrix 63 (rows 63-65) moves x by -10; matrix 5 leaves the point where it is.
  const auto set_matrix = [](u32 index, float tx)
  {
    // Writes an identity with tx as the x translation. Rows are addressed from 4 * index, so
    // matrix 63 runs on past word 255.
    for (u32 r = 0; r < 3; ++r)
    {
      for (u32 c = 0; c < 4; ++c)
        xfmem[4 * (index + r) + c] = std::bit_cast<u32>(r == c               ? 1.0f
                                                        : (c == 3 && r == 0) ? tx
                                                                             : 0.0f);
    }
  };
  set_matrix(63, -10.0f);
  set_matrix(5, 0.0f);
  // Projection: w = 1.
  m_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  for (const int components : {2, 3})
  {
    const TestLoader loader(components, true);
    const u32 stride = static_cast<u32>(loader.m_native_vtx_decl.stride);
    std::vector<u8> data(3 * stride);
    for (u32 i = 0; i < 3; ++i)
    {
      std::memcpy(data.data() + i * stride + 4, kPositiveTriangle[i].data(), 4 * components);
      data[i * stride] = 0xC0 | 63; // only the low 6 bits count
    }
    // The translation puts x between -10.5 and -9.5, left of -w = -1, so the triangle can only be
    // culled if matrix 63 was really used.
    EXPECT_TRUE(m_cull.AreAllVerticesCulled(loader, Primitive::GX_DRAW_TRIANGLES, data.data(), 3,
                                            m_projection.data()));
    for (u32 i = 0; i < 3; ++i)
      data[i * stride] = 5;
    EXPECT_FALSE(m_cull.AreAllVerticesCulled(loader, Primitive::GX_DRAW_TRIANGLES, data.data(), 3,
                                             m_projection.data()));

    const TestLoader no_index(components, false);
    const u32 plain_stride = static_cast<u32>(no_index.m_native_vtx_decl.stride);
    std::vector<u8> plain(3 * plain_stride);
    for (u32 i = 0; i < 3; ++i)
      std::memcpy(plain.data() + i * plain_stride, kPositiveTriangle[i].data(), 4 * components);
    // 0x7F has a bit above the 6-bit index, which belongs to something else and must be dropped to
    // arrive at 63.
    g_main_cp_state.matrix_index_a = 0x40 | 63;
    EXPECT_TRUE(m_cull.AreAllVerticesCulled(no_index, Primitive::GX_DRAW_TRIANGLES, plain.data(), 3,
                                            m_projection.data()));
    g_main_cp_state.matrix_index_a = 5;
    EXPECT_FALSE(m_cull.AreAllVerticesCulled(no_index, Primitive::GX_DRAW_TRIANGLES, plain.data(),
                                             3, m_projection.data()));
  }
}

TEST_F(CPUCullTest, UnsupportedLayoutsAreDrawnNotMisread)
{
  TestLoader loader(3, false);
  loader.m_native_vtx_decl.position.type = ComponentFormat::Short;
  std::vector<u8> data(64 * 3, 0);
  // With mode 3 any accepted layout would be culled, so false means that the layout itself was
  // refused.
  SetCullMode(3);
  EXPECT_FALSE(m_cull.AreAllVerticesCulled(loader, Primitive::GX_DRAW_TRIANGLES, data.data(), 3,
                                           m_projection.data()));
  TestLoader narrow(3, false);
  // Eight bytes cannot hold the twelve of a three-component position.
  narrow.m_native_vtx_decl.stride = 8;
  EXPECT_FALSE(m_cull.AreAllVerticesCulled(narrow, Primitive::GX_DRAW_TRIANGLES, data.data(), 3,
                                           m_projection.data()));
  // Without Init there is nothing to call: drawn.
  CPUCull uninitialised;
  EXPECT_FALSE(uninitialised.AreAllVerticesCulled(
      TestLoader(3, false), Primitive::GX_DRAW_TRIANGLES, data.data(), 3, m_projection.data()));
}

// Random runs through the register state and the kernels Init picked for this processor: every
// primitive, every mode, both viewport signs, against the rule applied to the same transform.
TEST_F(CPUCullTest, RandomRunsEqualTheRuleThroughInit)
{
  std::mt19937 random(3);
  ClipSpaceSource source(5);
  // The reference must round like the kernels picked by Init, or near-zero determinants could fall
  // on different sides.
  const bool fused = HostRung() == Rung::FMA;
  for (int round = 0; round < 1500; ++round)
  {
    // The round number is split like digits: 5 primitives, 4 modes, 2 heights, index or not, and 2
    // or 3 components. The pattern repeats after 160 rounds, so 1500 rounds go through each
    // combination at least nine times.
    const u32 primitive = static_cast<u32>(round % 5);
    const u32 mode = static_cast<u32>((round / 5) % 4);
    const float height = (round / 20) % 2 ? 240.0f : -240.0f;
    const bool matrix_index = (round / 40) % 2 != 0;
    const int components = (round / 80) % 2 ? 3 : 2;
    SetCullMode(mode);
    SetViewportHeight(height);

    // Random matrices and projection; vertex positions from clip-space-like values.
    const TransformState state(random);
    // Position matrices begin at word 0 of the transform memory, so this overwrites the identity
    // from SetUp.
    std::copy(state.matrices.begin(), state.matrices.end(), xfmem.begin());
    std::copy(state.projection.begin(), state.projection.end(), m_projection.begin());
    g_main_cp_state.matrix_index_a = static_cast<u32>(random());

    const TestLoader loader(components, matrix_index);
    const u32 stride = static_cast<u32>(loader.m_native_vtx_decl.stride);
    const std::vector<Vec> positions = source.Run(static_cast<u32>(random() % 40));
    std::vector<u8> data(positions.size() * stride);
    std::vector<Vec> clip;
    // The inputs point at the live register memory, so the reference reads the same words as the
    // call under test.
    const TransformInputs inputs{xfmem.data(), g_main_cp_state.matrix_index_a, m_projection.data()};
    for (size_t i = 0; i < positions.size(); ++i)
    {
      u8* vertex = data.data() + i * stride;
      if (matrix_index)
        vertex[0] = static_cast<u8>(random());
      std::memcpy(vertex + (matrix_index ? 4 : 0), positions[i].data(), 4 * components);
      clip.push_back(ReferenceTransform(vertex, components == 3, matrix_index, inputs, fused));
    }
    // The reference knows nothing of the viewport, so the exchange of modes 1 and 2 is made here:
    // for a positive height, mode 1 becomes 2.
    const u32 effective = height > 0 ? std::array<u32, 4>{0, 2, 1, 3}[mode] : mode;
    ASSERT_EQ(m_cull.AreAllVerticesCulled(loader, static_cast<Primitive>(primitive), data.data(),
                                          static_cast<u32>(positions.size()), m_projection.data()),
              ReferenceAllCulled(primitive, effective, clip))
        << "round " << round;
  }
}

TEST_F(CPUCullTest, BufferGrowsForLongerRuns)
{
  // Short, long, then short again: each run is transformed whole (the sanitizers see any
  // write past the buffer).
  for (u32 count : {3u, 5u, 1000u, 4097u, 7u})
  {
    std::vector<std::array<float, 3>> run(count, {-5.0f, 0.0f, 1.0f});
    for (u32 i = 0; i < count; ++i)
      run[i][1] = static_cast<float>(i % 3);
    EXPECT_TRUE(Culled(Primitive::GX_DRAW_TRIANGLE_STRIP, run)) << count;
    // The visible triangle sits at the very end of the strip. The answer only changes if the last
    // three vertices were transformed too, so a run cut short by a small buffer would show here.
    run.back() = {0.0f, 0.0f, 1.0f};
    run[count - 2] = {0.5f, 0.0f, 1.0f};
    run[count - 3] = {0.0f, 0.5f, 1.0f};
    EXPECT_FALSE(Culled(Primitive::GX_DRAW_TRIANGLE_STRIP, run)) << count;
  }
}
} // namespace

namespace
{
// Through the console: the projection is the vertex shader constants' cproj, rebuilt from the
// XF projection when it changed.
class CPUCullConsoleTest : public VideoFixture
{
protected:
  void SetProjectionOffset(float x)
  {
    // The first pair is the scale and offset of x, so clip x becomes x plus the given offset.
    // Writing the registers alone does not renew the constants; the caller announces it with
    // SetProjectionChanged.
    const float orthographic[6] = {1, x, 1, 0, 1, 0};
    for (u32 i = 0; i < 6; ++i)
      xfmem[XFMEM_SETPROJECTION + i] = std::bit_cast<u32>(orthographic[i]);
    xfmem[XFMEM_SETPROJECTIONTYPE] = static_cast<u32>(ProjectionType::Orthographic);
  }
};

TEST_F(CPUCullConsoleTest, UsesTheProjectionTheVertexShaderConstantsGetFromXF)
{
  // Words 0, 5 and 10 are the diagonal of a matrix with rows of four, which gives the identity.
  for (u32 i = 0; i < 12; ++i)
    xfmem[XFMEM_POSMATRICES + i] = std::bit_cast<u32>(i % 5 == 0 ? 1.0f : 0.0f);
  g_main_cp_state.matrix_index_a = 0;
  bpmem[BPMEM_GENMODE] = 0;
  xfmem[XFMEM_SETVIEWPORT + 1] = std::bit_cast<u32>(-240.0f);

  const TestLoader loader(2, false);
  const u32 stride = static_cast<u32>(loader.m_native_vtx_decl.stride);
  std::vector<u8> data(3 * stride);
  for (u32 i = 0; i < 3; ++i)
    std::memcpy(data.data() + i * stride, kPositiveTriangle[i].data(), 8);
  CPUCull cull;
  cull.Init();
  XFStateManager& xf = m_console->GetXFStateManager();

  SetProjectionOffset(0.0f);
  xf.SetProjectionChanged();
  EXPECT_FALSE(
      cull.AreAllVerticesCulled(*m_console, loader, Primitive::GX_DRAW_TRIANGLES, data.data(), 3));
  // The offset moves x to between -10.5 and -9.5, well past the left plane, so the run is culled
  // once the constants are rebuilt.
  SetProjectionOffset(-10.0f);
  xf.SetProjectionChanged();
  EXPECT_TRUE(
      cull.AreAllVerticesCulled(*m_console, loader, Primitive::GX_DRAW_TRIANGLES, data.data(), 3));
  // Unchanged as far as the tracker knows: the constants, and so the culling, keep the last one.
  SetProjectionOffset(0.0f);
  EXPECT_TRUE(
      cull.AreAllVerticesCulled(*m_console, loader, Primitive::GX_DRAW_TRIANGLES, data.data(), 3));
  // Culling itself must have taken up the change and cleared the flag, as nothing else in this
  // test does so.
  EXPECT_FALSE(xf.DidProjectionChange());
}
} // namespace
