/*
 * Drives the vertex loader manager with synthetic vertex runs and checks what reaches a recording
 * graphics backend and vertex manager. The fixture installs the recorder, empties the loader cache
 * and sets a position-only format; its helpers write the CP registers, feed zeroed vertices and
 * read back the requested batch sizes. A second fixture adds a transform that leaves positions
 * unchanged, so that a triangle can be followed to the depth slope, the shader constants and CPU
 * culling. The registers are globals written directly, so the tests must raise the dirty flags
 * themselves before the manager looks again.
 */
#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/HW/Memmap.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Video/RecordingGfx.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Registers/XFStructs.h"
#include "VideoCommon/Shaders/ConstantManager.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"
#include "VideoCommon/Vertex/VertexLoaderBase.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace
{
using OpcodeDecoder::Primitive;
using Request = RecordingVertexManager::Request;

// Positions as three direct floats: 12 guest bytes, 12 host bytes.
constexpr u32 kDirectPosition = 1u << 9;
// The position field starts at bit 9 of the low descriptor word. The value 2 selects an 8-bit
// index into the position array, where 1 puts the data in the vertex itself.
constexpr u32 kIndexedPosition = 2u << 9;
// Bit 0 asks for three components instead of two, and format 4 from bit 1 upwards is float, so the
// word is 1 | 8 = 9.
constexpr u32 kFloatXYZ = 1 | (4u << 1);
constexpr u32 kVertexSize = 12;

class VertexLoaderManagerTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    auto gfx = std::make_unique<RecordingGfx>();
    // The raw pointer is taken before the move because g_gfx owns the recorder from then on. m_gfx
    // only serves to read the recorded calls and must not be deleted.
    m_gfx = gfx.get();
    g_gfx = std::move(gfx);
    // Loaders cached by an earlier test must go first, or the tests that count newly created
    // loaders and formats would find old ones.
    VertexLoaderManager::Clear();
    VertexLoaderManager::Init();
    m_saved_info = g_backend_info;
    SetFormat(0, kDirectPosition, kFloatXYZ);
    // The XF side agrees with a position-only vertex.
    xfmem[XFMEM_VTXSPECS] = 0;
  }
  void TearDown() override
  {
    VertexLoaderManager::Clear();
    // Puts back the capability flags that the line expansion test switches.
    g_backend_info = m_saved_info;
    g_config.bPreferVSForLinePointExpansion = false;
    VideoFixture::TearDown();
  }

  static void SetFormat(u32 vat, u32 vcd_low, u32 group_a)
  {
    g_main_cp_state.vtx_desc.low.hex = vcd_low;
    g_main_cp_state.vtx_attr[vat].g0.hex = group_a;
    // The registers are written without going through the command stream, so all eight attribute
    // groups and the array bases are marked dirty by hand. Otherwise the next run could carry on
    // with the loader and pointers of the old format.
    VertexLoaderManager::s_main_group_dirty = 0xFF;
    VertexLoaderManager::s_array_bases_dirty = true;
  }

  // Suits 12-byte vertices only. A test with another vertex size has to fill m_data and call
  // RunVertices itself.
  int Run(Primitive primitive, int count, u32 vat = 0)
  {
    // A negative count must reach RunVertices unchanged but cannot size a buffer, so it is clamped
    // here alone. The four extra bytes give data() real storage even for a count of zero; three
    // vertices make 3 * 12 + 4 = 40 bytes.
    m_data.assign(std::size_t(count > 0 ? count : 0) * kVertexSize + 4, 0);
    return VertexLoaderManager::RunVertices(*m_console, vat, primitive, count, m_data.data());
  }

  std::vector<u32> RequestedCounts() const
  {
    std::vector<u32> counts;
    for (const Request& request : Manager().requests)
      counts.push_back(request.count);
    return counts;
  }

  RecordingGfx* m_gfx = nullptr;
  std::vector<u8> m_data;

private:
  BackendInfo m_saved_info;
};
} // namespace

// Triangles can be cut between batches, whereas a strip needs its neighbouring vertices and goes
// in one piece. The limit 16380 divides by 2, 3 and 4, so a cut never falls inside a line,
// triangle or quad.
TEST_F(VertexLoaderManagerTest, SplittableRunsGoInBatchesOf16380)
{
  const u32 prims = g_stats.this_frame.num_prims;
  const u32 joins = g_stats.this_frame.num_primitive_joins;
  EXPECT_EQ(Run(Primitive::GX_DRAW_TRIANGLES, 40000), int(40000 * kVertexSize));
  // 40000 - 2 * 16380 leaves 7240 for the last request.
  EXPECT_EQ(RequestedCounts(), (std::vector<u32>{16380, 16380, 7240}));
  // Each batch added its own indices and vertices to the one open batch.
  EXPECT_EQ(Manager().BatchVertices(), 40000u);
  // All three parts are written back to back: 40000 vertices of 12 host bytes.
  EXPECT_EQ(Manager().BatchCurrent() - Manager().BatchStart(), 40000 * 12);
  EXPECT_EQ(g_stats.this_frame.num_prims, prims + 40000);
  // The join counter goes up once for the whole run, not once for each of its three parts.
  EXPECT_EQ(g_stats.this_frame.num_primitive_joins, joins + 1);

  Manager().requests.clear();
  // Closes the open batch so that the strip starts with an empty one.
  Manager().Flush();
  EXPECT_EQ(Run(Primitive::GX_DRAW_TRIANGLE_STRIP, 40000), int(40000 * kVertexSize));
  EXPECT_EQ(RequestedCounts(), (std::vector<u32>{40000}));

  // Nothing at all for no vertices.
  Manager().requests.clear();
  EXPECT_EQ(Run(Primitive::GX_DRAW_TRIANGLES, 0), 0);
  EXPECT_TRUE(Manager().requests.empty());
}

// The count is refused before any buffer is requested, and the return value 0 tells the caller
// that no vertex bytes were consumed.
TEST_F(VertexLoaderManagerTest, NegativeCountsAreRefused)
{
  m_alerts.clear();
  EXPECT_EQ(Run(Primitive::GX_DRAW_TRIANGLES, -3), 0);
  EXPECT_TRUE(m_alerts.Saw("count > 0"));
  EXPECT_TRUE(Manager().requests.empty());
}

TEST_F(VertexLoaderManagerTest, CullAllCullsOnlyTriangles)
{
  // Sets both bits of the cull mode field, which starts at bit 14. Quads are turned into triangles
  // and so obey it; lines and points have no facing and must still be drawn.
  bpmem[BPMEM_GENMODE] = 3u << 14;
  Run(Primitive::GX_DRAW_QUADS, 4);
  Run(Primitive::GX_DRAW_LINES, 2);
  Run(Primitive::GX_DRAW_POINTS, 1);
  ASSERT_EQ(Manager().requests.size(), 3u);
  EXPECT_TRUE(Manager().requests[0].cull_all);
  EXPECT_FALSE(Manager().requests[1].cull_all);
  EXPECT_FALSE(Manager().requests[2].cull_all);
  bpmem[BPMEM_GENMODE] = 0;
}

// Loaders are shared by descriptor and attribute contents, not by table number, and native formats
// are shared one level further down, by the declaration that a loader produces.
TEST_F(VertexLoaderManagerTest, EqualDescriptorsShareLoadersAndFormats)
{
  // The counter is compared relative to this value because it need not start at zero.
  const u32 loaders = g_stats.num_vertex_loaders;
  g_main_cp_state.vtx_attr[1] = g_main_cp_state.vtx_attr[0];
  VertexLoaderBase* first = VertexLoaderManager::GetOrCreateLoader(0);
  EXPECT_EQ(VertexLoaderManager::GetOrCreateLoader(1), first);
  EXPECT_EQ(g_stats.num_vertex_loaders, loaders + 1);

  // A different fraction makes another loader with a byte-identical declaration.
  g_main_cp_state.vtx_attr[2].g0.hex = kFloatXYZ | (3u << 4);
  // The fraction has no effect on float positions, but it is part of the attribute bits, so the
  // lookup treats it as a new loader.
  VertexLoaderBase* second = VertexLoaderManager::GetOrCreateLoader(2);
  EXPECT_NE(second, first);
  EXPECT_EQ(g_stats.num_vertex_loaders, loaders + 2);
  ASSERT_NE(first->m_native_vertex_format, nullptr);
  EXPECT_EQ(second->m_native_vertex_format, first->m_native_vertex_format);
  EXPECT_EQ(m_gfx->Count(RecordingGfx::Call::CreateNativeVertexFormat), 1u);

  // The preprocess pass builds the same loader without a native format of its own.
  g_preprocess_cp_state.vtx_desc = g_main_cp_state.vtx_desc;
  g_preprocess_cp_state.vtx_attr[0] = g_main_cp_state.vtx_attr[0];
  // The template argument selects the preprocess registers. With equal contents the lookup ends at
  // the same cached object, and the loader count stays where it was.
  EXPECT_EQ(VertexLoaderManager::GetOrCreateLoader<true>(0), first);
  EXPECT_EQ(g_stats.num_vertex_loaders, loaders + 2);
}

// Vertices of one batch share a native format, so a run with another format has to flush what is
// open before it writes its own vertices.
TEST_F(VertexLoaderManagerTest, AFormatChangeFlushes)
{
  Run(Primitive::GX_DRAW_TRIANGLES, 3);
  const NativeVertexFormat* format = VertexLoaderManager::GetCurrentVertexFormat();
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->GetVertexDeclaration().stride, 12);
  Run(Primitive::GX_DRAW_TRIANGLES, 3);
  // The same format again: the second run joins the open batch, 3 + 3 = 6.
  EXPECT_EQ(Manager().BatchVertices(), 6u);

  // Position and one direct RGBA8 colour.
  SetFormat(0, kDirectPosition | (1u << 13), kFloatXYZ | (5u << 14));
  xfmem[XFMEM_VTXSPECS] = 1;
  // The colour adds four bytes to the 12 of the position, so Run with its fixed vertex size cannot
  // be used here; three vertices consume 48 bytes.
  m_data.assign(3 * 16 + 4, 0);
  EXPECT_EQ(VertexLoaderManager::RunVertices(*m_console, 0, Primitive::GX_DRAW_TRIANGLES, 3,
                                             m_data.data()),
            48);
  // A count of 3 rather than 9 shows that the six older vertices were flushed first.
  EXPECT_EQ(Manager().BatchVertices(), 3u);
  EXPECT_NE(VertexLoaderManager::GetCurrentVertexFormat(), format);
}

// The uber format lets one shader input layout serve vertices that lack some attributes: the
// missing ones are still declared, with a valid type, and read bytes the vertex already has.
TEST_F(VertexLoaderManagerTest, UberFormatDeclaresEveryAttribute)
{
  VertexDeclaration decl;
  // Clears the padding along with the fields, so no stray bytes enter the declaration.
  std::memset(&decl, 0, sizeof(decl));
  decl.stride = 12;
  decl.position = {ComponentFormat::Float, 3, 0, true, false, {}};
  const VertexDeclaration uber =
      VertexLoaderManager::GetUberVertexFormat(decl)->GetVertexDeclaration();
  // The added attributes must not widen the vertex. The stride and the real position attribute
  // stay as given.
  EXPECT_EQ(uber.stride, 12);
  EXPECT_EQ(uber.position.components, 3);
  // Offset 0 lies inside any vertex that has data, and a single component keeps the placeholder
  // read within the first four bytes.
  for (const VertexAttribute& normal : uber.normals)
  {
    EXPECT_TRUE(normal.enable);
    EXPECT_EQ(normal.type, ComponentFormat::Float);
    EXPECT_EQ(normal.components, 1);
    EXPECT_EQ(normal.offset, 0);
  }
  for (const VertexAttribute& color : uber.colors)
  {
    EXPECT_TRUE(color.enable);
    EXPECT_EQ(color.type, ComponentFormat::UByte);
    EXPECT_EQ(color.components, 4);
  }
  for (const VertexAttribute& texcoord : uber.texcoords)
    EXPECT_TRUE(texcoord.enable && texcoord.components == 1 && !texcoord.integer);
  EXPECT_TRUE(uber.posmtx.enable && uber.posmtx.integer);
  EXPECT_EQ(uber.posmtx.type, ComponentFormat::UByte);
  // Asked again, the same format.
  EXPECT_EQ(VertexLoaderManager::GetUberVertexFormat(decl),
            VertexLoaderManager::GetUberVertexFormat(decl));
}

// The descriptor word is 0x2000 | 0x8000 = 0xa000 and the attribute word is 7 << 1 = 0xe, which
// are the values expected in the alert text below.
TEST_F(VertexLoaderManagerTest, ConfigurationMismatchesAreReported)
{
  // Two CP colours against none in XF; matrix indices that differ; an invalid position format
  // in an entry that the descriptor does not use for positions is reported all the same.
  SetFormat(3, (1u << 13) | (1u << 15), 7u << 1);
  xfmem[XFMEM_VTXSPECS] = 0;
  g_main_cp_state.matrix_index_a = 5;
  xfmem[XFMEM_SETMATRIXINDA] = 6;
  m_alerts.clear();
  // Has to exist before the check runs, because the matrix index and position format findings are
  // looked for in the log and not among the alerts.
  LogCapture capture({"Video"});
  VertexLoaderManager::CheckVertexConfiguration(3);
  EXPECT_TRUE(m_alerts.Saw("Mismatched configuration between CP and XF stages - 2/0 colors, 0/0 "
                           "normals, 0/0 texture coordinates. Please report on the issue "
                           "tracker.\n\nVCD: 0000a000 00000000\nVAT 3: 0000000e 00000000 "
                           "00000000\nXF vertex spec: 00000000"));
  EXPECT_TRUE(Reported(GameQuirk::MismatchedGPUColorsBetweenCPAndXF));
  // Normals agree at 0/0, so this quirk must stay unreported although the same check found other
  // mismatches.
  EXPECT_FALSE(Reported(GameQuirk::MismatchedGPUNormalsBetweenCPAndXF));
  EXPECT_TRUE(Reported(GameQuirk::MismatchedGPUMatrixIndicesBetweenCPAndXF));
  EXPECT_TRUE(Reported(GameQuirk::InvalidPositionComponentFormat));
  const std::string log = capture.Take();
  EXPECT_NE(log.find("Mismatched matrix index configuration between CP and XF stages - index A: "
                     "00000005/00000006, index B 00000000/00000000."),
            std::string::npos);
  EXPECT_NE(log.find("Invalid position format 7 for VAT 3 - 0000000e 00000000 00000000"),
            std::string::npos);
  g_main_cp_state.matrix_index_a = 0;
  xfmem[XFMEM_SETMATRIXINDA] = 0;
}

// Array bases are guest addresses that games may leave unset. They are resolved to host pointers
// only for arrays that the current descriptor indexes, and the end of the memory is stored beside
// each pointer so that loaders can stop there.
TEST_F(VertexLoaderManagerTest, ArrayPointersReachTheEndOfTheirMemory)
{
  // Garbage bases of arrays the descriptor does not index are never looked up.
  g_main_cp_state.array_bases.fill(0xDEAD0000);
  VertexLoaderManager::array_host_pointers = {};
  m_alerts.clear();
  // SetUp marked the bases dirty and chose a direct position, so this update has work pending but
  // no array to resolve.
  VertexLoaderManager::UpdateVertexArrayPointers(*m_console);
  EXPECT_EQ(VertexLoaderManager::array_host_pointers, (std::array<u8*, 12>{}));
  EXPECT_TRUE(m_alerts.texts().empty());

  // An indexed position array: its reads may go as far as the end of RAM, no further.
  Memory::MemoryManager& memory = m_system.GetMemory();
  SetFormat(0, kIndexedPosition, kFloatXYZ);
  g_main_cp_state.array_bases[ARRAY_POSITION] = 0x00100000;
  VertexLoaderManager::UpdateVertexArrayPointers(*m_console);
  const std::span<u8> ram = memory.GetSpanForAddress(0);
  EXPECT_EQ(VertexLoaderManager::array_host_pointers[ARRAY_POSITION], ram.data() + 0x100000);
  // The end belongs to the whole RAM span, not to the array, whose length the registers do not
  // tell.
  EXPECT_EQ(VertexLoaderManager::array_host_ends[ARRAY_POSITION], ram.data() + ram.size());

  // An invalid base keeps the previous pointer.
  g_main_cp_state.array_bases[ARRAY_POSITION] = 0xDEAD0000;
  // Only the base changed since the last update, without SetFormat, so the flag has to be raised
  // again for the new value to be looked at.
  VertexLoaderManager::s_array_bases_dirty = true;
  VertexLoaderManager::UpdateVertexArrayPointers(*m_console);
  EXPECT_EQ(VertexLoaderManager::array_host_pointers[ARRAY_POSITION], ram.data() + 0x100000);
}

// A strip cannot be split, so one that does not fit even into an empty batch can never be drawn.
// It is skipped whole, and the byte count is still returned in full so that the command stream
// stays in step.
TEST_F(VertexLoaderManagerTest, ARunLargerThanAnEmptyBatchIsDropped)
{
  // Under vertex-shader expansion a line strip may address 0x3FFF vertices only.
  g_backend_info.bSupportsVSLinePointExpand = true;
  g_backend_info.bSupportsGeometryShaders = false;
  // The index limits depend on the two flags above, so the refresh must follow them.
  Manager().RefreshIndexGenerator();
  m_alerts.clear();
  EXPECT_EQ(Run(Primitive::GX_DRAW_LINE_STRIP, 65535), int(65535 * kVertexSize));
  EXPECT_TRUE(m_alerts.Saw("VertexManager: Too few remaining index values (65535 > 16383)."));
  // Neither vertices nor vertex bytes of the dropped run may remain in the batch, or the next run
  // would start behind them.
  EXPECT_EQ(Manager().BatchVertices(), 0u);
  EXPECT_EQ(Manager().BatchCurrent(), Manager().BatchStart());

  // The next run draws as usual.
  EXPECT_EQ(Run(Primitive::GX_DRAW_LINES, 4), int(4 * kVertexSize));
  EXPECT_EQ(Manager().BatchVertices(), 4u);
}

namespace
{
// Big-endian words as the command stream and guest memory hold them.
std::vector<u8> BigEndian(std::initializer_list<float> values)
{
  std::vector<u8> bytes;
  for (const float value : values)
  {
    const u32 word = std::bit_cast<u32>(value);
    // Highest byte first, whatever the host's byte order: 1.0f is 0x3F800000 and gives 3F 80 00
    // 00. The shift is signed so that the loop can end below zero.
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<u8>(word >> shift));
  }
  return bytes;
}

// Identity position matrix 0, an orthographic projection that keeps x, y and z, and a viewport
// of unit size at the origin: screen coordinates equal the positions.
class ScreenSpaceTest : public VertexLoaderManagerTest
{
protected:
  void SetUp() override
  {
    VertexLoaderManagerTest::SetUp();
    // Three rows of four values, each row with its translation last.
    LoadXF(0x000, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    LoadXF(XFMEM_SETVIEWPORT, {1, 1, 1, 0, 0, 0});
    LoadXF(XFMEM_SETPROJECTION, {1, 0, 1, 0, 1, 0});
    // The register takes a 32-bit integer, so 1 is spelled out as one big-endian word instead of
    // going through the float helper.
    const std::vector<u8> orthographic = {0, 0, 0, 1};
    LoadXFReg(*m_console, XFMEM_SETPROJECTIONTYPE, 1, orthographic.data());
    m_saved_cull = g_active_config.bCPUCull;
  }
  void TearDown() override
  {
    g_active_config.bCPUCull = m_saved_cull;
    VertexLoaderManagerTest::TearDown();
  }

  void LoadXF(u16 address, std::initializer_list<float> values)
  {
    const std::vector<u8> bytes = BigEndian(values);
    // The count is in 32-bit words, not bytes, and must fit into a u8.
    LoadXFReg(*m_console, address, static_cast<u8>(values.size()), bytes.data());
  }

  // Needs exactly nine floats, since the vertex count is fixed at three: 36 bytes of positions
  // plus the same four spare bytes that Run adds.
  int RunTriangle(std::initializer_list<float> positions)
  {
    m_data = BigEndian(positions);
    m_data.resize(m_data.size() + 4);
    return VertexLoaderManager::RunVertices(*m_console, 0, Primitive::GX_DRAW_TRIANGLES, 3,
                                            m_data.data());
  }

private:
  bool m_saved_cull = false;
};
} // namespace

TEST_F(ScreenSpaceTest, TheVertexFormatReachesTheVertexConstants)
{
  RunTriangle({0, 0, 0, 1, 0, 0, 0, 1, 0});
  const VertexShaderConstants& constants = m_system.GetVertexShaderManager().constants;
  EXPECT_EQ(constants.components, VertexLoaderManager::GetOrCreateLoader(0)->m_native_components);
  // The constant is in 32-bit words: a stride of 12 bytes / 4 = 3.
  EXPECT_EQ(constants.vertex_stride, 3u);
  EXPECT_EQ(constants.vertex_offset_rawpos, 3u << 16);
}

// From (0,0) to (1,0) the depth rises from 5 to 7, giving dfdx = 2; to (0,1) it rises to 8, giving
// dfdy = 3; at the origin it is 5.
TEST_F(ScreenSpaceTest, FlushTakesTheDepthPlaneOfTheLastTriangle)
{
  // The plane z = 2x + 3y + 5.
  RunTriangle({0, 0, 5, 1, 0, 7, 0, 1, 8});
  Manager().Flush();
  EXPECT_FLOAT_EQ(Manager().GetZSlope().dfdx, 2.0f);
  EXPECT_FLOAT_EQ(Manager().GetZSlope().dfdy, 3.0f);
  EXPECT_FLOAT_EQ(Manager().GetZSlope().f0, 5.0f);

  // With z-freeze the plane in force goes to the pixel constants.
  bpmem[BPMEM_GENMODE] = 1u << 19;
  // This triangle is flat at z = 1 and would give slopes of 0. The constants must still show 2, 3
  // and 5, the plane kept from the previous flush.
  RunTriangle({0, 0, 1, 1, 0, 1, 0, 1, 1});
  Manager().Flush();
  const PixelShaderConstants& constants = m_system.GetPixelShaderManager().constants;
  EXPECT_FLOAT_EQ(constants.czslope[0], 2.0f);
  EXPECT_FLOAT_EQ(constants.czslope[1], 3.0f);
  EXPECT_FLOAT_EQ(constants.czslope[2], 5.0f);
  EXPECT_FALSE(Manager().GetZSlope().dirty);
  bpmem[BPMEM_GENMODE] = 0;
}

// A culled batch costs no backend buffer. The buffer is reset only once a visible run arrives, and
// from then on the open batch takes whatever follows.
TEST_F(ScreenSpaceTest, CPUCullingHandsVisibleRunsToTheBackend)
{
  g_active_config.bCPUCull = true;
  const u32 resets = Manager().buffer_resets;
  // Wholly right of the clip volume: the batch stays in CPU memory and is not drawn.
  RunTriangle({5, 0, 0, 6, 0, 0, 5, 1, 0});
  // With the identity transform x runs from 5 to 6, while the clip volume ends at 1.
  EXPECT_TRUE(Manager().IsCullAllBatch());
  EXPECT_EQ(Manager().buffer_resets, resets);

  // A visible triangle moves into the backend's buffers, alone.
  RunTriangle({0, 0, 0.5f, 0.5f, 0, 0.5f, 0, 0.5f, 0.5f});
  EXPECT_FALSE(Manager().IsCullAllBatch());
  EXPECT_EQ(Manager().buffer_resets, resets + 1);
  // Three and not six: the culled triangle's vertices were discarded instead of being carried
  // over.
  ASSERT_EQ(Manager().BatchVertices(), 3u);
  const std::array<float, 9> host = {0, 0, 0.5f, 0.5f, 0, 0.5f, 0, 0.5f, 0.5f};
  EXPECT_EQ(std::memcmp(Manager().BatchStart(), host.data(), sizeof(host)), 0);

  // While that batch is open nothing more is culled.
  RunTriangle({5, 0, 0, 6, 0, 0, 5, 1, 0});
  EXPECT_FALSE(Manager().requests.back().cull_all);
  EXPECT_EQ(Manager().BatchVertices(), 6u);
}
