/*
 * Shows a known texture in a real X window on a virtual display, captures that window with xwd,
 * and compares every captured pixel with the texel that should lie under it, before and after a
 * resize. The fixture owns the display, the connection and the window, and the presenter under
 * test borrows them through Info. A second test reruns itself in a child process to see an old
 * OpenGL version refused.
 */
#include "VideoBackends/Software/SWOGLWindow.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would rename gtest's own names.
#include <X11/Xlib.h>

#include "Common/CommonTypes.h"
#include "Common/Host/WindowSystemInfo.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/GL/GLTestContext.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/VirtualDisplay.h"
#include "TestSupport/XwdCapture.h"
#include "VideoBackends/Software/SWTexture.h"
#include "VideoCommon/Textures/TextureConfig.h"

namespace
{
using namespace std::chrono_literals;

// One X window on a virtual display, for the window's GL context.
class SWOGLWindowTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!VirtualDisplay::Available("xwd"))
      GTEST_SKIP() << "Xvfb or xwd is not installed (Tools/install-deps.sh)";
    m_display.emplace();
    ASSERT_FALSE(m_display->Name().empty()) << "Xvfb did not start";
    m_x = XOpenDisplay(m_display->Name().c_str());
    ASSERT_NE(m_x, nullptr);
    const int screen = DefaultScreen(m_x);
    m_window = XCreateSimpleWindow(m_x, RootWindow(m_x, screen), 0, 0, 120, 90, 0,
                                   BlackPixel(m_x, screen), BlackPixel(m_x, screen));
    XMapWindow(m_x, m_window);
    XSync(m_x, False);
    // Mapping completes asynchronously, so the set-up waits until the server reports the window as
    // viewable; before that there may be nothing to draw on or capture.
    ASSERT_TRUE(WaitViewable());
  }

  void TearDown() override
  {
    // Also runs after a skipped or failed set-up, when there may be no connection. The presenter
    // is a local of the test body and already gone here, and m_display lives until the fixture is
    // destroyed, so the server is still up while the connection closes.
    if (m_x)
    {
      XDestroyWindow(m_x, m_window);
      XCloseDisplay(m_x);
    }
  }

  bool WaitViewable() const
  {
    // 200 attempts 10 ms apart give the server about two seconds.
    for (int attempt = 0; attempt < 200; ++attempt)
    {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(m_x, m_window, &attributes) && attributes.map_state == IsViewable)
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  WindowSystemInfo Info() const
  {
    // An X window is an integer id, not a pointer; it is only carried in the void* fields.
    WindowSystemInfo wsi(WindowSystemType::X11, m_x, reinterpret_cast<void*>(m_window),
                         reinterpret_cast<void*>(m_window));
    return wsi;
  }

  std::optional<XwdCapture> Grab() const
  {
    return CaptureWindow(m_display->Name(), m_window, m_folder.Path() / "window.xwd");
  }

  // Every window pixel against the texel its centre samples: the image covers the window with
  // its first row at the top.
  static void ExpectSampledAtPixelCentres(const XwdCapture& capture,
                                          const Software::SWTexture& image)
  {
    const u32 tw = image.GetWidth();
    const u32 th = image.GetHeight();
    const u8* texels = image.GetData(0, 0);
    u32 mismatches = 0;
    for (u32 y = 0; y < capture.height; ++y)
    {
      for (u32 x = 0; x < capture.width; ++x)
      {
        // Adding 0.5 takes the pixel's centre: with 40 texels over 120 pixels, x = 4 gives 4.5 *
        // 40 / 120 = 1.5, so texel 1.
        const u32 u = static_cast<u32>((x + 0.5) * tw / capture.width);
        const u32 v = static_cast<u32>((y + 0.5) * th / capture.height);
        const u8* texel = texels + (std::size_t{v} * tw + u) * 4;
        const u32 expected = static_cast<u32>(texel[0]) << 16 | texel[1] << 8 | texel[2];
        const u32 got = capture.At(x, y);
        // The counter moves on each mismatch but only the first five are printed, so a wholly
        // wrong image does not flood the output.
        if (got != expected && mismatches++ < 5)
        {
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got
                        << " != " << expected;
        }
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }

  static std::unique_ptr<Software::SWTexture> Pattern(u32 width, u32 height)
  {
    auto image = std::make_unique<Software::SWTexture>(
        TextureConfig(width, height, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                      AbstractTextureType::Texture_2DArray));
    u8* texels = image->GetData(0, 0);
    for (u32 y = 0; y < height; ++y)
    {
      for (u32 x = 0; x < width; ++x)
      {
        u8* texel = texels + (std::size_t{y} * width + x) * 4;
        // Up to 42 columns and 32 rows red and green do not wrap, so together they name the texel
        // and a shifted, flipped or transposed image shows. Blue wraps: x = 17, y = 0 gives 275,
        // kept as 19.
        texel[0] = static_cast<u8>(x * 6);
        texel[1] = static_cast<u8>(y * 8);
        texel[2] = static_cast<u8>((x ^ y) * 16 + 3);
        texel[3] = 0xFF;
      }
    }
    return image;
  }

  TempFolder m_folder;
  AlertRecorder m_alerts;
  Display* m_x = nullptr;
  Window m_window = 0;

private:
  std::optional<VirtualDisplay> m_display;
};

TEST_F(SWOGLWindowTest, TheWindowShowsTheImageSampledAtPixelCentres)
{
  std::unique_ptr<Software::SWOGLWindow> window = Software::SWOGLWindow::Create(Info());
  ASSERT_NE(window, nullptr);
  // Its context is current: the set-up left no error, and what follows reports any.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  GLErrorRecorder gl_errors;
  gl_errors.Install();
  EXPECT_FALSE(window->IsHeadless());
  EXPECT_EQ(window->GetBackbufferWidth(), 120u);
  EXPECT_EQ(window->GetBackbufferHeight(), 90u);

  // Three window pixels a texel: no pixel centre falls on a texel edge.
  const std::unique_ptr<Software::SWTexture> image = Pattern(40, 30);
  // The rectangle is one pixel here and empty in the later call, yet both are expected to fill the
  // window, so it does not select a part of the image.
  window->ShowImage(image.get(), {0, 0, 1, 1});
  std::optional<XwdCapture> capture = Grab();
  ASSERT_TRUE(capture.has_value());
  ASSERT_EQ(capture->width, 120u);
  ASSERT_EQ(capture->height, 90u);
  ExpectSampledAtPixelCentres(*capture, *image);

  // After a resize the image is stretched over the new size.
  XResizeWindow(m_x, m_window, 80, 60);
  // Waits until the server has handled the resize, so that the next ShowImage can find the new
  // size. The backbuffer size is read only after that call.
  XSync(m_x, False);
  window->ShowImage(image.get(), {});
  EXPECT_EQ(window->GetBackbufferWidth(), 80u);
  capture = Grab();
  ASSERT_TRUE(capture.has_value());
  ASSERT_EQ(capture->width, 80u);
  // Now two pixels a texel: centres fall at a quarter and three quarters of it, again clear of the
  // edges.
  ExpectSampledAtPixelCentres(*capture, *image);
  EXPECT_TRUE(m_alerts.texts().empty());
  EXPECT_EQ(gl_errors.Take(), std::vector<std::string>{});
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A context below OpenGL 3.1 is refused after its log line (Mesa reads the version override once
// per process, so the start runs in a child).
TEST(SWOGLWindowVersionTest, AContextBelowOpenGL31GivesNoWindow)
{
  if (!InGLChild())
  {
    // The name must stay equal to this test's own, as it selects what the child runs. There
    // InGLChild is true and the part below the block executes.
    const GLChildResult child =
        RunTestInChild("SWOGLWindowVersionTest.AContextBelowOpenGL31GivesNoWindow",
                       {{"MESA_GL_VERSION_OVERRIDE", "3.0"}});
    EXPECT_EQ(child.status, 0) << child.out;
    // A run whose filter matches no test can also exit with 0, so the summary line has to show
    // that one test passed.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    return;
  }
  AlertRecorder alerts;
  LogCapture log({"Video"});
  // Both recorders are already in place, since the alert and the log line appear during this call.
  // The log writes version 3.0 as 300.
  EXPECT_EQ(Software::SWOGLWindow::Create(WindowSystemInfo{}), nullptr);
  EXPECT_TRUE(alerts.Saw("Failed to create OpenGL window"));
  EXPECT_TRUE(log.Contains("OpenGL Version 300 detected, but at least 3.1 is required."))
      << log.Take();
}
} // namespace
