// "/dev/usb/kbd" through requests posted as Wii software posts them: the key events its updates
// queue from a scripted host keyboard, the layouts, the conditions for delivery, and the host
// key state under a real X server driven by xdotool.

#include <bitset>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Host/WindowSystemInfo.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HW/SystemTimers.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/USB_KBD.h"
#include "Core/Movie.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/HostKeyState.h"
#include "KernelFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/VirtualDisplay.h"
#include "TestSupport/WaitFor.h"

// Last: its macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace
{
using IOS::HLE::USB_KBD;

Core::HostCallbacks FocusCallbacks(std::function<bool()> has_focus)
{
  Core::HostCallbacks callbacks;
  callbacks.has_focus = std::move(has_focus);
  return callbacks;
}

// A key event as the guest reads it, in hex: type 2, the modifier byte, up to six keys.
std::string Message(u8 modifiers, std::initializer_list<u8> keys)
{
  std::vector<u8> bytes(16);
  bytes[3] = 2;
  bytes[8] = modifiers;
  std::size_t at = 10;
  for (u8 key : keys)
    bytes[at++] = key;
  return TestPeer::Hex(std::span(bytes.data(), bytes.size()));
}

constexpr const char* kDevice = "/dev/test/kbd";
constexpr u32 kBlock = 0x00200000;
constexpr u32 kOut = 0x00210000;

class USBKeyboardTest : public KernelFixture
{
protected:
  void SetUp() override
  {
    KernelFixture::SetUp();
    m_saved_ini = File::GetUserPath(File::F_MAINCONFIG_IDX);
    File::SetUserPath(File::F_MAINCONFIG_IDX, m_folder / "Orvex.ini");
    Config::SetCurrent(Config::MAIN_WII_KEYBOARD, true);
    Core::SetHostCallbacks(FocusCallbacks([this] { return m_focused; }));
    Core::UpdateInputGate(false);
    m_keyboard = std::make_shared<USB_KBD>(Kernel(), kDevice, [this] { return m_down; });
    Kernel().AddDevice(m_keyboard);
  }
  void TearDown() override
  {
    Core::SetHostCallbacks({});
    Core::UpdateInputGate(false);
    Config::SetCurrent(Config::MAIN_WII_KEYBOARD, false);
    File::SetUserPath(File::F_MAINCONFIG_IDX, m_saved_ini);
    m_keyboard.reset();
    KernelFixture::TearDown();
  }

  void SetLayout(const std::string& text)
  {
    std::ofstream(m_folder / "Orvex.ini") << "[USB Keyboard]\nLayout = " << text << "\n";
  }
  s32 Open()
  {
    WriteOpen(kBlock, kDevice);
    Memory().Write_U32(1, kBlock + 0x10);
    return Call(kBlock);
  }
  // One ioctl; the 16 bytes it left in the output buffer as hex, "" when it wrote nothing.
  std::string Ioctl(u32 fd, u32 out_size = 16)
  {
    Memory().Memset(kOut, 0xA5, 32);
    WriteRequest(kBlock, IOS::HLE::IPC_CMD_IOCTL, fd, {0, 0, 0, kOut, out_size});
    EXPECT_EQ(Call(kBlock), 0);
    std::vector<u8> bytes(32);
    Memory().CopyFromEmu(bytes.data(), kOut, bytes.size());
    EXPECT_EQ(bytes[16], 0xA5) << "wrote past the message";
    if (bytes[0] == 0xA5)
      return {};
    return TestPeer::Hex(std::span(bytes.data(), 16));
  }
  void Press(std::initializer_list<unsigned> codes, bool down = true)
  {
    for (unsigned code : codes)
      m_down[code] = down;
    m_keyboard->Update();
  }
  void Release(std::initializer_list<unsigned> codes) { Press(codes, false); }

  TempFolder m_folder;
  std::string m_saved_ini;
  std::bitset<256> m_down;
  bool m_focused = true;
  std::shared_ptr<USB_KBD> m_keyboard;
};
} // namespace

TEST_F(USBKeyboardTest, TheKernelMakesTheKeyboardWhereItsIOSHasOne)
{
  EXPECT_EQ(Kernel().GetDeviceByName("/dev/usb/kbd") != nullptr,
            IOS::HLE::HasFeature(Kernel().GetVersion(), IOS::HLE::Feature::USBKeyboard));
  for (const u32 version : {9u, 29u, 30u, 36u, 56u, 57u, 58u, 59u, 60u, 80u})
  {
    EXPECT_EQ(IOS::HLE::HasFeature(version, IOS::HLE::Feature::USBKeyboard),
              version > 29 && (version < 57 || version > 59))
        << version;
  }
}

TEST_F(USBKeyboardTest, KeysThatGoDownAndModifierChangesBecomeEvents)
{
  const s32 fd = Open();
  ASSERT_GE(fd, 0);
  Press({0x41});
  Press({0x41}); // held: nothing new
  Release({0x41});
  Press({0xA0}); // left Shift
  Press({0x41});
  Release({0x41, 0xA0});
  EXPECT_EQ(Ioctl(fd), Message(0, {0x04}));
  EXPECT_EQ(Ioctl(fd), Message(0, {}));
  EXPECT_EQ(Ioctl(fd), Message(0x02, {}));
  EXPECT_EQ(Ioctl(fd), Message(0x02, {0x04}));
  EXPECT_EQ(Ioctl(fd), Message(0, {}));
  EXPECT_EQ(Ioctl(fd), "");

  // Seven keys at once: six in one event; the sixth and seventh come with the next poll.
  Press({0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37});
  Press({});
  EXPECT_EQ(Ioctl(fd), Message(0, {0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23}));
  EXPECT_EQ(Ioctl(fd), Message(0, {0x23, 0x24}));

  // Each of the eight modifier keys has its bit.
  Release({0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37});
  (void)Ioctl(fd);
  Press({0xA2, 0xA0, 0xA4, 0x5B, 0xA3, 0xA1, 0xA5, 0x5C});
  EXPECT_EQ(Ioctl(fd), Message(0xFF, {}));
}

TEST_F(USBKeyboardTest, TheLayoutSettingChoosesTheTable)
{
  const struct
  {
    const char* text;
    // Events for A, then left Shift.
    std::vector<std::string> events;
  } cases[] = {
      {"0", {Message(0, {0x04}), Message(0x02, {})}},
      {"0x1", {Message(0, {0x14}), Message(0x02, {})}},
      {"1x", {Message(0, {0x04}), Message(0x02, {})}},
      // A layout it does not know reports the modifiers but no key.
      {"2", {Message(0x02, {})}},
      {"", {Message(0, {0x04}), Message(0x02, {})}},
  };
  for (const auto& c : cases)
  {
    SetLayout(c.text);
    // The kernel updates its devices while a request is under way, so the keys are let go first.
    m_down.reset();
    const s32 fd = Open();
    Press({0x41});
    Press({0xA0});
    std::vector<std::string> events;
    for (std::string event; !(event = Ioctl(fd)).empty();)
      events.push_back(event);
    EXPECT_EQ(events, c.events) << c.text;
    WriteRequest(kBlock, IOS::HLE::IPC_CMD_CLOSE, static_cast<u32>(fd), {});
    EXPECT_EQ(Call(kBlock), 0);
  }
  // The second layout's changed keys.
  for (const auto& [code, usage] : std::initializer_list<std::pair<u8, u8>>{{0x41, 0x14},
                                                                            {0x4D, 0x33},
                                                                            {0x51, 0x04},
                                                                            {0x57, 0x1D},
                                                                            {0x5A, 0x1A},
                                                                            {0xBA, 0x30},
                                                                            {0xBC, 0x10},
                                                                            {0xBD, 0x00},
                                                                            {0xBE, 0x36},
                                                                            {0xBF, 0x37},
                                                                            {0xC0, 0x34},
                                                                            {0xDB, 0x2D},
                                                                            {0xDD, 0x2F},
                                                                            {0xDE, 0x00},
                                                                            {0xDF, 0x38},
                                                                            {0x42, 0x05}})
  {
    EXPECT_EQ(USB_KBD::UsageOf(1, code), usage) << int{code};
  }
  int mapped[2] = {};
  for (int code = 0; code < 256; ++code)
  {
    for (int layout = 0; layout < 2; ++layout)
      mapped[layout] += USB_KBD::UsageOf(layout, static_cast<u8>(code)) != 0;
  }
  EXPECT_EQ(mapped[0], 94);
  EXPECT_EQ(mapped[1], 93);
}

TEST_F(USBKeyboardTest, NothingIsDeliveredUnlessTheKeyboardMayFeedTheGuest)
{
  const s32 fd = Open();
  // Without focus, typing is another program's.
  m_focused = false;
  Press({0x41});
  m_focused = true;
  EXPECT_EQ(Ioctl(fd), "");
  Release({0x41});
  m_down.reset();
  (void)Ioctl(fd);

  // Queued, but held back while the gate is closed or the setting is off, then delivered.
  Press({0x42});
  Core::SetHostCallbacks(FocusCallbacks([] { return false; }));
  Core::UpdateInputGate(true);
  EXPECT_EQ(Ioctl(fd), "");
  Core::SetHostCallbacks(FocusCallbacks([this] { return m_focused; }));
  Core::UpdateInputGate(false);
  Config::SetCurrent(Config::MAIN_WII_KEYBOARD, false);
  EXPECT_EQ(Ioctl(fd), "");
  Config::SetCurrent(Config::MAIN_WII_KEYBOARD, true);
  // An output buffer too small for the event leaves it queued.
  LogCapture capture({"IOS"});
  EXPECT_EQ(Ioctl(fd, 8), "");
  EXPECT_EQ(Ioctl(fd), Message(0, {0x05}));
  EXPECT_TRUE(capture.Contains("an output buffer of 8 bytes cannot take a key event"));
}

TEST_F(USBKeyboardTest, AnUnreadQueueKeepsItsNewestEvents)
{
  const s32 fd = Open();
  LogCapture capture({"IOS"});
  for (std::size_t i = 0; i < USB_KBD::kMaxQueuedMessages + 10; ++i)
  {
    Press({0x41});
    Release({0x41});
  }
  EXPECT_EQ(m_keyboard->QueuedMessages(), USB_KBD::kMaxQueuedMessages);
  EXPECT_EQ(capture.Count("the oldest are dropped"), 1u);
  // The guest takes the oldest left; an open empties the queue.
  EXPECT_EQ(Ioctl(fd), Message(0, {0x04}));
  ASSERT_GE(Open(), 0);
  EXPECT_EQ(m_keyboard->QueuedMessages(), 0u);
}

// The host key state reads the X server's key map: keys xdotool holds down are seen by their
// virtual-key codes.
TEST(HostKeyStateTest, ReadsTheKeysHeldOnTheXServer)
{
  if (!VirtualDisplay::Available("xdotool"))
    GTEST_SKIP() << "Xvfb or xdotool is not installed (Tools/install-deps.sh)";
  VirtualDisplay server;
  ASSERT_FALSE(server.Name().empty());
  Display* const display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  g_controller_interface.Initialize(
      WindowSystemInfo(WindowSystemType::X11, display, nullptr, nullptr));
  const auto xdotool = [&](const std::string& arguments)
  {
    bool ok = false;
    TestPeer::Run("DISPLAY=" + server.Name() + " xdotool " + arguments, &ok);
    EXPECT_TRUE(ok) << arguments;
  };
  {
    ciface::HostKeyState keys;
    EXPECT_TRUE(keys.Read().none());
    const struct
    {
      const char* key;
      std::vector<unsigned> codes;
    } cases[] = {
        {"a", {0x41}},         {"Shift_L", {0xA0, 0x10}}, {"Control_L", {0xA2, 0x11}},
        {"5", {0x35}},         {"F12", {0x7B}},           {"space", {0x20}},
        {"semicolon", {0xBA}}, {"KP_Add", {0x6B}},        {"Left", {0x25}},
    };
    for (const auto& c : cases)
    {
      xdotool(std::string("keydown ") + c.key);
      const std::bitset<256> down = keys.Read();
      for (unsigned code : c.codes)
        EXPECT_TRUE(down[code]) << c.key;
      EXPECT_EQ(down.count(), c.codes.size()) << c.key << " " << down.to_string();
      xdotool(std::string("keyup ") + c.key);
      EXPECT_TRUE(keys.Read().none()) << c.key;
    }
  }
  g_controller_interface.Shutdown();
  XCloseDisplay(display);
}

namespace
{
// The keyboard on the host's own key state, the X server's: a virtual server with a game window
// and a window of another program, keys typed with xdotool, and the game window's focus taken
// from the server as the windowed platform learns it.
class USBKeyboardWindowTest : public KernelFixture
{
protected:
  void SetUp() override
  {
    KernelFixture::SetUp();
    if (!VirtualDisplay::Available("xdotool"))
      GTEST_SKIP() << "Xvfb or xdotool is not installed (Tools/install-deps.sh)";
    m_server = std::make_unique<VirtualDisplay>();
    ASSERT_FALSE(m_server->Name().empty());
    m_display = XOpenDisplay(m_server->Name().c_str());
    ASSERT_NE(m_display, nullptr);
    // The host key state reads the server the controller interface's window is on.
    g_controller_interface.Initialize(
        WindowSystemInfo(WindowSystemType::X11, m_display, nullptr, nullptr));
    m_game = MapWindow();
    m_other = MapWindow();

    m_saved_ini = File::GetUserPath(File::F_MAINCONFIG_IDX);
    File::SetUserPath(File::F_MAINCONFIG_IDX, m_folder / "Orvex.ini");
    Config::SetCurrent(Config::MAIN_WII_KEYBOARD, true);
    Core::SetHostCallbacks(FocusCallbacks(
        [this]
        {
          Window focus = 0;
          int revert = 0;
          XGetInputFocus(m_display, &focus, &revert);
          return focus == m_game;
        }));
    m_keyboard = std::make_shared<USB_KBD>(Kernel(), kDevice);
    Kernel().AddDevice(m_keyboard);
  }
  void TearDown() override
  {
    if (m_display != nullptr)
    {
      Core::SetHostCallbacks({});
      Config::SetCurrent(Config::MAIN_WII_KEYBOARD, false);
      File::SetUserPath(File::F_MAINCONFIG_IDX, m_saved_ini);
      // The keyboard's own connection to the server goes before the server: a fresh IOS
      // drops the kernel's hold on it.
      m_keyboard.reset();
      Kernel().BootIOS(0x0000000100000000 | Kernel().GetVersion());
      g_controller_interface.Shutdown();
      XCloseDisplay(m_display);
    }
    m_server.reset();
    KernelFixture::TearDown();
  }

  Window MapWindow()
  {
    const Window window =
        XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 320, 240, 0, 0, 0);
    XSelectInput(m_display, window, StructureNotifyMask);
    XMapWindow(m_display, window);
    // Focus can be given to a window only once it is viewable.
    for (XEvent event; XWindowEvent(m_display, window, StructureNotifyMask, &event) == 0 &&
                       event.type != MapNotify;)
    {
    }
    return window;
  }
  void Xdotool(const std::string& arguments)
  {
    bool ok = false;
    TestPeer::Run("DISPLAY=" + m_server->Name() + " xdotool " + arguments, &ok);
    EXPECT_TRUE(ok) << arguments;
  }
  void Focus(Window window) { Xdotool("windowfocus --sync " + std::to_string(window)); }
  // Lets 10 ms of emulated time pass: the kernel polls its devices many times over.
  void Poll() { AdvanceTicks(m_system.GetSystemTimers().GetTicksPerSecond() / 100); }
  // A key held over a poll and let go before the next, as a user types it.
  void Type(const std::string& keys)
  {
    Xdotool("keydown " + keys);
    Poll();
    Xdotool("keyup " + keys);
    Poll();
  }
  s32 Open()
  {
    WriteOpen(kBlock, kDevice);
    return Call(kBlock);
  }
  // The events the guest's ioctls take, in order, until one comes back empty.
  std::vector<std::string> Events(u32 fd)
  {
    std::vector<std::string> events;
    for (int i = 0; i < 16; ++i)
    {
      Memory().Memset(kOut, 0xA5, 16);
      WriteRequest(kBlock, IOS::HLE::IPC_CMD_IOCTL, fd, {0, 0, 0, kOut, 16});
      EXPECT_EQ(Call(kBlock), 0);
      std::vector<u8> bytes(16);
      Memory().CopyFromEmu(bytes.data(), kOut, bytes.size());
      if (bytes[0] == 0xA5)
        break;
      events.push_back(TestPeer::Hex(std::span(bytes.data(), bytes.size())));
    }
    return events;
  }
  std::unique_ptr<VirtualDisplay> m_server;
  Display* m_display = nullptr;
  Window m_game = 0;
  Window m_other = 0;
  TempFolder m_folder;
  std::string m_saved_ini;
  std::shared_ptr<USB_KBD> m_keyboard;
};
} // namespace

TEST_F(USBKeyboardWindowTest, KeysTypedIntoTheFocusedGameWindowReachTheGuest)
{
  const s32 fd = Open();
  ASSERT_GE(fd, 0);
  Focus(m_game);
  Type("a");
  Type("shift+a");
  Type("ctrl+z");
  EXPECT_EQ(Events(static_cast<u32>(fd)), (std::vector<std::string>{
                                              Message(0, {0x04}),
                                              Message(0, {}),
                                              Message(0x02, {0x04}),
                                              Message(0, {}),
                                              Message(0x01, {0x1D}),
                                              Message(0, {}),
                                          }));
}

TEST_F(USBKeyboardWindowTest, NothingReachesTheGuestUnlessTheGameWindowMayFeedIt)
{
  const s32 fd = Open();
  ASSERT_GE(fd, 0);
  const struct
  {
    const char* what;
    std::function<void()> before;
    std::function<void()> after;
  } cases[] = {
      {"typed into another program's window", [&] { Focus(m_other); }, [&] { Focus(m_game); }},
      {"with \"WiiKeyboard\" off", [] { Config::SetCurrent(Config::MAIN_WII_KEYBOARD, false); },
       [] { Config::SetCurrent(Config::MAIN_WII_KEYBOARD, true); }},
      {"while a movie is recorded (determinism wanted)",
       [&]
       {
         EXPECT_TRUE(m_system.GetMovie().BeginRecordingInput({Movie::ControllerType::Pad}, {}));
         Core::UpdateWantDeterminism(m_system);
         EXPECT_TRUE(Core::WantsDeterminism());
       },
       [&]
       {
         m_system.GetMovie().EndPlayInput(false);
         Core::UpdateWantDeterminism(m_system);
       }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    Focus(m_game);
    c.before();
    Type("a");
    Type("shift+b");
    c.after();
    Poll();
    EXPECT_EQ(Events(static_cast<u32>(fd)), std::vector<std::string>{});
    // And the keyboard feeds the guest again once it may.
    Type("c");
    EXPECT_EQ(Events(static_cast<u32>(fd)),
              (std::vector<std::string>{Message(0, {0x06}), Message(0, {})}));
  }
}

// A server that goes away (the session ends, the game window's display is lost) leaves the host
// key state reading no keys, and the program running.
TEST(HostKeyStateTest, ALostServerReadsAsNoKeys)
{
  if (!VirtualDisplay::Available("xdotool"))
    GTEST_SKIP() << "Xvfb or xdotool is not installed (Tools/install-deps.sh)";
  auto server = std::make_unique<VirtualDisplay>();
  ASSERT_FALSE(server->Name().empty());
  const char* const saved = std::getenv("DISPLAY");
  const std::string saved_display = saved ? saved : "";
  // Without a window the key state reads the session's display.
  setenv("DISPLAY", server->Name().c_str(), 1);
  g_controller_interface.Initialize(
      WindowSystemInfo(WindowSystemType::Headless, nullptr, nullptr, nullptr));
  // As in the runner, whose handler reports a lost server and stops the game: Xlib's own ends
  // the process.
  const XIOErrorHandler saved_handler = XSetIOErrorHandler([](Display*) { return 0; });
  {
    ciface::HostKeyState keys;
    bool ok = false;
    TestPeer::Run("DISPLAY=" + server->Name() + " xdotool keydown b", &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(keys.Read()[0x42]);
    server.reset();
    EXPECT_TRUE(keys.Read().none());
    EXPECT_TRUE(keys.Read().none());
  }
  XSetIOErrorHandler(saved_handler);
  g_controller_interface.Shutdown();
  if (saved_display.empty())
    unsetenv("DISPLAY");
  else
    setenv("DISPLAY", saved_display.c_str(), 1);
}
