#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Common/Host/WindowSystemInfo.h"
#include "Core/HW/GCPad.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/InputClock.h"
#include "InputCommon/GCPadStatus.h"
#include "TestSupport/Input/InputConfigFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/VirtualDisplay.h"

// Last: its macros (None, Bool) clash with names in the headers above.
#include <X11/Xlib.h>

namespace
{
// A 200x100 window on an Xvfb display, read by the global controller interface; xdotool drives
// the keyboard and pointer.
class X11KeyboardMouseTest : public InputConfigFixture
{
protected:
  void SetUp() override
  {
    InputConfigFixture::SetUp();
    if (!VirtualDisplay::Available("xdotool"))
      GTEST_SKIP() << "Xvfb or xdotool is not installed (Tools/install-deps.sh)";
    m_server = std::make_unique<VirtualDisplay>();
    ASSERT_FALSE(m_server->Name().empty());
    m_display = XOpenDisplay(m_server->Name().c_str());
    ASSERT_NE(m_display, nullptr);
    m_window =
        XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 200, 100, 0, 0, 0);
    XMapWindow(m_display, m_window);
    XSync(m_display, False);
    g_controller_interface.Initialize(WindowSystemInfo(WindowSystemType::X11, m_display,
                                                       reinterpret_cast<void*>(m_window), nullptr));
  }
  void TearDown() override
  {
    g_controller_interface.Shutdown();
    // The interface is global: the next test starts without this one's window settings.
    g_controller_interface.SetAspectRatioAdjustment(1.0f);
    g_controller_interface.SetMouseCenteringRequested(false);
    if (m_display)
    {
      if (m_server)
        XDestroyWindow(m_display, m_window);
      XCloseDisplay(m_display);
    }
    m_server.reset();
    InputConfigFixture::TearDown();
  }

  void Xdotool(const std::string& arguments)
  {
    bool ok = false;
    TestPeer::Run("DISPLAY=" + m_server->Name() + " xdotool " + arguments, &ok);
    ASSERT_TRUE(ok) << arguments;
  }
  std::string WindowId() const { return std::to_string(m_window); }

  static ControlState Read(const char* input)
  {
    ciface::Core::DeviceQualifier q;
    q.FromString("XInput2/0/Keyboard Mouse");
    const auto device = g_controller_interface.FindDevice(q);
    if (!device)
      return -100;
    const auto* control = device->FindInput(input);
    return control ? control->GetState() : -100;
  }

  std::unique_ptr<VirtualDisplay> m_server;
  Display* m_display = nullptr;
  Window m_window = 0;
};
} // namespace

TEST_F(X11KeyboardMouseTest, KeysByTheWindowsKeyNamesButtonsAndTheCursor)
{
  EXPECT_EQ(g_controller_interface.GetDefaultDeviceString(), "XInput2/0/Keyboard Mouse");
  Xdotool("keydown x keydown Return keydown Control_R keydown Up keydown KP_1 mousemove "
          "--window " +
          WindowId() + " 150 25 mousedown 1");
  g_controller_interface.UpdateInput();
  EXPECT_EQ(Read("X"), 1.0);
  EXPECT_EQ(Read("RETURN"), 1.0);
  EXPECT_EQ(Read("RCONTROL"), 1.0);
  EXPECT_EQ(Read("Ctrl"), 1.0) << "either control key";
  EXPECT_EQ(Read("UP"), 1.0);
  EXPECT_EQ(Read("NUMPAD1"), 1.0);
  EXPECT_EQ(Read("END"), 0.0) << "the keypad's 1 is not the End key";
  EXPECT_EQ(Read("Z"), 0.0);
  EXPECT_EQ(Read("Shift"), 0.0);
  EXPECT_EQ(Read("Click 0"), 1.0);
  // Left -1 to right 1, top -1 to bottom 1.
  EXPECT_NEAR(Read("Cursor X+"), 0.5, 0.02);
  EXPECT_NEAR(Read("Cursor X-"), -0.5, 0.02);
  EXPECT_NEAR(Read("Cursor Y-"), 0.5, 0.03);

  Xdotool("keyup x keyup Return keyup Control_R keyup Up keyup KP_1 mouseup 1");
  g_controller_interface.UpdateInput();
  EXPECT_EQ(Read("X"), 0.0);
  EXPECT_EQ(Read("Ctrl"), 0.0);
  EXPECT_EQ(Read("Click 0"), 0.0);
}

TEST_F(X11KeyboardMouseTest, PointerMotionAndTheCentringRequest)
{
  // Updates 10 ms apart, however long xdotool takes.
  ciface::InputClock::time_point now = ciface::InputClockNow();
  const ciface::ScopedInputClock clock(&now);
  const auto step = [&] { now += std::chrono::milliseconds(10); };
  Xdotool("mousemove --window " + WindowId() + " 20 20");
  g_controller_interface.UpdateInput();
  Xdotool("mousemove --window " + WindowId() + " 36 20");
  step();
  g_controller_interface.UpdateInput();
  EXPECT_EQ(Read("RelativeMouse X+"), 16.0);
  EXPECT_EQ(Read("RelativeMouse Y+"), 0.0);
  EXPECT_EQ(Read("Axis X+"), 1.0) << "half of 16 pixels is the full range";
  step();
  g_controller_interface.UpdateInput();
  EXPECT_EQ(Read("RelativeMouse X+"), 0.0) << "the motion is handed out once";

  // Motion over a gap of more than 250 ms is dropped.
  Xdotool("mousemove --window " + WindowId() + " 60 20");
  now += std::chrono::milliseconds(300);
  g_controller_interface.UpdateInput();
  EXPECT_EQ(Read("RelativeMouse X+"), 0.0);
  EXPECT_EQ(Read("Axis X+"), 0.0);

  // With the aspect adjustment the cursor's Y spans -2 to 2.
  g_controller_interface.SetAspectRatioAdjustment(2.0f);
  Xdotool("windowfocus --sync " + WindowId());
  g_controller_interface.SetMouseCenteringRequested(true);
  g_controller_interface.UpdateInput();
  EXPECT_FALSE(g_controller_interface.IsMouseCenteringRequested());
  EXPECT_NEAR(Read("Cursor X+"), 0.0, 0.02);
  EXPECT_NEAR(Read("Cursor Y+"), 0.0, 0.05);
  EXPECT_EQ(Read("RelativeMouse X-"), 0.0) << "the warp is no motion";
  Xdotool("mousemove --window " + WindowId() + " 100 100");
  g_controller_interface.UpdateInput();
  EXPECT_NEAR(Read("Cursor Y+"), 2.0, 0.05);
}

// The pad's default bindings resolve against this device: a key on the window reaches the
// record the serial interface reads.
TEST_F(X11KeyboardMouseTest, DefaultPadBindingsReadTheWindowsKeys)
{
  Pad::Initialize();
  Xdotool("keydown x keydown Right");
  g_controller_interface.UpdateInput();
  GCPadStatus status = Pad::GetStatus(0);
  EXPECT_TRUE(status.is_connected);
  EXPECT_EQ(status.button, 0x0100);
  EXPECT_EQ(status.analog_a, 0xFF);
  EXPECT_EQ(status.stick_x, 229);

  Xdotool("keyup x keyup Right");
  g_controller_interface.UpdateInput();
  status = Pad::GetStatus(0);
  EXPECT_EQ(status.button, 0);
  EXPECT_EQ(status.stick_x, 128);
  Pad::Shutdown();
}

// The window goes while input is read (its owner destroyed it first): the keys still read, the
// pointer reads as outside it, and the process stays.
TEST_F(X11KeyboardMouseTest, AWindowThatIsGoneLeavesTheKeysAndDropsThePointer)
{
  Xdotool("mousemove --window " + WindowId() + " 150 25 mousedown 1 keydown x");
  XDestroyWindow(m_display, m_window);
  XSync(m_display, False);
  g_controller_interface.UpdateInput();
  EXPECT_EQ(Read("X"), 1.0);
  EXPECT_EQ(Read("Click 0"), 0.0) << "no pointer on a window that is gone";
  EXPECT_NEAR(Read("Cursor X+"), -1.0, 1e-9);
  Xdotool("mouseup 1 keyup x");
  g_controller_interface.UpdateInput();
  EXPECT_EQ(Read("X"), 0.0);
  // TearDown destroys the window it made; this one is gone already.
  m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
}

// The server goes while input is read: the device goes with it, the process stays.
TEST_F(X11KeyboardMouseTest, ALostServerRemovesTheDevice)
{
  ASSERT_NE(Read("X"), -100);
  // As the runner does: report a lost server instead of Xlib's exit. The test's own connection
  // dies too.
  const XIOErrorHandler previous = XSetIOErrorHandler([](Display*) { return 0; });
  XSetIOErrorExitHandler(
      m_display, [](Display*, void*) {}, nullptr);
  m_server.reset();
  g_controller_interface.UpdateInput();
  EXPECT_EQ(Read("X"), -100) << "removed";
  g_controller_interface.UpdateInput();
  g_controller_interface.Shutdown();
  XCloseDisplay(m_display);
  m_display = nullptr;
  XSetIOErrorHandler(previous);
}
