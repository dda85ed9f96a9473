#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Common/WindowSystemInfo.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/VirtualDisplay.h"

// Last: its macros (None, Bool) clash with names in the headers above.
#include <X11/Xlib.h>

namespace
{
ControlState Read(ControllerInterface& ci, const char* input)
{
  ciface::Core::DeviceQualifier q;
  q.FromString("X11/0/Keyboard Mouse");
  const auto device = ci.FindDevice(q);
  if (!device)
    return -1;
  const auto* control = device->FindInput(input);
  return control ? control->GetState() : -1;
}
} // namespace

// Keys and pointer driven by xdotool on an Xvfb display reach the device of the render window.
TEST(X11KeyboardMouseTest, KeysButtonsAndTheCursorOverTheWindow)
{
  if (!VirtualDisplay::Available("xdotool"))
    GTEST_SKIP() << "Xvfb or xdotool is not installed (Tools/install-deps.sh)";
  VirtualDisplay server;
  ASSERT_FALSE(server.Name().empty());
  Display* const display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);

  ControllerInterface ci;
  ci.Initialize(
      WindowSystemInfo(WindowSystemType::X11, display, reinterpret_cast<void*>(window), nullptr));
  EXPECT_EQ(ci.GetDefaultDeviceString(), "X11/0/Keyboard Mouse");

  const std::string xdotool = "DISPLAY=" + server.Name() + " xdotool ";
  bool ok = false;
  TestPeer::Run(xdotool + "keydown a mousemove --window " + std::to_string(window) +
                    " 150 25 mousedown 1",
                &ok);
  ASSERT_TRUE(ok);
  ci.UpdateInput();
  EXPECT_EQ(Read(ci, "a"), 1.0);
  EXPECT_EQ(Read(ci, "b"), 0.0);
  EXPECT_EQ(Read(ci, "Click 1"), 1.0);
  EXPECT_NEAR(Read(ci, "Cursor X+"), 0.5, 0.02);
  EXPECT_NEAR(Read(ci, "Cursor Y+"), 0.5, 0.03);
  EXPECT_EQ(Read(ci, "Cursor X-"), 0.0);

  TestPeer::Run(xdotool + "keyup a mouseup 1", &ok);
  ci.UpdateInput();
  EXPECT_EQ(Read(ci, "a"), 0.0);
  EXPECT_EQ(Read(ci, "Click 1"), 0.0);

  ci.Shutdown();
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}
