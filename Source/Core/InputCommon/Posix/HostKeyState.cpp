#include "InputCommon/HostKeyState.h"

#include <optional>
#include <utility>

#include "Common/Host/WindowSystemInfo.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"

// Last: the X headers define macros (None, Bool) that clash with names in the ones above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace ciface
{
namespace
{
// The virtual-key code of an unshifted key symbol; none for keys the tables do not know.
std::optional<unsigned> VirtualKeyOf(KeySym symbol)
{
  if (symbol >= XK_a && symbol <= XK_z)
    return 0x41 + static_cast<unsigned>(symbol - XK_a);
  if (symbol >= XK_0 && symbol <= XK_9)
    return 0x30 + static_cast<unsigned>(symbol - XK_0);
  if (symbol >= XK_F1 && symbol <= XK_F12)
    return 0x70 + static_cast<unsigned>(symbol - XK_F1);
  if (symbol >= XK_KP_0 && symbol <= XK_KP_9)
    return 0x60 + static_cast<unsigned>(symbol - XK_KP_0);
  static constexpr std::pair<KeySym, unsigned> kTable[] = {
      {XK_BackSpace, 0x08},
      {XK_Tab, 0x09},
      {XK_Return, 0x0D},
      {XK_KP_Enter, 0x0D},
      {XK_Pause, 0x13},
      {XK_Caps_Lock, 0x14},
      {XK_Escape, 0x1B},
      {XK_space, 0x20},
      {XK_Prior, 0x21},
      {XK_Next, 0x22},
      {XK_End, 0x23},
      {XK_Home, 0x24},
      {XK_Left, 0x25},
      {XK_Up, 0x26},
      {XK_Right, 0x27},
      {XK_Down, 0x28},
      {XK_Print, 0x2C},
      {XK_Insert, 0x2D},
      {XK_Delete, 0x2E},
      {XK_Super_L, 0x5B},
      {XK_Super_R, 0x5C},
      // The keypad's keys as they are without Num Lock, the same keys as its digits.
      {XK_KP_Insert, 0x60},
      {XK_KP_End, 0x61},
      {XK_KP_Down, 0x62},
      {XK_KP_Next, 0x63},
      {XK_KP_Left, 0x64},
      {XK_KP_Begin, 0x65},
      {XK_KP_Right, 0x66},
      {XK_KP_Home, 0x67},
      {XK_KP_Up, 0x68},
      {XK_KP_Prior, 0x69},
      {XK_KP_Multiply, 0x6A},
      {XK_KP_Add, 0x6B},
      {XK_KP_Subtract, 0x6D},
      {XK_KP_Decimal, 0x6E},
      {XK_KP_Delete, 0x6E},
      {XK_KP_Divide, 0x6F},
      {XK_Num_Lock, 0x90},
      {XK_Scroll_Lock, 0x91},
      {XK_Shift_L, 0xA0},
      {XK_Shift_R, 0xA1},
      {XK_Control_L, 0xA2},
      {XK_Control_R, 0xA3},
      {XK_Alt_L, 0xA4},
      {XK_Alt_R, 0xA5},
      {XK_ISO_Level3_Shift, 0xA5},
      {XK_semicolon, 0xBA},
      {XK_equal, 0xBB},
      {XK_comma, 0xBC},
      {XK_minus, 0xBD},
      {XK_period, 0xBE},
      {XK_slash, 0xBF},
      {XK_grave, 0xC0},
      {XK_bracketleft, 0xDB},
      {XK_backslash, 0xDC},
      {XK_bracketright, 0xDD},
      {XK_apostrophe, 0xDE},
      {XK_less, 0xE2},
  };
  for (const auto& [key, code] : kTable)
  {
    if (key == symbol)
      return code;
  }
  return std::nullopt;
}

// The generic codes Windows also reports while either key of a pair is down.
void AddGenericModifiers(std::bitset<256>& down)
{
  if (down[0xA0] || down[0xA1])
    down.set(0x10);
  if (down[0xA2] || down[0xA3])
    down.set(0x11);
  if (down[0xA4] || down[0xA5])
    down.set(0x12);
}
} // namespace

struct HostKeyState::Impl
{
  Display* display = nullptr;
  bool tried = false;
  // The server went away: the connection is dead, and no key is down from then on.
  bool lost = false;
};

HostKeyState::HostKeyState() : m_impl(std::make_unique<Impl>()) {}

HostKeyState::~HostKeyState()
{
  if (m_impl->display != nullptr)
    XCloseDisplay(m_impl->display);
}

std::bitset<256> HostKeyState::Read()
{
  std::bitset<256> down;
  // A connection of its own to the game window's server (the key map is the server's), so no
  // other thread shares it; without a window, the session's display.
  if (!m_impl->tried)
  {
    m_impl->tried = true;
    const WindowSystemInfo wsi = g_controller_interface.GetWindowSystemInfo();
    const char* name = nullptr;
    if (wsi.type == WindowSystemType::X11 && wsi.display_connection != nullptr)
      name = XDisplayString(static_cast<Display*>(wsi.display_connection));
    m_impl->display = XOpenDisplay(name);
    // Xlib ends the process when a connection breaks unless its owner takes the break: a lost
    // server only stops the keys.
    if (m_impl->display != nullptr)
    {
      XSetIOErrorExitHandler(
          m_impl->display, [](Display*, void* impl) { static_cast<Impl*>(impl)->lost = true; },
          m_impl.get());
    }
  }
  Display* const display = m_impl->display;
  if (display == nullptr || m_impl->lost)
    return down;
  char keys[32] = {};
  XQueryKeymap(display, keys);
  if (m_impl->lost)
    return down;
  for (int keycode = 8; keycode < 256; ++keycode)
  {
    if ((static_cast<unsigned char>(keys[keycode / 8]) & (1u << (keycode % 8))) == 0)
      continue;
    const KeySym symbol = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
    if (const std::optional<unsigned> code = VirtualKeyOf(symbol))
      down.set(*code);
  }
  AddGenericModifiers(down);
  return down;
}
} // namespace ciface
