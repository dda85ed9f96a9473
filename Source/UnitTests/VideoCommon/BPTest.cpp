/*
 * Sends register writes through LoadBPReg on a fixture console and checks what comes out: register
 * memory, pixel shader constants, log text, quirk reports and the calls made on the backends.
 * BPTest puts a recording texture cache and a recording gfx object into the global pointers, so
 * copies, flushes, scissors and viewports can be read back. Write is the usual way in; the fog,
 * scissor, viewport and pixel format tests call their functions directly. Register memory and
 * configuration are global, so the order of writes within a test matters.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/LogCapture.h"
#include "TestSupport/Video/MemoryEFBInterface.h"
#include "TestSupport/Video/RecordingGfx.h"
#include "TestSupport/Video/TexelEFB.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Fifo/PixelEngine.h"
#include "VideoCommon/Presentation/EFBInterface.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Registers/BPFunctions.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/BPStructs.h"
#include "VideoCommon/Registers/BoundingBox.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace
{
class RecordingTextureCache final : public TextureCacheBase
{
public:
  using TextureCacheBase::TextureCacheBase;
  void CopyRenderTargetToTexture(const CopyRequest& request) override { copies.push_back(request); }
  void FlushEFBCopies() override { ++flushes; }
  void ResetUncachedBindings() override {}

  std::vector<CopyRequest> copies;
  int flushes = 0;
};

class BPTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    auto cache = std::make_unique<RecordingTextureCache>(*m_console);
    // The raw pointer is taken before the move empties the local owner. The global owns the object
    // from then on, so m_cache is valid only until TearDown resets it; m_gfx works the same way.
    m_cache = cache.get();
    g_texture_cache = std::move(cache);
    auto gfx = std::make_unique<RecordingGfx>();
    m_gfx = gfx.get();
    g_gfx = std::move(gfx);
    Pixel().dirty = false;
  }
  void TearDown() override
  {
    g_texture_cache.reset();
    g_gfx.reset();
    VideoFixture::TearDown();
  }

  // The capture lives only for this call, so the returned text belongs to this one register write.
  std::string Write(u8 reg, u32 value)
  {
    LogCapture capture({"Video"});
    LoadBPReg(*m_console, reg, value, 0);
    return capture.Take();
  }

  // A copy of w x h at (x, y) to 0x00100000 with a 640-byte stride.
  void SetUpCopy(u32 x, u32 y, u32 w, u32 h)
  {
    // The x field takes the low 10 bits with y above it, and sizes are stored less one: 8 x 8
    // becomes 7 | (7 << 10) = 0x1C07. A width or height of 0 would wrap round. Address and stride
    // count 32-byte units, so a stride of 640 is written as 20.
    Write(BPMEM_EFB_TL, x | (y << 10));
    Write(BPMEM_EFB_WH, (w - 1) | ((h - 1) << 10));
    Write(BPMEM_EFB_ADDR, 0x00100000 / 32);
    Write(BPMEM_EFB_STRIDE, 640 / 32);
  }

  PixelShaderManager& Pixel() { return m_console->GetPixelShaderManager(); }

  RecordingTextureCache* m_cache = nullptr;
  RecordingGfx* m_gfx = nullptr;
};
} // namespace

// The mask applies to one write and then returns to all ones. Under 0x0000FF, 0xABCDEF changes
// only the low byte and gives 0x0000EF; the same value written again lands whole.
TEST_F(BPTest, TheMaskRegisterLimitsExactlyTheNextWrite)
{
  Write(BPMEM_BP_MASK, 0x0000FF);
  EXPECT_EQ(bpmem[BPMEM_BP_MASK], 0x0000FFu);
  Write(0xF4, 0xABCDEF);
  EXPECT_EQ(bpmem[0xF4], 0x0000EFu);
  EXPECT_EQ(bpmem[BPMEM_BP_MASK], 0xFFFFFFu);
  Write(0xF4, 0xABCDEF);
  EXPECT_EQ(bpmem[0xF4], 0xABCDEFu);
}

TEST_F(BPTest, UnchangedStateIsSkippedButCommandsAct)
{
  g_vertex_manager->m_rasterization_changed = false;
  // The low bits reach the pixel constants without touching rasterization. Bit 14, the bottom of
  // the cull mode field, does touch it, which is why the later write adds 0x4000.
  Write(BPMEM_GENMODE, 1);
  EXPECT_TRUE(Pixel().dirty);
  EXPECT_EQ(Pixel().constants.bpmem_genmode, 1u);
  EXPECT_FALSE(g_vertex_manager->m_rasterization_changed);
  Write(BPMEM_GENMODE, 1 | 0x4000);
  EXPECT_TRUE(g_vertex_manager->m_rasterization_changed);

  Write(BPMEM_BLENDMODE, 0x18);
  // Counted after the first write of 0x18, since that one may itself flush. Repeating the value
  // must then neither flush nor mark blending as changed.
  const u64 flushes = Flushes();
  g_vertex_manager->m_blending_changed = false;
  Write(BPMEM_BLENDMODE, 0x18);
  EXPECT_EQ(Flushes(), flushes);
  EXPECT_FALSE(g_vertex_manager->m_blending_changed);

  SetUpCopy(0, 0, 8, 8);
  // A trigger is a command and not state, so the skipping of unchanged values must not swallow the
  // second write.
  Write(BPMEM_TRIGGER_EFB_COPY, 0x10);
  Write(BPMEM_TRIGGER_EFB_COPY, 0x10);
  EXPECT_EQ(m_cache->copies.size(), 2u);
}

TEST_F(BPTest, DrawDoneAndTokensReachThePixelEngine)
{
  // Value 0x02 flushes pending copies on each write, even when repeated. Value 0x03 is only
  // logged, so the count stays at 2.
  Write(BPMEM_SETDRAWDONE, 0x02);
  Write(BPMEM_SETDRAWDONE, 0x02);
  EXPECT_EQ(m_cache->flushes, 2);
  EXPECT_NE(Write(BPMEM_SETDRAWDONE, 0x03).find("GXSetDrawDone ??? (value 0X03)"),
            std::string::npos);
  EXPECT_EQ(m_cache->flushes, 2);

  Write(BPMEM_PE_TOKEN_INT_ID, 0x1234);
  AdvanceTicks(1000);
  EXPECT_EQ(m_system.GetPixelEngine().GetToken(), 0x1234u);
}

TEST_F(BPTest, EFBCopiesAreClampedToTheEFB)
{
  // Columns 636 to 643 are asked for but the EFB ends at 640, so 4 remain. The log quotes the size
  // as requested, the recorded copy the size after clamping.
  SetUpCopy(636, 0, 8, 8);
  EXPECT_NE(
      Write(BPMEM_TRIGGER_EFB_COPY, 0x10).find("Oversized EFB copy: 8x8 (offset 636,0 stride 640)"),
      std::string::npos);
  ASSERT_EQ(m_cache->copies.size(), 1u);
  EXPECT_EQ(m_cache->copies[0].width, 4u);
  EXPECT_EQ(m_cache->copies[0].height, 8u);
  EXPECT_EQ(m_cache->copies[0].src_rect, (Rectangle{636, 0, 640, 8}));
  EXPECT_EQ(m_cache->copies[0].copy_format, 1u);

  // Off the EFB: no copy, no clear; a display copy only turns the bounding box off.
  SetUpCopy(640, 0, 8, 8);
  // Trigger bit 0x4000 marks a display copy and 0x0800 a clear. Only the write with 0x4000 may
  // switch the box off, and the copy count stays at the 1 from above.
  g_bounding_box->Enable(m_system.GetPixelShaderManager());
  Write(BPMEM_TRIGGER_EFB_COPY, 0x0800);
  EXPECT_TRUE(g_bounding_box->IsEnabled());
  Write(BPMEM_TRIGGER_EFB_COPY, 0x4800);
  EXPECT_FALSE(g_bounding_box->IsEnabled());
  EXPECT_EQ(m_cache->copies.size(), 1u);
}

TEST_F(BPTest, DisplayCopiesScaleTheirLines)
{
  int frames = 0;
  const Common::EventHook hook =
      VideoEvents::FrameEndEvent.Register([&frames](VideoCommon::ConsoleServices&) { ++frames; });
  SetUpCopy(0, 0, 640, 480);
  Write(BPMEM_DISPLAYCOPYYSCALE, 256);
  Write(BPMEM_TRIGGER_EFB_COPY, 0x4000);
  // The scale register divides into 256, so 256 keeps the 480 lines and 128 doubles the spacing.
  // The last line sits at 479 * 2 = 958, which makes 959 lines and not 960.
  Write(BPMEM_DISPLAYCOPYYSCALE, 128);
  Write(BPMEM_TRIGGER_EFB_COPY, 0x4400);
  ASSERT_EQ(m_cache->copies.size(), 2u);
  EXPECT_EQ(m_cache->copies[0].copy_format, 15u);
  EXPECT_EQ(m_cache->copies[0].height, 480u);
  EXPECT_EQ(m_cache->copies[1].height, 959u);
  EXPECT_FLOAT_EQ(m_cache->copies[1].y_scale, 2.0f);
  EXPECT_EQ(frames, 2);
}

TEST_F(BPTest, ACopyWithoutStrideOnlyClears)
{
  // The area is 4 x 4 pixels, so (3, 3) is the last pixel cleared and (4, 4) the first left alone.
  // A stride of 0 suppresses the copy but not the clear asked for by 0x0800.
  SetUpCopy(0, 0, 4, 4);
  Write(BPMEM_EFB_STRIDE, 0);
  Write(BPMEM_BLENDMODE, 0x18);
  Write(BPMEM_CLEAR_AR, 0x00FF);
  // In hexadecimal, G = 80 is kept in 6 bits as 20 and widened to 20 << 2 | 20 >> 4 = 82. B = 40
  // is kept in 5 bits as 08 and widened to 08 << 3 | 08 >> 2 = 42.
  Write(BPMEM_CLEAR_GB, 0x8040);
  Write(BPMEM_ZCOMPARE, static_cast<u32>(PixelFormat::RGB565_Z16));
  ScopedTexelEFB efb(*m_console, Manager());
  ASSERT_TRUE(efb.initialized());
  g_active_config.bEFBAccessEnable = true;
  g_efb_interface->PokeColor(3, 3, 0);
  g_efb_interface->PokeColor(4, 4, 0);
  Write(BPMEM_TRIGGER_EFB_COPY, 0x0800);
  EXPECT_TRUE(m_cache->copies.empty());
  // RGB565 has no alpha to clear.
  EXPECT_EQ(g_efb_interface->PeekColor(3, 3), 0x00FF8242u);
  EXPECT_EQ(g_efb_interface->PeekColor(4, 4), 0u);
}

TEST_F(BPTest, TlutSourcesAreCutOnAGameCube)
{
  Memory::MemoryManager& memory = m_system.GetMemory();
  memory.Write_U32(0xCAFEF00D, 0);
  // In 32-byte units this source is 0x02000000. With wii_override off it is expected to wrap to
  // address 0, where the marker word was put.
  Write(BPMEM_LOADTLUT0, 0x100000);
  m_console->wii_override = false;
  Write(BPMEM_LOADTLUT1, 1u << 10);
  EXPECT_EQ(s_tex_mem[0], 0xCA);
  EXPECT_EQ(s_tex_mem[3], 0x0D);
}

TEST_F(BPTest, PreloadsStayInsideTextureMemory)
{
  Write(BPMEM_PRELOAD_ADDR, 0);
  // This leaves 64 bytes, two 32-byte units, before the end of texture memory, while the count
  // asks for 0x7FFF units. Nothing is asserted: the test passes by running both loads without a
  // crash.
  Write(BPMEM_PRELOAD_TMEMEVEN, (TMEM_SIZE - 64) / 32);
  Write(BPMEM_PRELOAD_TMEMODD, 0);
  Write(BPMEM_PRELOAD_MODE, 0x7FFF);
  Write(BPMEM_PRELOAD_MODE, 0x7FFF | (3u << 15));
  SUCCEED();
}

TEST_F(BPTest, UnknownRegistersAreStoredReportedAndLogged)
{
  for (u8 reg : {u8{0x05}, u8{0xFF}, u8{0x9C}})
  {
    m_quirks.quirks.clear();
    const std::string log = Write(reg, 0x123);
    EXPECT_EQ(bpmem[reg], 0x123u);
    EXPECT_TRUE(Reported(GameQuirk::UsesUnknownBPCommand));
    EXPECT_NE(
        log.find(fmt::format("Unknown BP opcode: address = {:#010x} value = 0x00000123", reg)),
        std::string::npos)
        << log;
  }
}

TEST_F(BPTest, TevRegistersSplitIntoSignedComponents)
{
  // Each half holds an 11-bit signed number: 0x7FF is 2047 - 2048 = -1 and 0x400 is 1024 - 2048 =
  // -1024. Bit 23 sends the pair to k, otherwise it goes to color. The even register carries red
  // and alpha; the odd one has blue in the low half and green in the high half, so index 2 gets 5.
  Write(0xE2, 0x7FF | (0x400u << 12) | (1u << 23));
  EXPECT_EQ(Pixel().constants.k[1][0], -1);
  EXPECT_EQ(Pixel().constants.k[1][3], -1024);
  Write(0xE3, 0x005 | (0x006u << 12));
  EXPECT_EQ(Pixel().constants.color[1][1], 6);
  EXPECT_EQ(Pixel().constants.color[1][2], 5);
}

TEST(BPFogBlendTest, FogAndLogicOpCorners)
{
  // The arguments are the top 20 bits of a float, so 0x7F800 is +infinity and 0xFF800 is
  // -infinity. When both are infinite, A becomes 0 and C an infinity of the sign opposite to A's;
  // with a finite C both pass through.
  EXPECT_EQ(GetFogA(0x7F800, 0x7F800), 0.0f);
  EXPECT_EQ(GetFogC(0x7F800, 0x7F800), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(GetFogC(0xFF800, 0x7F800), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isinf(GetFogA(0x7F800, 0x00000)));
  EXPECT_EQ(GetFogC(0x7F800, 0x1F800), std::bit_cast<float>(0x1F800u << 12));
  // Bit 1 asks for the logic op, bit 0 for blending, and bits 12 to 15 choose the operation.
  // Operation 5 counts as no logic op, and blending wins when both bits are set.
  EXPECT_FALSE(UseLogicOp(0x5002));
  EXPECT_TRUE(UseLogicOp(0x3002));
  EXPECT_FALSE(UseLogicOp(0x0003));
}

TEST(BPScissorTest, CandidatesAndTheBestOne)
{
  // Scissor (342, 342)-(981, 869) with the offset fields at 171.
  const u32 tl = 342 | (342u << 12);
  // Right and bottom are inclusive and the offset fields count pairs of pixels: 171 * 2 = 342, so
  // the right edge is 981 - 342 + 1 = 640 and the bottom 869 - 342 + 1 = 528.
  const u32 br = 869 | (981u << 12);
  const u32 off = 171 | (171u << 10);
  const BPFunctions::ScissorResult result =
      BPFunctions::ComputeScissorRectsWithViewport(tl, br, off, 0, 640, 0, 528);
  ASSERT_EQ(result.m_result.size(), 1u);
  EXPECT_EQ(result.m_result[0].rect, (Rectangle{0, 0, 640, 528}));
  EXPECT_EQ(result.m_result[0].x_off, 342);
  EXPECT_EQ(result.m_result[0].y_off, 342);

  EXPECT_TRUE(BPFunctions::ComputeScissorRectsWithViewport(10 << 12, 5 << 12, 0, 0, 640, 0, 528)
                  .m_result.empty());
}

// Viewport edges come from guest floats: values past the int range and NaN rank the candidates
// as the nearest representable edges do (and convert without undefined behaviour).
TEST(BPScissorTest, ViewportEdgesOutsideTheIntRangeRankLikeTheClampedOnes)
{
  // A scissor wide enough for several candidate offsets.
  const u32 tl = 0;
  const u32 br = 2047 | (2047u << 12);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const BPFunctions::ScissorResult wild =
      BPFunctions::ComputeScissorRectsWithViewport(tl, br, 0, -2.3e18f, 2.3e18f, nan, 1e30f);
  const BPFunctions::ScissorResult tame = BPFunctions::ComputeScissorRectsWithViewport(
      tl, br, 0, -16777216.0f, 16777216.0f, 0.0f, 16777216.0f);
  // A single candidate would prove nothing about ranking. The sizes are asserted before the loop
  // so that indexing both lists stays in range.
  ASSERT_GT(wild.m_result.size(), 1u);
  ASSERT_EQ(wild.m_result.size(), tame.m_result.size());
  for (std::size_t i = 0; i < wild.m_result.size(); ++i)
  {
    EXPECT_EQ(wild.m_result[i].rect, tame.m_result[i].rect) << i;
    EXPECT_EQ(wild.m_result[i].x_off, tame.m_result[i].x_off) << i;
    EXPECT_EQ(wild.m_result[i].y_off, tame.m_result[i].y_off) << i;
  }
  // Edges given the wrong way round are taken in order.
  const BPFunctions::ScissorResult swapped =
      BPFunctions::ComputeScissorRectsWithViewport(tl, br, 0, 640, 0, 528, 0);
  const BPFunctions::ScissorResult ordered =
      BPFunctions::ComputeScissorRectsWithViewport(tl, br, 0, 0, 640, 0, 528);
  ASSERT_EQ(swapped.m_result.size(), ordered.m_result.size());
  EXPECT_EQ(swapped.m_result.back().rect, ordered.m_result.back().rect);
}

TEST_F(BPTest, ScissorAndViewportReachTheGfx)
{
  g_backend_info.bSupportsReversedDepthRange = true;
  g_backend_info.bSupportsDepthClamp = true;
  // These fields work out to x = 662 - 320 - 342 = 0, y = 606 - 264 - 342 = 0 and a size of 640 x
  // 528, with depth from 0 to 16777215.
  Viewport vp{320, -264, 16777215, 342 + 320, 342 + 264, 16777215};
  BPFunctions::SetScissorAndViewport(g_framebuffer_manager.get(), 10 << 12, 5 << 12, 0, vp);
  // An empty scissor still sets a rectangle, or the previous one would stay in force. The pixel at
  // (1000, 1000) lies outside the 640 x 528 EFB.
  EXPECT_EQ(m_gfx->scissors_set.back(), (Rectangle{1000, 1000, 1001, 1001}));

  const u32 tl = 342 | (342u << 12);
  const u32 br = 869 | (981u << 12);
  const u32 off = 171 | (171u << 10);
  BPFunctions::SetScissorAndViewport(g_framebuffer_manager.get(), tl, br, off, vp);
  EXPECT_EQ(m_gfx->scissors_set.back(), (Rectangle{0, 0, 640, 528}));
  // The negative height field still gives a positive height.
  EXPECT_FLOAT_EQ(m_gfx->viewports_set.back()[0], 0.0f);
  EXPECT_FLOAT_EQ(m_gfx->viewports_set.back()[1], 0.0f);
  EXPECT_FLOAT_EQ(m_gfx->viewports_set.back()[2], 640.0f);
  EXPECT_FLOAT_EQ(m_gfx->viewports_set.back()[3], 528.0f);
  EXPECT_FLOAT_EQ(m_gfx->viewports_set.back()[4], 16777215.0f / 16777216.0f);
  EXPECT_FLOAT_EQ(m_gfx->viewports_set.back()[5], 0.0f);

  // Without a reversed range each depth is subtracted from 1: 1 - 16777215 / 16777216 = 1 /
  // 16777216, and 1 - 0 = 1.
  g_backend_info.bSupportsReversedDepthRange = false;
  BPFunctions::SetScissorAndViewport(g_framebuffer_manager.get(), tl, br, off, vp);
  EXPECT_FLOAT_EQ(m_gfx->viewports_set.back()[4], 1.0f / 16777216.0f);
  EXPECT_FLOAT_EQ(m_gfx->viewports_set.back()[5], 1.0f);
  g_backend_info = BackendInfo{};
}

TEST_F(BPTest, PixelFormatChangesReinterpretTheEFB)
{
  g_config.bEFBEmulateFormatChanges = true;
  UpdateActiveConfig();
  ScopedEFBInterface efb(std::make_unique<MemoryEFBInterface>(*m_console));
  g_active_config.bEFBAccessEnable = true;
  // The pixel engine's alpha read mode: the stored alpha.
  HardwareFixture::Write<u16>(0x0C001008, 2);
  g_framebuffer_manager->StorePixelFormat(FramebufferManager::INVALID_PIXEL_FORMAT);
  g_efb_interface->PokeColor(0, 0, 0xFF123456);
  BPFunctions::OnPixelFormatChange(g_framebuffer_manager.get(), 0, 0);
  BPFunctions::OnPixelFormatChange(g_framebuffer_manager.get(), 3, 0);
  EXPECT_EQ(g_efb_interface->PeekColor(0, 0), 0xFF123456u);

  LogCapture capture({"Video"});
  BPFunctions::OnPixelFormatChange(g_framebuffer_manager.get(), 4, 0);
  BPFunctions::OnPixelFormatChange(g_framebuffer_manager.get(), 0, 0);
  EXPECT_TRUE(capture.Contains("Unhandled EFB format change: Y8 (4) to RGB8_Z24 (0)"));

  // Widening repeats the top two bits: 0x23 becomes 0x23 << 2 | 0x23 >> 4 = 0x8E. The result also
  // shows that the unhandled change above left the pixel's bits alone.
  BPFunctions::OnPixelFormatChange(g_framebuffer_manager.get(), 1, 0);
  // RGB8 0x123456 read as RGBA6: r=0x04 g=0x23 b=0x11 a=0x16, each widened to 8 bits.
  EXPECT_EQ(g_efb_interface->PeekColor(0, 0), 0x59108E45u);
  g_config.bEFBEmulateFormatChanges = false;
  UpdateActiveConfig();
}
