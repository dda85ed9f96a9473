#include "InputCommon/ControllerInterface/X11/X11KeyboardMouse.h"

#include <algorithm>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "InputCommon/ControllerInterface/ControllerInterface.h"

namespace ciface::X11
{
namespace
{
class Key final : public Core::Device::Input
{
public:
  Key(std::string name, const KeyboardMouse::State& state, unsigned int keycode)
      : m_name(std::move(name)), m_state(state), m_keycode(keycode)
  {
  }
  std::string GetName() const override { return m_name; }
  ControlState GetState() const override
  {
    return (m_state.keymap[m_keycode / 8] >> (m_keycode % 8)) & 1;
  }

private:
  const std::string m_name;
  const KeyboardMouse::State& m_state;
  const unsigned int m_keycode;
};

class Button final : public Core::Device::Input
{
public:
  Button(int index, const KeyboardMouse::State& state) : m_index(index), m_state(state) {}
  std::string GetName() const override { return "Click " + std::to_string(m_index); }
  ControlState GetState() const override
  {
    return (m_state.buttons & (Button1Mask << (m_index - 1))) != 0;
  }

private:
  const int m_index;
  const KeyboardMouse::State& m_state;
};

class Cursor final : public Core::Device::Input
{
public:
  Cursor(bool y_axis, bool positive, const KeyboardMouse::State& state)
      : m_y_axis(y_axis), m_positive(positive), m_state(state)
  {
  }
  std::string GetName() const override
  {
    return std::string("Cursor ") + (m_y_axis ? "Y" : "X") + (m_positive ? "+" : "-");
  }
  bool IsDetectable() const override { return false; }
  ControlState GetState() const override
  {
    const double value = m_y_axis ? m_state.cursor_y : m_state.cursor_x;
    return std::max(0.0, m_positive ? value : -value);
  }

private:
  const bool m_y_axis;
  const bool m_positive;
  const KeyboardMouse::State& m_state;
};
} // namespace

std::shared_ptr<KeyboardMouse>
KeyboardMouse::Create(const char* display_name, unsigned long window,
                      const ControllerInterface& controller_interface)
{
  Display* const display = XOpenDisplay(display_name);
  if (!display)
    return nullptr;
  return std::shared_ptr<KeyboardMouse>(new KeyboardMouse(display, window, controller_interface));
}

KeyboardMouse::KeyboardMouse(Display* display, unsigned long window,
                             const ControllerInterface& controller_interface)
    : m_display(display), m_window(window), m_controller_interface(controller_interface)
{
  int min_keycode = 0;
  int max_keycode = 0;
  XDisplayKeycodes(m_display, &min_keycode, &max_keycode);
  for (int keycode = min_keycode; keycode <= max_keycode && keycode < 256; ++keycode)
  {
    const KeySym keysym = XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(keycode), 0, 0);
    if (keysym == NoSymbol)
      continue;
    const char* const name = XKeysymToString(keysym);
    if (name && !FindInput(name))
      AddInput(new Key(name, m_state, static_cast<unsigned int>(keycode)));
  }
  for (int button = 1; button <= 5; ++button)
    AddInput(new Button(button, m_state));
  for (const bool y_axis : {false, true})
  {
    AddInput(new Cursor(y_axis, false, m_state));
    AddInput(new Cursor(y_axis, true, m_state));
  }
}

KeyboardMouse::~KeyboardMouse()
{
  XCloseDisplay(m_display);
}

Core::DeviceRemoval KeyboardMouse::UpdateInput()
{
  XQueryKeymap(m_display, m_state.keymap.data());

  Window root = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int win_x = 0;
  int win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(m_display, m_window, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask))
  {
    // The pointer is on another screen: no position over this window.
    m_state.buttons = 0;
    m_state.cursor_x = m_state.cursor_y = 0;
    return Core::DeviceRemoval::Keep;
  }
  m_state.buttons = mask;

  XWindowAttributes attributes{};
  if (XGetWindowAttributes(m_display, m_window, &attributes) && attributes.width > 0 &&
      attributes.height > 0)
  {
    const auto scale = m_controller_interface.GetWindowInputScale();
    m_state.cursor_x = (win_x * 2.0 / attributes.width - 1) * scale.x;
    m_state.cursor_y = (1 - win_y * 2.0 / attributes.height) * scale.y;
  }
  return Core::DeviceRemoval::Keep;
}
} // namespace ciface::X11
