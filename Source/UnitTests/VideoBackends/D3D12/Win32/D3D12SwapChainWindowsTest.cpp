// The Direct3D 12 backend's window-facing objects under wine: the swap chain made on the command
// queue over a Win32 window, its three buffers, the Gfx drawing into the current one and
// presenting it, and the capability record.

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Win32/TestWindow.h"
#include "VideoBackends/D3D12/D3D12Gfx.h"
#include "VideoBackends/D3D12/D3D12SwapChain.h"
#include "VideoBackends/D3D12/DX12Context.h"
#include "VideoBackends/D3D12/DX12Texture.h"
#include "VideoBackends/D3D12/VideoBackend.h"
#include "VideoBackends/D3D12/Win32/D3D12TestContext.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"

namespace
{
using namespace DX12;

// The window is built with the fixture, before SetUp runs, so its handle can be tested first. As a
// fixture member it also outlives the Gfx and swap chain, which are locals of each test body.
class D3D12SwapChainWindowsTest : public D3D12TestContext
{
protected:
  void SetUp() override
  {
    // GTEST_SKIP returns from SetUp at once, so the base class's set-up is not reached and the
    // test body does not run.
    if (!m_window.Handle())
      GTEST_SKIP() << "no window: wine has no display";
    D3D12TestContext::SetUp();
  }

  TestWindow m_window{320, 240};
};

// Copies layer 0, level 0 into a readback texture and returns the texel's raw bits, so the format
// must be 32 bits per texel. If no staging texture can be made it returns 0xDEADBEEF, which under
// the caller's mask is 0x1EADBEEF and matches none of the expected colours.
u32 ReadTexel32(const AbstractTexture& texture, Gfx& gfx, u32 x, u32 y)
{
  // The staging texture takes the source's size and format, so x and y address the same texel in
  // both.
  const TextureConfig config(texture.GetWidth(), texture.GetHeight(), 1, 1, 1, texture.GetFormat(),
                             0, AbstractTextureType::Texture_2DArray);
  auto staging = gfx.CreateStagingTexture(StagingTextureType::Readback, config);
  if (!staging)
    return 0xDEADBEEF;
  staging->CopyFromTexture(&texture, 0, 0);
  u32 value = 0;
  staging->ReadTexel(x, y, &value);
  return value;
}
} // namespace

TEST_F(D3D12SwapChainWindowsTest, ThreeBuffersAreDrawnInTurnAndAResizeStartsAgainAtTheFirst)
{
  std::unique_ptr<SwapChain> swap_chain = SwapChain::Create(m_window.Info());
  ASSERT_NE(swap_chain, nullptr);
  // The expected size is read back from the window, since the client area need not equal the size
  // the window was asked for.
  RECT client{};
  GetClientRect(m_window.Handle(), &client);
  EXPECT_EQ(swap_chain->GetWidth(), static_cast<u32>(client.right));
  EXPECT_EQ(swap_chain->GetHeight(), static_cast<u32>(client.bottom));
  EXPECT_EQ(swap_chain->GetBufferCount(), 3u);
  EXPECT_EQ(swap_chain->GetCurrentBufferIndex(), 0u);
  ASSERT_NE(swap_chain->GetCurrentTexture(), nullptr);
  EXPECT_EQ(swap_chain->GetCurrentTexture()->GetFormat(), AbstractTextureFormat::RGB10_A2);

  // Ownership moves into the Gfx and leaves swap_chain null; from here the chain is reached
  // through a raw pointer that is good only while gfx lives.
  Gfx gfx(std::move(swap_chain), 1.0f);
  EXPECT_FALSE(gfx.IsHeadless());
  SwapChain* const chain = gfx.GetSwapChain();
  const AbstractGfx::SurfaceInfo info = gfx.GetSurfaceInfo();
  EXPECT_EQ(info.width, static_cast<u32>(client.right));
  EXPECT_EQ(info.format, AbstractTextureFormat::RGB10_A2);

  // Each frame clears the buffer it draws into; the read-back shows the clear colour.
  const std::vector<ClearColor> colors = {
      {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}};
  // Four frames over three buffers use indices 0, 1, 2, 0, so the last one shows the wrap back to
  // the first buffer.
  for (u32 frame = 0; frame < 4; frame++)
  {
    EXPECT_EQ(chain->GetCurrentBufferIndex(), frame % 3);
    ASSERT_TRUE(gfx.BindBackbuffer(colors[frame % 3]));
    EXPECT_EQ(gfx.GetCurrentFramebuffer(), chain->GetCurrentFramebuffer());
    // The read-back has to come before the present, which moves the current index on and would
    // make this the next buffer's texture.
    const u32 texel = ReadTexel32(*chain->GetCurrentTexture(), gfx, 10, 10);
    // RGB10_A2: red in the low 10 bits, green next, blue next.
    const u32 expected = frame % 3 == 0 ? 0x3FFu : frame % 3 == 1 ? 0x3FFu << 10 : 0x3FFu << 20;
    // The mask drops the two alpha bits at the top. In frame 1 full green is 1023 << 10, or
    // 0xFFC00.
    EXPECT_EQ(texel & 0x3FFFFFFFu, expected) << frame;
    gfx.PresentBackbuffer();
    EXPECT_FALSE(gfx.LastPresentFailed());
    // Presenting unbinds the framebuffer, so each frame has to bind the back buffer again before
    // it draws.
    EXPECT_EQ(gfx.GetCurrentFramebuffer(), nullptr);
  }
  // Four presents leave the index at 4 % 3 = 1, so the 0 expected after the resize can't be just
  // an unchanged value.
  EXPECT_EQ(chain->GetCurrentBufferIndex(), 1u);

  SetWindowPos(m_window.Handle(), nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
  GetClientRect(m_window.Handle(), &client);
  // DXGI resizes buffers only once nothing refers to them any more, so the GPU must finish the
  // submitted frames first.
  gfx.WaitForGPUIdle();
  ASSERT_TRUE(chain->ResizeSwapChain());
  EXPECT_EQ(chain->GetCurrentBufferIndex(), 0u);
  EXPECT_EQ(chain->GetBufferCount(), 3u);
  EXPECT_EQ(chain->GetWidth(), static_cast<u32>(client.right));
  EXPECT_EQ(chain->GetCurrentFramebuffer()->GetWidth(), static_cast<u32>(client.right));
  ASSERT_TRUE(gfx.BindBackbuffer({0.0f, 1.0f, 0.0f, 1.0f}));
  gfx.PresentBackbuffer();
  gfx.WaitForGPUIdle();
}

// Wine fails no present on request: the failure comes back from the swap chain's own call. Any
// failure is logged and leaves the buffer where it was, and the next frame presents again; a
// removed device is reported once, with its reason, and nothing is drawn or presented after it.
TEST_F(D3D12SwapChainWindowsTest, AFailedPresentKeepsItsBufferAndARemovedDeviceEndsTheDrawing)
{
  std::unique_ptr<SwapChain> swap_chain = SwapChain::Create(m_window.Info());
  ASSERT_NE(swap_chain, nullptr);
  Gfx gfx(std::move(swap_chain), 1.0f);
  SwapChain* const chain = gfx.GetSwapChain();
  // The recorder spans the whole test, so its count is cumulative: none after the first failure,
  // one after the removal, and still one at the end.
  AlertRecorder alerts;
  {
    LogCapture log({"VIDEO"});
    ASSERT_TRUE(gfx.BindBackbuffer({1.0f, 0.0f, 0.0f, 1.0f}));
    // This error does not mean a lost device, so it should reach the log but raise no alert.
    chain->InjectPresentFailure(DXGI_ERROR_INVALID_CALL);
    gfx.PresentBackbuffer();
    EXPECT_TRUE(gfx.LastPresentFailed());
    EXPECT_EQ(chain->GetCurrentBufferIndex(), 0u);
    EXPECT_TRUE(log.Contains("Swap chain present failed: "));
  }
  EXPECT_TRUE(alerts.texts().empty());
  EXPECT_FALSE(g_dx_context->IsDeviceRemoved());
  // A successful present clears the failure flag and moves the index from 0 to 1.
  ASSERT_TRUE(gfx.BindBackbuffer({0.0f, 1.0f, 0.0f, 1.0f}));
  gfx.PresentBackbuffer();
  EXPECT_FALSE(gfx.LastPresentFailed());
  EXPECT_EQ(chain->GetCurrentBufferIndex(), 1u);

  ASSERT_TRUE(gfx.BindBackbuffer({0.0f, 0.0f, 1.0f, 1.0f}));
  chain->InjectPresentFailure(DXGI_ERROR_DEVICE_REMOVED);
  gfx.PresentBackbuffer();
  EXPECT_TRUE(gfx.LastPresentFailed());
  EXPECT_TRUE(g_dx_context->IsDeviceRemoved());
  EXPECT_EQ(chain->GetCurrentBufferIndex(), 1u);
  // The size is asserted, not just expected, because the next lines index the first text.
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_NE(alerts.texts()[0].find("Swap chain present failed: "), std::string::npos);
  EXPECT_NE(alerts.texts()[0].find("\nDevice removal reason: "), std::string::npos);

  // Frames go on coming: they are neither drawn nor presented, and nothing waits or alerts.
  for (u32 frame = 0; frame < 4; frame++)
  {
    gfx.BindBackbuffer({1.0f, 1.0f, 1.0f, 1.0f});
    gfx.Draw(0, 3);
    gfx.PresentBackbuffer();
    EXPECT_TRUE(gfx.LastPresentFailed());
  }
  EXPECT_EQ(chain->GetCurrentBufferIndex(), 1u);
  EXPECT_EQ(alerts.texts().size(), 1u);
  // The wait must return even though the device counts as removed; a hang here would stall the
  // test.
  gfx.WaitForGPUIdle();
}

// This uses no fixture, so the first half runs before the test has made a device, and the test
// must create and destroy the context itself.
TEST(D3D12BackendTest, TheRecordOffersCompressedFormatsOnlyWithADevice)
{
  VideoBackend backend;
  EXPECT_EQ(backend.GetName(), "D3D12");
  EXPECT_EQ(backend.GetDisplayName(), "Direct3D 12");
  // The record is a global, so it is cleared to keep values from earlier tests out of the checks.
  g_backend_info = {};
  backend.InitBackendInfo({});
  EXPECT_EQ(g_backend_info.api_type, APIType::D3D);
  EXPECT_FALSE(g_backend_info.bSupportsS3TCTextures);
  EXPECT_FALSE(g_backend_info.bSupportsBPTCTextures);
  EXPECT_TRUE(g_backend_info.bSupportsComputeShaders);
  EXPECT_TRUE(g_backend_info.bSupportsVSLinePointExpand);
  EXPECT_FALSE(g_backend_info.bUsesLowerLeftOrigin);
  EXPECT_FALSE(g_backend_info.Adapters.empty());
  EXPECT_FALSE(g_backend_info.AAModes.empty());
  EXPECT_FALSE(D3DCommon::LibrariesLoaded());

  ASSERT_TRUE(DX12Context::Create(0, false));
  VideoBackend::FillBackendInfo(g_backend_info);
  // Support depends on the adapter, so the flags are compared with the device's own answers, not
  // with true. S3TC needs both BC1 and BC3; one alone leaves it off.
  EXPECT_EQ(g_backend_info.bSupportsS3TCTextures,
            g_dx_context->SupportsTextureFormat(DXGI_FORMAT_BC1_UNORM) &&
                g_dx_context->SupportsTextureFormat(DXGI_FORMAT_BC3_UNORM));
  EXPECT_EQ(g_backend_info.bSupportsBPTCTextures,
            g_dx_context->SupportsTextureFormat(DXGI_FORMAT_BC7_UNORM));
  DX12Context::Destroy();
}
