// The Direct3D 11 backend's window-facing objects under wine: the DXGI swap chain over a Win32
// window, the Gfx drawing into its backbuffer and presenting it, the bounding box, the
// occlusion queries and the capability record.

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Win32/TestWindow.h"
#include "VideoBackends/D3D/D3DBase.h"
#include "VideoBackends/D3D/D3DBoundingBox.h"
#include "VideoBackends/D3D/D3DGfx.h"
#include "VideoBackends/D3D/D3DMain.h"
#include "VideoBackends/D3D/D3DPerfQuery.h"
#include "VideoBackends/D3D/D3DState.h"
#include "VideoBackends/D3D/D3DSwapChain.h"
#include "VideoBackends/D3D/DXTexture.h"
#include "VideoBackends/D3D/Win32/D3DReadback.h"
#include "VideoBackends/D3D12/Win32/D3D12TestConsole.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"

namespace
{
using namespace D3D;

class D3DSwapChainWindowsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!m_window.Handle())
      GTEST_SKIP() << "no window: wine has no display";
    g_backend_info = {};
    g_active_config.bEnableValidationLayer = false;
    g_active_config.bVSyncActive = false;
    g_active_config.stereo_mode = 0;
    g_active_config.bHDR = false;
    ASSERT_TRUE(Create(0, false));
  }
  void TearDown() override
  {
    if (device)
      Destroy();
  }

  TestWindow m_window{320, 240};
};
} // namespace

TEST_F(D3DSwapChainWindowsTest, TheSwapChainTakesTheWindowsSizeAndFollowsItsResizes)
{
  std::unique_ptr<D3DSwapChain> swap_chain = D3DSwapChain::Create(m_window.Info());
  ASSERT_NE(swap_chain, nullptr);
  RECT client{};
  GetClientRect(m_window.Handle(), &client);
  EXPECT_EQ(swap_chain->GetWidth(), static_cast<u32>(client.right));
  EXPECT_EQ(swap_chain->GetHeight(), static_cast<u32>(client.bottom));
  EXPECT_EQ(swap_chain->GetFormat(), AbstractTextureFormat::RGB10_A2);
  EXPECT_FALSE(swap_chain->IsHDREnabled());
  ASSERT_NE(swap_chain->GetFramebuffer(), nullptr);
  EXPECT_EQ(swap_chain->GetTexture()->GetFormat(), AbstractTextureFormat::RGB10_A2);
  EXPECT_TRUE(swap_chain->Present());

  // Stereo with the value it has does nothing; the buffers stay.
  DXFramebuffer* const framebuffer = swap_chain->GetFramebuffer();
  swap_chain->SetStereo(false);
  EXPECT_EQ(swap_chain->GetFramebuffer(), framebuffer);

  SetWindowPos(m_window.Handle(), nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
  GetClientRect(m_window.Handle(), &client);
  ASSERT_TRUE(swap_chain->ResizeSwapChain());
  EXPECT_EQ(swap_chain->GetWidth(), static_cast<u32>(client.right));
  EXPECT_EQ(swap_chain->GetHeight(), static_cast<u32>(client.bottom));
  EXPECT_EQ(swap_chain->GetFramebuffer()->GetWidth(), static_cast<u32>(client.right));
  EXPECT_FALSE(swap_chain->GetFullscreen());
  EXPECT_FALSE(swap_chain->CheckForFullscreenChange());
}

TEST_F(D3DSwapChainWindowsTest, AWindowThatIsGoneGetsNoSwapChainAndAnAlert)
{
  AlertRecorder alerts;
  WindowSystemInfo gone = m_window.Info();
  HWND window = CreateWindowExW(0, L"STATIC", L"gone", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  DestroyWindow(window);
  gone.render_surface = window;
  EXPECT_EQ(D3DSwapChain::Create(gone), nullptr);
  EXPECT_TRUE(alerts.Saw("Failed to create swap chain"))
      << ::testing::PrintToString(alerts.texts());
}

TEST_F(D3DSwapChainWindowsTest, TheGfxClearsAndPresentsTheBackbuffer)
{
  std::unique_ptr<D3DSwapChain> swap_chain = D3DSwapChain::Create(m_window.Info());
  ASSERT_NE(swap_chain, nullptr);
  D3DSwapChain* const chain = swap_chain.get();
  D3DGfx gfx(std::move(swap_chain), 1.0f);
  EXPECT_FALSE(gfx.IsHeadless());
  const AbstractGfx::SurfaceInfo info = gfx.GetSurfaceInfo();
  EXPECT_EQ(info.width, chain->GetWidth());
  EXPECT_EQ(info.format, AbstractTextureFormat::RGB10_A2);

  ASSERT_TRUE(gfx.BindBackbuffer({1.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(gfx.GetCurrentFramebuffer(), chain->GetFramebuffer());
  // Red at full range in RGB10_A2: 0x3FF in the low bits, alpha 3 in the top two.
  EXPECT_EQ(ReadTexel32(*chain->GetTexture(), 10, 10), 0xC00003FFu);
  gfx.PresentBackbuffer();
  EXPECT_FALSE(gfx.LastPresentFailed());
}

// Wine fails no present on request: the failure comes back from the swap chain's own call. Any
// failure is logged and the next frame presents again; a removed device is reported once, with
// its reason, and nothing is drawn or presented after it.
TEST_F(D3DSwapChainWindowsTest, AFailedPresentIsLoggedAndARemovedDeviceEndsTheDrawing)
{
  std::unique_ptr<D3DSwapChain> swap_chain = D3DSwapChain::Create(m_window.Info());
  ASSERT_NE(swap_chain, nullptr);
  D3DSwapChain* const chain = swap_chain.get();
  D3DGfx gfx(std::move(swap_chain), 1.0f);
  AlertRecorder alerts;
  D3D12TestConsole console;
  ConsoleHoldingBackend backend(console);
  {
    LogCapture log({"VIDEO"});
    ASSERT_TRUE(gfx.BindBackbuffer({1.0f, 0.0f, 0.0f, 1.0f}));
    chain->InjectPresentFailure(DXGI_ERROR_INVALID_CALL);
    gfx.PresentBackbuffer();
    EXPECT_TRUE(gfx.LastPresentFailed());
    EXPECT_TRUE(log.Contains("Swap chain present failed: "));
  }
  EXPECT_TRUE(alerts.texts().empty());
  EXPECT_FALSE(gfx.IsDeviceRemoved());
  ASSERT_TRUE(gfx.BindBackbuffer({0.0f, 1.0f, 0.0f, 1.0f}));
  gfx.PresentBackbuffer();
  EXPECT_FALSE(gfx.LastPresentFailed());

  chain->InjectPresentFailure(DXGI_ERROR_DEVICE_REMOVED);
  gfx.PresentBackbuffer();
  EXPECT_TRUE(gfx.IsDeviceRemoved());
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_NE(alerts.texts()[0].find("Swap chain present failed: "), std::string::npos);
  EXPECT_NE(alerts.texts()[0].find("\nDevice removal reason: "), std::string::npos);
  // A failed present goes on; a removed device asks the run to stop, once.
  EXPECT_EQ(console.stop_requests, 1);

  // The frames that follow clear, but draw and present nothing, and raise nothing more.
  for (u32 frame = 0; frame < 3; frame++)
  {
    gfx.BindBackbuffer({0.0f, 0.0f, 1.0f, 1.0f});
    gfx.Draw(0, 3);
    gfx.PresentBackbuffer();
    EXPECT_TRUE(gfx.LastPresentFailed());
  }
  EXPECT_EQ(alerts.texts().size(), 1u);
  EXPECT_EQ(console.stop_requests, 1);
}

TEST_F(D3DSwapChainWindowsTest, AHeadlessGfxReportsNoSurfaceAndScissorsAtLeastOnePixel)
{
  D3DGfx gfx(nullptr, 2.0f);
  EXPECT_TRUE(gfx.IsHeadless());
  const AbstractGfx::SurfaceInfo info = gfx.GetSurfaceInfo();
  EXPECT_EQ(info.width, 0u);
  EXPECT_EQ(info.height, 0u);
  EXPECT_EQ(info.scale, 2.0f);
  EXPECT_EQ(info.format, AbstractTextureFormat::Undefined);
  EXPECT_FALSE(gfx.BindBackbuffer({}));
  // No swap chain: config changes of stereo and HDR do nothing.
  gfx.OnConfigChanged(0x4 | 0x400);

  // An empty scissor rectangle is still one pixel wide.
  gfx.SetScissorRect({10, 10, 10, 20});
  UINT count = 1;
  D3D11_RECT rect{};
  context->RSGetScissorRects(&count, &rect);
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.right, 11);
  EXPECT_EQ(rect.bottom, 20);
}

TEST_F(D3DSwapChainWindowsTest, TheBoundingBoxKeepsWhatIsWrittenAndRangesOutsideReadZero)
{
  if (feature_level < D3D_FEATURE_LEVEL_11_0)
    GTEST_SKIP() << "the bounding box needs feature level 11_0";
  D3DBoundingBox bbox;
  ASSERT_TRUE(bbox.Initialize());
  EXPECT_EQ(bbox.Read(0, 4), (std::vector<s32>{0, 0, 0, 0}));
  const std::vector<s32> values = {5, 6};
  bbox.Write(1, values);
  EXPECT_EQ(bbox.Read(1, 2), values);
  EXPECT_EQ(bbox.Read(0, 4), (std::vector<s32>{0, 5, 6, 0}));
  // Past the four values: nothing is written, zeros are read.
  const std::vector<s32> past = {9, 9, 9};
  bbox.Write(3, past);
  EXPECT_EQ(bbox.Read(3, 3), (std::vector<s32>{9, 0, 0}));
  EXPECT_EQ(bbox.Read(7, 2), (std::vector<s32>{0, 0}));
}

// A flush asks for each query's data until it is ready; a query that fails (as every query of a
// removed device does) ends the asking, where before the flush spun for ever.
TEST(D3DPerfQueryTest, AQueryIsAskedUntilReadyAndAFailureEndsTheWait)
{
  struct Case
  {
    std::vector<HRESULT> answers;
    bool ready;
  };
  const Case cases[] = {
      {{S_OK}, true},
      {{S_FALSE, S_FALSE, S_OK}, true},
      {{S_FALSE, DXGI_ERROR_DEVICE_REMOVED}, false},
      {{E_INVALIDARG}, false},
  };
  for (const Case& c : cases)
  {
    std::size_t asked = 0;
    const bool ready = D3DPerfQuery::WaitForQueryData(
        [&] { return asked < c.answers.size() ? c.answers[asked++] : DXGI_ERROR_DEVICE_REMOVED; });
    EXPECT_EQ(ready, c.ready);
    EXPECT_EQ(asked, c.answers.size());
  }
}

TEST_F(D3DSwapChainWindowsTest, OcclusionQueriesOpenCloseFlushAndReset)
{
  D3DPerfQuery query;
  EXPECT_TRUE(query.IsFlushed());
  // Nothing drawn: the count stays zero.
  query.EnableQuery(PerfQueryGroup::ZCompZCompLoc);
  query.DisableQuery(PerfQueryGroup::ZCompZCompLoc);
  EXPECT_EQ(query.GetOpenQueryCount(), 1u);
  query.FlushResults();
  EXPECT_TRUE(query.IsFlushed());
  EXPECT_EQ(query.GetQueryResult(PerfQueryType::ZCompInputZCompLoc), 0u);

  // Without an EFB of another size, counts are the native ones.
  EXPECT_EQ(D3DPerfQuery::ScaleResult(4000, false), 4000u);
  query.ResetQuery();
  EXPECT_EQ(query.GetQueryResult(PerfQueryType::BlendInput), 0u);
  EXPECT_EQ(query.GetQueryResult(static_cast<PerfQueryType>(9)), 0u);
}

TEST_F(D3DSwapChainWindowsTest, TheCapabilityRecordFollowsTheDevice)
{
  BackendInfo info;
  VideoBackend::FillBackendInfo(info);
  EXPECT_EQ(info.api_type, APIType::D3D);
  EXPECT_FALSE(info.Adapters.empty());
  EXPECT_TRUE(info.bSupportsGeometryShaders);
  EXPECT_FALSE(info.bSupportsComputeShaders);
  EXPECT_EQ(info.bSupportsBBox, feature_level >= D3D_FEATURE_LEVEL_11_0);
  EXPECT_EQ(info.bSupportsLogicOp, SupportsLogicOp(0));
  EXPECT_EQ(info.bSupportsBPTCTextures, SupportsTextureFormat(DXGI_FORMAT_BC7_UNORM));

  VideoBackend backend;
  EXPECT_EQ(backend.GetName(), "D3D");
  EXPECT_EQ(backend.GetDisplayName(), "Direct3D 11");
  // Without logic operations the backend warns before it is chosen.
  EXPECT_EQ(backend.GetWarningMessage().has_value(), !info.bSupportsLogicOp);
}
