#include "VideoBackends/Software/SWOGLWindow.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) would rename gtest's own names.
#include <X11/Xlib.h>

#include "Common/CommonTypes.h"
#include "Common/WindowSystemInfo.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/GL/GLTestContext.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/VirtualDisplay.h"
#include "VideoBackends/Software/SWTexture.h"
#include "VideoCommon/TextureConfig.h"

namespace
{
using namespace std::chrono_literals;

// The pixels of an xwd capture of a 24- or 32-bit TrueColor window, as 0xRRGGBB.
struct Capture
{
  u32 width = 0;
  u32 height = 0;
  std::vector<u32> pixels;
};

u32 BigEndian32(const std::vector<u8>& data, std::size_t offset)
{
  return static_cast<u32>(data[offset]) << 24 | static_cast<u32>(data[offset + 1]) << 16 |
         static_cast<u32>(data[offset + 2]) << 8 | data[offset + 3];
}

std::optional<Capture> ReadXwd(const std::string& path)
{
  std::ifstream file(path, std::ios::binary);
  const std::vector<u8> data((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  constexpr std::size_t kHeaderWords = 25;
  if (data.size() < kHeaderWords * 4)
    return std::nullopt;
  auto field = [&](std::size_t index) { return BigEndian32(data, index * 4); };
  const u32 header_size = field(0);
  const u32 width = field(4);
  const u32 height = field(5);
  const u32 byte_order = field(7);
  const u32 bits_per_pixel = field(11);
  const u32 bytes_per_line = field(12);
  const u32 red_mask = field(14);
  const u32 green_mask = field(15);
  const u32 blue_mask = field(16);
  const u32 colors = field(19);
  const std::size_t pixels_at = header_size + std::size_t{colors} * 12;
  if (bits_per_pixel != 32 || red_mask != 0xFF0000 || green_mask != 0xFF00 || blue_mask != 0xFF ||
      data.size() < pixels_at + std::size_t{bytes_per_line} * height)
  {
    return std::nullopt;
  }
  Capture capture{width, height, {}};
  for (u32 y = 0; y < height; ++y)
  {
    for (u32 x = 0; x < width; ++x)
    {
      const std::size_t at = pixels_at + std::size_t{y} * bytes_per_line + x * 4;
      const u32 value = byte_order == 1 ? BigEndian32(data, at)
                                        : static_cast<u32>(data[at + 3]) << 24 |
                                              static_cast<u32>(data[at + 2]) << 16 |
                                              static_cast<u32>(data[at + 1]) << 8 | data[at];
      capture.pixels.push_back(value & 0xFFFFFF);
    }
  }
  return capture;
}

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
    ASSERT_TRUE(WaitViewable());
  }

  void TearDown() override
  {
    if (m_x)
    {
      XDestroyWindow(m_x, m_window);
      XCloseDisplay(m_x);
    }
  }

  bool WaitViewable() const
  {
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
    WindowSystemInfo wsi(WindowSystemType::X11, m_x, reinterpret_cast<void*>(m_window),
                         reinterpret_cast<void*>(m_window));
    return wsi;
  }

  std::optional<Capture> Grab() const
  {
    const std::string path = (m_folder.Path() / "window.xwd").string();
    const std::string command = "DISPLAY=" + m_display->Name() + " xwd -silent -id " +
                                std::to_string(m_window) + " -out " + TestPeer::ShellQuote(path);
    if (TestPeer::RunCommand(command).status != 0)
      return std::nullopt;
    return ReadXwd(path);
  }

  // Every window pixel against the texel its centre samples: the image covers the window with
  // its first row at the top.
  static void ExpectSampledAtPixelCentres(const Capture& capture, const Software::SWTexture& image)
  {
    const u32 tw = image.GetWidth();
    const u32 th = image.GetHeight();
    const u8* texels = image.GetData(0, 0);
    u32 mismatches = 0;
    for (u32 y = 0; y < capture.height; ++y)
    {
      for (u32 x = 0; x < capture.width; ++x)
      {
        const u32 u = static_cast<u32>((x + 0.5) * tw / capture.width);
        const u32 v = static_cast<u32>((y + 0.5) * th / capture.height);
        const u8* texel = texels + (std::size_t{v} * tw + u) * 4;
        const u32 expected = static_cast<u32>(texel[0]) << 16 | texel[1] << 8 | texel[2];
        const u32 got = capture.pixels[std::size_t{y} * capture.width + x];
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
  window->ShowImage(image.get(), {0, 0, 1, 1});
  std::optional<Capture> capture = Grab();
  ASSERT_TRUE(capture.has_value());
  ASSERT_EQ(capture->width, 120u);
  ASSERT_EQ(capture->height, 90u);
  ExpectSampledAtPixelCentres(*capture, *image);

  // After a resize the image is stretched over the new size.
  XResizeWindow(m_x, m_window, 80, 60);
  XSync(m_x, False);
  window->ShowImage(image.get(), {});
  EXPECT_EQ(window->GetBackbufferWidth(), 80u);
  capture = Grab();
  ASSERT_TRUE(capture.has_value());
  ASSERT_EQ(capture->width, 80u);
  ExpectSampledAtPixelCentres(*capture, *image);
  EXPECT_TRUE(m_alerts.texts().empty());
  EXPECT_EQ(gl_errors.Take(), std::vector<std::string>{});
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
} // namespace
