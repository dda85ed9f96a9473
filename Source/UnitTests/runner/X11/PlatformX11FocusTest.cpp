// The runner's host platforms in the test's own process: the windowed one's window, on a virtual
// X server, counts as focused only while the server gives it the keyboard, and a headless run has
// no focused window. The emulated USB keyboard asks this before it reads the host's keys.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport/PeerProcess.h"
#include "TestSupport/VirtualDisplay.h"
#include "TestSupport/WaitFor.h"
#include "runner/Platform.h"

// Last: its macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace
{
using namespace std::chrono_literals;

TEST(PlatformX11FocusTest, TheWindowIsFocusedOnlyWhileItHasTheKeyboard)
{
  if (!VirtualDisplay::Available("xdotool"))
    GTEST_SKIP() << "Xvfb or xdotool is not installed (Tools/install-deps.sh)";
  VirtualDisplay server;
  ASSERT_FALSE(server.Name().empty());
  const char* const saved = std::getenv("DISPLAY");
  const std::string saved_display = saved ? saved : "";
  setenv("DISPLAY", server.Name().c_str(), 1);

  // Another program's window, to take the focus away.
  Display* const display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  const Window other =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 400, 0, 100, 100, 0, 0, 0);
  XMapWindow(display, other);
  XSync(display, False);

  std::unique_ptr<Platform> platform = Platform::CreateWindowedPlatform();
  ASSERT_TRUE(platform->Init());
  const auto window =
      reinterpret_cast<std::uintptr_t>(platform->GetWindowSystemInfo().render_window);
  EXPECT_FALSE(platform->IsWindowFocused()) << "nothing has given the new window the keyboard";
  std::thread loop([&] { platform->MainLoop(); });
  const auto focus = [&](std::uintptr_t target)
  {
    // The window may still be on its way to the screen: focus goes only to a viewable one.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
      bool ok = false;
      TestPeer::Run("DISPLAY=" + server.Name() + " xdotool windowfocus --sync " +
                        std::to_string(target) + " 2>/dev/null",
                    &ok);
      if (ok)
        return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };

  EXPECT_TRUE(focus(window));
  EXPECT_TRUE(WaitFor([&] { return platform->IsWindowFocused(); }, 5s));
  EXPECT_TRUE(focus(other));
  EXPECT_TRUE(WaitFor([&] { return !platform->IsWindowFocused(); }, 5s));
  EXPECT_TRUE(focus(window));
  EXPECT_TRUE(WaitFor([&] { return platform->IsWindowFocused(); }, 5s));

  platform->Stop();
  loop.join();
  platform->Shutdown();
  platform.reset();
  XCloseDisplay(display);
  if (saved_display.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", saved_display.c_str(), 1);
}

TEST(PlatformX11FocusTest, AHeadlessRunHasNoWindowToFocus)
{
  EXPECT_FALSE(Platform::CreateHeadlessPlatform()->IsWindowFocused());
}
} // namespace
