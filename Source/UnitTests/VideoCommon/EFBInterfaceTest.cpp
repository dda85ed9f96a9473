// CPU access to the EFB: the guest's colour and depth encodings, the alpha read modes, the
// bounds, and the request queue that carries peeks and pokes to the GPU thread.

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Video/RecordingVertexManager.h"
#include "TestSupport/Video/TexelEFB.h"
#include "TestSupport/Video/TexelGfx.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/AsyncRequests.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Fifo/Fifo.h"
#include "VideoCommon/Presentation/EFBInterface.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPMemory.h"

namespace
{
constexpr u32 kAlphaReadRegister = 0x0C001008;

// The depth format starts at bit 3, so format 1 adds 8, and the pixel format has to fit in the
// three bits below it.
u32 ZControl(PixelFormat pixel_format, u32 depth_format)
{
  return static_cast<u32>(pixel_format) | (depth_format << 3);
}

TEST(EFBAccessTest, ColorsAreAdjustedToThePixelFormat)
{
  struct Case
  {
    PixelFormat format;
    u32 stored_rgba;
    u32 peeked_argb;
  };
  // Stored texels have red in the lowest byte, peeked ones have blue there. Narrow channels lose
  // their low bits and repeat their top bits below: six-bit green 0x80 becomes 0x20 and widens to
  // 0x82, while blue 0x01 drops to 0. Formats without alpha read it as 0xFF.
  const Case cases[] = {
      // Red 0xFF, green 0x80, blue 0x01, alpha 0x41.
      {PixelFormat::RGBA6_Z24, 0x4101'80FF, 0x41FF'8200},
      // Red 0x84, green 0x41, blue 0x21.
      {PixelFormat::RGB565_Z16, 0x0021'4184, 0xFF84'4121},
      {PixelFormat::RGB565_Z16, 0x00FF'FFFF, 0xFFFF'FFFF},
      {PixelFormat::RGB8_Z24, 0x1234'5678, 0xFF78'5634},
      {PixelFormat::Z24, 0x0000'0000, 0xFF00'0000},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(static_cast<u32>(c.format));
    EXPECT_EQ(EFBAccess::AdjustColorForPixelFormat(c.stored_rgba, static_cast<u32>(c.format)),
              c.peeked_argb);
  }
}

TEST(EFBAccessTest, DepthTakesTheGuestEncodings)
{
  // Half of the range gives half of 2^24, so 1.0 would need a 25th bit and is held at 0xFFFFFF. A
  // negative depth ends at that maximum too, not at zero.
  EXPECT_EQ(EFBAccess::DepthToZ24(1.0f), 0xFFFFFFu);
  EXPECT_EQ(EFBAccess::DepthToZ24(-0.5f), 0xFFFFFFu);
  EXPECT_EQ(EFBAccess::DepthToZ24(0.5f), 0x800000u);
  EXPECT_EQ(EFBAccess::DepthToZ24(0.0f), 0u);

  struct Case
  {
    u32 z24, depth_format, z16;
  };
  // Formats 1 to 3 store the number of leading ones as an exponent above a mantissa of 14, 13 or
  // 12 bits. In format 1, 0xBFFFFF has one leading one; the zero after it is dropped and 14 ones
  // follow, giving 0x4000 | 0x3FFF = 0x7FFF. Format 3 stops counting at 12, as 12 bits are then
  // left for the mantissa, so 0xFFFFFF gives 0xCFFF. Formats 0 and 5 keep the top 16 bits.
  const Case cases[] = {
      {0x123456, 0, 0x1234}, {0x123456, 5, 0x1234}, {0xFFFFFF, 1, 0xFFFF}, {0x7FFFFF, 1, 0x3FFF},
      {0xBFFFFF, 1, 0x7FFF}, {0xE00000, 1, 0xC000}, {0xFFFFFF, 2, 0xFFFF}, {0xFE0000, 2, 0xE000},
      {0x000000, 2, 0x0000}, {0xFFFFFF, 3, 0xCFFF}, {0xFFF000, 3, 0xC000}, {0xFFEFFF, 3, 0xBFFF},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << std::hex << c.z24 << " in " << c.depth_format);
    EXPECT_EQ(EFBAccess::Convert24To16Depth(c.z24, c.depth_format), c.z16);
  }
}

class EFBInterfaceTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    StartEFB();
  }
  void TearDown() override
  {
    // The EFB was built on the console and the fixture's manager, so it goes before the base class
    // takes those down.
    m_efb.reset();
    VideoFixture::TearDown();
  }

  void StartEFB()
  {
    SetDirectReadbackCapabilities();
    m_efb = std::make_unique<ScopedTexelEFB>(*m_console, Manager());
    ASSERT_TRUE(m_efb->initialized());
    // After the device, which makes the edited settings active when it is created.
    g_active_config.bEFBAccessEnable = true;
  }

  void SetAlphaReadMode(u16 mode) { Write<u16>(kAlphaReadRegister, mode); }

  std::unique_ptr<ScopedTexelEFB> m_efb;
};

TEST_F(EFBInterfaceTest, PeeksApplyFormatAndAlphaMode)
{
  bpmem[BPMEM_ZCOMPARE] = ZControl(PixelFormat::RGBA6_Z24, 0);
  g_efb_interface->PokeColor(7, 9, 0x41FF'8001);
  struct Case
  {
    u16 mode;
    u32 peeked;
  };
  // One poke serves all three modes, so the mode acts on the peek and not on what is stored: 2
  // returns the stored alpha, 1 returns 0xFF and 0 returns 0x00.
  for (const Case& c : {Case{2, 0x41FF'8200}, Case{1, 0xFFFF'8200}, Case{0, 0x00FF'8200}})
  {
    SetAlphaReadMode(c.mode);
    EXPECT_EQ(g_efb_interface->PeekColor(7, 9), c.peeked) << c.mode;
  }

  AlertRecorder alerts;
  // Mode 3 reads like mode 0, and the alert comes with each peek instead of once.
  SetAlphaReadMode(3);
  EXPECT_EQ(g_efb_interface->PeekColor(7, 9), 0x00FF'8200u);
  EXPECT_EQ(g_efb_interface->PeekColor(7, 9), 0x00FF'8200u);
  EXPECT_EQ(alerts.texts().size(), 2u);
  EXPECT_TRUE(alerts.Saw("Invalid PE alpha read mode: 3"));
}

TEST_F(EFBInterfaceTest, PeeksOutsideTheEFBOrWithAccessOffReadZero)
{
  SetAlphaReadMode(2);
  g_efb_interface->PokeColor(639, 527, 0xFFFFFFFF);
  g_efb_interface->PokeDepth(639, 527, 0x123456);
  // Rejected peeks must leave the counter alone, so the three outside add nothing and the two at
  // the last valid texel, 639 by 527, add 2.
  const u32 peeks = g_stats.this_frame.num_efb_peeks;
  EXPECT_EQ(g_efb_interface->PeekColor(640, 0), 0u);
  EXPECT_EQ(g_efb_interface->PeekColor(0, 528), 0u);
  EXPECT_EQ(g_efb_interface->PeekDepth(640, 527), 0u);
  EXPECT_EQ(g_stats.this_frame.num_efb_peeks, peeks);
  EXPECT_EQ(g_efb_interface->PeekColor(639, 527), 0xFFFFFFFFu);
  EXPECT_EQ(g_efb_interface->PeekDepth(639, 527), 0x123456u);
  EXPECT_EQ(g_stats.this_frame.num_efb_peeks, peeks + 2);

  g_active_config.bEFBAccessEnable = false;
  EXPECT_EQ(g_efb_interface->PeekColor(639, 527), 0u);
  g_efb_interface->PokeColor(1, 1, 0xFFFFFFFF);
  // The count covers the earlier poke as well, so zero means that one is no longer waiting and the
  // one made with access off was never queued.
  EXPECT_EQ(g_framebuffer_manager->GetPendingColorPokeVertices(), 0u);
}

TEST_F(EFBInterfaceTest, DepthPeeksFollowTheDepthRangeAndSixteenBitForms)
{
  // The EFB starts cleared to the far plane: stored 0 without a reversed depth range.
  EXPECT_FLOAT_EQ(m_efb->depth().ReadDepth(0, 0), 0.0f);
  bpmem[BPMEM_ZCOMPARE] = ZControl(PixelFormat::Z24, 0);
  EXPECT_EQ(g_efb_interface->PeekDepth(0, 0), 0xFFFFFFu);
  bpmem[BPMEM_ZCOMPARE] = ZControl(PixelFormat::RGB565_Z16, 1);
  EXPECT_EQ(g_efb_interface->PeekDepth(0, 0), 0xFFFFu);

  // The poke takes 24 bits even while the format is a 16-bit one. The peek converts: 0x7FFFFF has
  // no leading one, which leaves exponent 0 and mantissa 0x3FFF.
  g_efb_interface->PokeDepth(3, 3, 0x7FFFFF);
  EXPECT_EQ(g_efb_interface->PeekDepth(3, 3), 0x3FFFu);
  // The depth format stays at 1 but has no effect with a 24-bit pixel format, so the full stored
  // value comes back.
  bpmem[BPMEM_ZCOMPARE] = ZControl(PixelFormat::RGB8_Z24, 1);
  EXPECT_EQ(g_efb_interface->PeekDepth(3, 3), 0x7FFFFFu);
}

// A peek from the CPU thread waits for every request pushed before it, so it sees the earlier
// pokes.
class DualCoreEFBInterfaceTest : public EFBInterfaceTest
{
protected:
  void SetUp() override
  {
    // Skips the parent's SetUp, because the dual-core setting has to be in place before the system
    // is initialized.
    HardwareFixture::SetUp();
    Config::SetCurrent(Config::MAIN_CPU_THREAD, true);
    m_system.Initialize();
    ASSERT_TRUE(m_system.IsDualCoreMode());
    m_console = std::make_unique<RecordingConsole>(m_system.GetVideoConsole());
    ASSERT_TRUE(m_backend.Initialize(m_system.GetVideoConsole(), {}));
    // The backend's start installs its own vertex manager; the device reads pokes from ours.
    g_vertex_manager = std::make_unique<RecordingVertexManager>();
    ASSERT_TRUE(g_vertex_manager->Initialize(*m_console));
    StartEFB();
    SetAlphaReadMode(2);

    // The EFB is set up on this thread before requests start to go through the queue and before
    // the GPU thread that serves them exists.
    Fifo::AsyncRequests::GetInstance().SetPassthrough(false);
    Fifo::FifoManager& fifo = m_system.GetFifo();
    fifo.Prepare();
    m_gpu_thread = std::thread([&fifo] { fifo.RunGpuLoop(); });
    fifo.EmulatorState(true);
  }
  void TearDown() override
  {
    // If an assertion ended SetUp early, no thread was started and there is nothing to join.
    // Otherwise the loop must be told to exit first, or the join would never return.
    if (m_gpu_thread.joinable())
    {
      m_system.GetFifo().ExitGpuLoop();
      m_gpu_thread.join();
    }
    // The request queue is a singleton that outlives the fixture, so passthrough is restored for
    // whatever runs next. This waits for the join, and the EFB is released after that, when the
    // GPU thread can no longer use it.
    Fifo::AsyncRequests::GetInstance().SetPassthrough(true);
    EFBInterfaceTest::TearDown();
  }

  std::thread m_gpu_thread;
};

TEST_F(DualCoreEFBInterfaceTest, APeekSeesEarlierPokes)
{
  bpmem[BPMEM_ZCOMPARE] = ZControl(PixelFormat::RGB8_Z24, 0);
  for (u16 i = 0; i < 200; ++i)
  {
    // Neither remainder wraps within 200 rounds (x ends at 597, y at 199), so each round has a
    // texel of its own and cannot pass on an older value.
    const u16 x = static_cast<u16>(i * 3 % 640);
    const u16 y = static_cast<u16>(i % 528);
    // The largest product, 199 * 0x010203 = 0xC89055, stays within 24 bits and leaves the alpha at
    // 0xFF. The largest depth, 0xC70000, fits as well.
    const u32 color = 0xFF000000u | (i * 0x010203u);
    g_efb_interface->PokeColor(x, y, color);
    g_efb_interface->PokeDepth(x, y, i * 0x10000u);
    ASSERT_EQ(g_efb_interface->PeekColor(x, y), color) << i;
    ASSERT_EQ(g_efb_interface->PeekDepth(x, y), i * 0x10000u) << i;
  }
}
} // namespace
