/*
 * Polls the X server for the keys, the pointer and the window size and turns the answers into
 * named inputs. The constructor maps key names to key codes once and creates inputs that hold
 * references into the device's one State, so an update of that State is all they need. While the
 * connection holds, UpdateInput centres the pointer if asked, calls Read, then derives cursor,
 * buttons, smoothed axis and per-channel motion. A lost connection, noticed by Xlib's handler or
 * by Read, sets a flag that makes UpdateInput ask for the device's removal.
 */
#include "InputCommon/ControllerInterface/X11/X11KeyboardMouse.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "InputCommon/ControllerInterface/InputClock.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace ciface::X11
{
namespace
{
// One row of the table below. The names are string literals, so a Key can keep the bare pointer
// for its whole life.
struct KeyName
{
  const char* name;
  // The key symbol of the key that carries the name, or null where no key of an X keymap does.
  const char* keysym;
};

// The key names of the Windows host's keyboard device, in its order, with the X key symbol of
// the same key.
constexpr std::array<KeyName, 144> kKeyNames{{{"A", "a"},
                                              {"B", "b"},
                                              {"C", "c"},
                                              {"D", "d"},
                                              {"E", "e"},
                                              {"F", "f"},
                                              {"G", "g"},
                                              {"H", "h"},
                                              {"I", "i"},
                                              {"J", "j"},
                                              {"K", "k"},
                                              {"L", "l"},
                                              {"M", "m"},
                                              {"N", "n"},
                                              {"O", "o"},
                                              {"P", "p"},
                                              {"Q", "q"},
                                              {"R", "r"},
                                              {"S", "s"},
                                              {"T", "t"},
                                              {"U", "u"},
                                              {"V", "v"},
                                              {"W", "w"},
                                              {"X", "x"},
                                              {"Y", "y"},
                                              {"Z", "z"},
                                              {"0", "0"},
                                              {"1", "1"},
                                              {"2", "2"},
                                              {"3", "3"},
                                              {"4", "4"},
                                              {"5", "5"},
                                              {"6", "6"},
                                              {"7", "7"},
                                              {"8", "8"},
                                              {"9", "9"},
                                              {"UP", "Up"},
                                              {"DOWN", "Down"},
                                              {"LEFT", "Left"},
                                              {"RIGHT", "Right"},
                                              {"ABNT_C1", nullptr},
                                              {"ABNT_C2", nullptr},
                                              {"ADD", "KP_Add"},
                                              {"APOSTROPHE", "apostrophe"},
                                              {"APPS", "Menu"},
                                              {"AT", "at"},
                                              {"AX", nullptr},
                                              {"BACK", "BackSpace"},
                                              {"BACKSLASH", "backslash"},
                                              {"CALCULATOR", "XF86Calculator"},
                                              {"CAPITAL", "Caps_Lock"},
                                              {"COLON", "colon"},
                                              {"COMMA", "comma"},
                                              {"CONVERT", "Henkan"},
                                              {"DECIMAL", "KP_Decimal"},
                                              {"DELETE", "Delete"},
                                              {"DIVIDE", "KP_Divide"},
                                              {"EQUALS", "equal"},
                                              {"ESCAPE", "Escape"},
                                              {"F1", "F1"},
                                              {"F2", "F2"},
                                              {"F3", "F3"},
                                              {"F4", "F4"},
                                              {"F5", "F5"},
                                              {"F6", "F6"},
                                              {"F7", "F7"},
                                              {"F8", "F8"},
                                              {"F9", "F9"},
                                              {"F10", "F10"},
                                              {"F11", "F11"},
                                              {"F12", "F12"},
                                              {"F13", "F13"},
                                              {"F14", "F14"},
                                              {"F15", "F15"},
                                              {"GRAVE", "grave"},
                                              {"HOME", "Home"},
                                              {"END", "End"},
                                              {"INSERT", "Insert"},
                                              {"KANA", "Hiragana_Katakana"},
                                              {"KANJI", "Kanji"},
                                              {"MAIL", "XF86Mail"},
                                              {"MEDIASELECT", "XF86AudioMedia"},
                                              {"MEDIASTOP", "XF86AudioStop"},
                                              {"MINUS", "minus"},
                                              {"MULTIPLY", "KP_Multiply"},
                                              {"MUTE", "XF86AudioMute"},
                                              {"MYCOMPUTER", "XF86MyComputer"},
                                              {"NEXTTRACK", "XF86AudioNext"},
                                              {"NOCONVERT", "Muhenkan"},
                                              {"NUMLOCK", "Num_Lock"},
                                              {"NUMPAD0", "KP_0"},
                                              {"NUMPAD1", "KP_1"},
                                              {"NUMPAD2", "KP_2"},
                                              {"NUMPAD3", "KP_3"},
                                              {"NUMPAD4", "KP_4"},
                                              {"NUMPAD5", "KP_5"},
                                              {"NUMPAD6", "KP_6"},
                                              {"NUMPAD7", "KP_7"},
                                              {"NUMPAD8", "KP_8"},
                                              {"NUMPAD9", "KP_9"},
                                              {"NUMPADCOMMA", "KP_Separator"},
                                              {"NUMPADENTER", "KP_Enter"},
                                              {"NUMPADEQUALS", "KP_Equal"},
                                              {"OEM_102", "less"},
                                              {"PAUSE", "Pause"},
                                              {"PERIOD", "period"},
                                              {"PLAYPAUSE", "XF86AudioPlay"},
                                              {"POWER", "XF86PowerOff"},
                                              {"PREVTRACK", "XF86AudioPrev"},
                                              {"PRIOR", "Prior"},
                                              {"NEXT", "Next"},
                                              {"RETURN", "Return"},
                                              {"LBRACKET", "bracketleft"},
                                              {"RBRACKET", "bracketright"},
                                              {"LCONTROL", "Control_L"},
                                              {"RCONTROL", "Control_R"},
                                              {"LMENU", "Alt_L"},
                                              {"RMENU", "Alt_R"},
                                              {"LSHIFT", "Shift_L"},
                                              {"RSHIFT", "Shift_R"},
                                              {"LWIN", "Super_L"},
                                              {"RWIN", "Super_R"},
                                              {"SCROLL", "Scroll_Lock"},
                                              {"SEMICOLON", "semicolon"},
                                              {"SLASH", "slash"},
                                              {"SLEEP", "XF86Sleep"},
                                              {"SPACE", "space"},
                                              {"STOP", "Cancel"},
                                              {"SUBTRACT", "KP_Subtract"},
                                              {"SYSRQ", "Print"},
                                              {"TAB", "Tab"},
                                              {"UNDERLINE", "underscore"},
                                              {"UNLABELED", nullptr},
                                              {"VOLUMEDOWN", "XF86AudioLowerVolume"},
                                              {"VOLUMEUP", "XF86AudioRaiseVolume"},
                                              {"WAKE", "XF86WakeUp"},
                                              {"WEBBACK", "XF86Back"},
                                              {"WEBFAVORITES", "XF86Favorites"},
                                              {"WEBFORWARD", "XF86Forward"},
                                              {"WEBHOME", "XF86HomePage"},
                                              {"WEBREFRESH", "XF86Refresh"},
                                              {"WEBSEARCH", "XF86Search"},
                                              {"WEBSTOP", "XF86Stop"},
                                              {"YEN", "yen"}}};

// Past this, the pointer's motion is old news: it is dropped instead of replayed.
constexpr auto kStaleAfter = std::chrono::milliseconds(250);
// Click 0 to Click 7 exist by name whatever buttons the pointer has, so the list of inputs is the
// same on every display.
constexpr int kPointerButtons = 8;
// The core protocol's pointer mask has bits for buttons 1 to 5 only, so Click 5 to Click 7 read
// released.
constexpr int kXButtonMasks = 5;

// Reads one bit of the shared key map. The key code is fixed at construction, so a keymap changed
// later is picked up only by a new device.
class Key final : public Core::Device::Input
{
public:
  Key(const char* name, const KeyboardMouse::State& state, unsigned int keycode)
      : m_name(name), m_state(state), m_keycode(keycode)
  {
  }
  std::string GetName() const override { return m_name; }
  // The key map packs eight keys into a byte, lowest bit first: key code 38 is bit 6 (38 % 8) of
  // byte 4 (38 / 8). The final & 1 also discards the copies of the sign bit that shifting a
  // negative char brings in.
  ControlState GetState() const override
  {
    // Key code 0 is no key: a name that this keymap lacks reads released.
    return m_keycode != 0 && ((m_state.keymap[m_keycode / 8] >> (m_keycode % 8)) & 1);
  }

private:
  const char* const m_name;
  const KeyboardMouse::State& m_state;
  const unsigned int m_keycode;
};

class Button final : public Core::Device::Input
{
public:
  Button(int index, const KeyboardMouse::State& state) : m_index(index), m_state(state) {}
  std::string GetName() const override { return "Click " + std::to_string(m_index); }
  // Click 0 tests Button1Mask, Click 1 the bit above it, and so on up to Click 4. The index is
  // checked first because a longer shift would test bits that stand for no button.
  ControlState GetState() const override
  {
    return m_index < kXButtonMasks && (m_state.buttons & (Button1Mask << m_index)) != 0;
  }

private:
  const int m_index;
  const KeyboardMouse::State& m_state;
};

// Pixels of smoothed motion that read as full strength.
constexpr double kAxisRange = 8.0;

// One direction of the smoothed pointer motion, which UpdateInput keeps as a signed number of
// pixels for each axis.
class Axis final : public Core::Device::Input
{
public:
  Axis(bool y_axis, bool positive, const KeyboardMouse::State& state)
      : m_y_axis(y_axis), m_positive(positive), m_state(state)
  {
  }
  std::string GetName() const override
  {
    return std::string("Axis ") + (m_y_axis ? "Y" : "X") + (m_positive ? "+" : "-");
  }
  bool IsDetectable() const override { return false; }
  ControlState GetState() const override
  {
    const int value = m_y_axis ? m_state.axis.y : m_state.axis.x;
    // Motion the other way is cut to 0: with axis.x at -4, "Axis X-" reads 4 / 8 = 0.5 and "Axis
    // X+" reads 0. Nothing caps the top, so 12 pixels read 1.5.
    return std::max(0.0, (m_positive ? value : -value) / kAxisRange);
  }

private:
  const bool m_y_axis;
  const bool m_positive;
  const KeyboardMouse::State& m_state;
};

// One direction of the pointer's place over the window. Unlike Axis, the opposite direction reads
// negative rather than 0: a cursor_x of 0.5 gives 0.5 on "Cursor X+" and -0.5 on "Cursor X-".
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
    return m_positive ? value : -value;
  }

private:
  const bool m_y_axis;
  const bool m_positive;
  const KeyboardMouse::State& m_state;
};

// Raw motion since the reading thread's channel last updated the device.
class RelativeMouse final : public Core::Device::Input
{
public:
  RelativeMouse(bool y_axis, bool positive, const KeyboardMouse::State& state)
      : m_y_axis(y_axis), m_positive(positive), m_state(state)
  {
  }
  std::string GetName() const override
  {
    return std::string("RelativeMouse ") + (m_y_axis ? "Y" : "X") + (m_positive ? "+" : "-");
  }
  bool IsDetectable() const override { return false; }
  ControlState GetState() const override
  {
    // The channel is looked up at each read, so one input object gives each channel its own
    // motion. UpdateInput writes only the slot of the channel that calls it, so the other
    // channels' readings hold still until they update themselves.
    const auto channel = static_cast<std::size_t>(ControllerInterface::GetCurrentInputChannel());
    const KeyboardMouse::Motion& motion = m_state.relative[channel];
    const int value = m_y_axis ? motion.y : motion.x;
    return m_positive ? value : -value;
  }

private:
  const bool m_y_axis;
  const bool m_positive;
  const KeyboardMouse::State& m_state;
};

// Each name's key: the key whose first symbol it is, else (for the keypad's digits, whose first
// symbols are the cursor keys) an unclaimed key whose second symbol it is.
std::array<unsigned int, kKeyNames.size()> FindKeycodes(Display* display)
{
  int min_keycode = 0;
  int max_keycode = 0;
  XDisplayKeycodes(display, &min_keycode, &max_keycode);
  // The claimed array has 256 entries and a KeyCode is one byte, so the search must not go past
  // 255.
  max_keycode = std::min(max_keycode, 255);

  // An entry left at 0 means that no key was found, which Key reads as released.
  std::array<unsigned int, kKeyNames.size()> keycodes{};
  std::array<bool, 256> claimed{};
  // Every row tries the first symbols before any row tries the second ones. On a US layout the
  // order matters: COLON stands before SEMICOLON in the table, so trying both levels row by row
  // would let it take the semicolon key by its second symbol and leave SEMICOLON without a key.
  for (const int level : {0, 1})
  {
    for (std::size_t row = 0; row < kKeyNames.size(); ++row)
    {
      // A row settled at the first level is skipped at the second, so a key found by its plain
      // symbol is not replaced by a weaker match.
      if (keycodes[row] != 0 || !kKeyNames[row].keysym)
        continue;
      const KeySym wanted = XStringToKeysym(kKeyNames[row].keysym);
      // Key codes that carry no symbol also answer NoSymbol, so a name unknown to Xlib would
      // otherwise claim the first of them.
      if (wanted == NoSymbol)
        continue;
      for (int keycode = min_keycode; keycode <= max_keycode; ++keycode)
      {
        // Only group 0, the keymap's first layout, is searched, whichever layout is active. The
        // claim keeps two names off one key: on a US layout the symbol for AT is the second one of
        // the key that "2" already took, so AT stays at 0.
        if (claimed[keycode] ||
            XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, level) != wanted)
          continue;
        keycodes[row] = static_cast<unsigned int>(keycode);
        claimed[keycode] = true;
        break;
      }
    }
  }
  return keycodes;
}
} // namespace

// The constructor is private, so std::make_shared can't reach it and the object is made with a
// plain new. From there on the device owns the display connection and closes it in its destructor.
std::shared_ptr<KeyboardMouse> KeyboardMouse::Create(const char* display_name, unsigned long window,
                                                     ControllerInterface& controller_interface)
{
  Display* const display = XOpenDisplay(display_name);
  if (!display)
    return nullptr;
  auto device =
      std::shared_ptr<KeyboardMouse>(new KeyboardMouse(display, window, controller_interface));
  // Xlib's default ends the process when the server goes, from whatever thread reads input;
  // this device just goes away instead.
  XSetIOErrorExitHandler(
      display,
      [](Display*, void* self) { static_cast<KeyboardMouse*>(self)->m_connection_lost = true; },
      device.get());
  return device;
}

// The inputs bind references to m_state, so it has to be changed in place and must live as long as
// they do. Every key name gets an input even where its key code is 0, which keeps the names the
// same on every keymap.
KeyboardMouse::KeyboardMouse(Display* display, unsigned long window,
                             ControllerInterface& controller_interface)
    : m_display(display), m_window(window), m_controller_interface(controller_interface),
      m_last_update(InputClockNow())
{
  const auto keycodes = FindKeycodes(m_display);
  for (std::size_t row = 0; row < kKeyNames.size(); ++row)
    AddInput(new Key(kKeyNames[row].name, m_state, keycodes[row]));
  AddCombinedInput("Alt", {"LMENU", "RMENU"});
  AddCombinedInput("Shift", {"LSHIFT", "RSHIFT"});
  AddCombinedInput("Ctrl", {"LCONTROL", "RCONTROL"});
  for (int button = 0; button < kPointerButtons; ++button)
    AddInput(new Button(button, m_state));
  for (const bool y_axis : {false, true})
  {
    AddInput(new Axis(y_axis, false, m_state));
    AddInput(new Axis(y_axis, true, m_state));
  }
  for (const bool y_axis : {false, true})
  {
    AddInput(new Cursor(y_axis, false, m_state));
    AddInput(new Cursor(y_axis, true, m_state));
  }
  for (const bool y_axis : {false, true})
  {
    AddInput(new RelativeMouse(y_axis, false, m_state));
    AddInput(new RelativeMouse(y_axis, true, m_state));
  }
}

// Xlib's exit handler holds a raw pointer to this object. Closing the display in the destructor's
// body means that the flag it sets still exists if the close itself finds the server gone.
KeyboardMouse::~KeyboardMouse()
{
  XCloseDisplay(m_display);
}

// Takes the input focus from the server and decides whether it lies in the render window. The size
// matters only where the focus follows the pointer.
bool KeyboardMouse::WindowHasFocus(int width, int height) const
{
  Window focus = 0;
  int revert_to = 0;
  XGetInputFocus(m_display, &focus, &revert_to);
  if (focus == PointerRoot)
  {
    // Focus follows the pointer: the window has it while the pointer is over it.
    Window root = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned int mask = 0;
    // The call fails when the pointer is on another screen. Otherwise the position is relative to
    // the window and can lie outside it, hence the bounds: in a window 800 wide, 0 to 799 count as
    // inside.
    return XQueryPointer(m_display, m_window, &root, &child, &root_x, &root_y, &win_x, &win_y,
                         &mask) &&
           win_x >= 0 && win_y >= 0 && win_x < width && win_y < height;
  }
  // The window or one of its children.
  Window window = focus;
  // Climbs from the focused window through its parents until it meets the render window. A focus
  // of None, which is 0, never enters the loop and fails the test at the end.
  while (window != 0 && window != m_window)
  {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, window, &root, &parent, &children, &count))
      return false;
    // XQueryTree allocates the list of children, which has no use here but still has to be freed.
    // It is null for a window without children.
    if (children)
      XFree(children);
    // The root is the top of the tree, so getting there means that the render window was not on
    // the way up.
    if (window == root)
      return false;
    window = parent;
  }
  return window == m_window && window != 0;
}

// What one update reads of the server: the window's size, the pointer and the keys. The three
// requests go out together and their replies are read after, so an update waits for the server
// once rather than once for each.
KeyboardMouse::Reading KeyboardMouse::Read()
{
  // This is Xlib's own connection seen through xcb, not a second one, so it must not be
  // disconnected here: XCloseDisplay ends it.
  xcb_connection_t* const connection = XGetXCBConnection(m_display);
  const auto window = static_cast<xcb_window_t>(m_window);
  const xcb_get_geometry_cookie_t geometry = xcb_get_geometry(connection, window);
  const xcb_query_pointer_cookie_t pointer = xcb_query_pointer(connection, window);
  const xcb_query_keymap_cookie_t keymap = xcb_query_keymap(connection);

  // A request's error is taken here and dropped, rather than left to Xlib's handler, whose
  // default ends the process: a window that is gone reads as one pixel with the pointer elsewhere.
  xcb_generic_error_t* error = nullptr;
  // Runs after each reply call, so the pointer is null again before the next one uses it. Without
  // an error it frees null, which does nothing.
  const auto drop_error = [&error]
  {
    free(error);
    error = nullptr;
  };
  Reading reading;
  if (xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(connection, geometry, &error))
  {
    // Both sizes are kept at 1 or more because UpdateInput divides by them.
    reading.width = std::max<int>(reply->width, 1);
    reading.height = std::max<int>(reply->height, 1);
    free(reply);
  }
  drop_error();
  if (xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(connection, pointer, &error))
  {
    // With the pointer on another screen a position in the window has no meaning, so it is set to
    // 0, and UpdateInput then drops the motion and the buttons.
    reading.on_screen = reply->same_screen != 0;
    reading.root_x = reply->root_x;
    reading.root_y = reply->root_y;
    reading.win_x = reading.on_screen ? reply->win_x : 0;
    reading.win_y = reading.on_screen ? reply->win_y : 0;
    reading.mask = reply->mask;
    free(reply);
  }
  drop_error();
  if (xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(connection, keymap, &error))
  {
    // Copies 32 bytes, one bit for each of the 256 key codes. If the reply fails, the keys of the
    // last update stay as they were.
    std::copy(std::begin(reply->keys), std::end(reply->keys), m_state.keymap.begin());
    free(reply);
  }
  drop_error();
  // Replies stop when the server goes; Xlib's handler would only hear of it at its next call.
  if (xcb_connection_has_error(connection))
    m_connection_lost = true;
  return reading;
}

Core::DeviceRemoval KeyboardMouse::UpdateInput()
{
  // Every call on a lost connection fails again.
  if (m_connection_lost)
  {
    // Clears the state in place, so the inputs that refer to it read released and at rest from
    // here on.
    m_state = {};
    return Core::DeviceRemoval::Remove;
  }

  if (m_controller_interface.IsMouseCenteringRequested())
  {
    XWindowAttributes attributes{};
    XGetWindowAttributes(m_display, m_window, &attributes);
    const int width = std::max(attributes.width, 1);
    const int height = std::max(attributes.height, 1);
    // The request is cleared only after a warp, so without the focus it stays pending and is tried
    // again at the next update.
    if (WindowHasFocus(width, height))
    {
      // A source window of 0 moves the pointer from wherever it is, and the target counts from the
      // render window's corner: 400, 300 in a window of 800 by 600.
      XWarpPointer(m_display, 0, m_window, 0, 0, 0, 0, width / 2, height / 2);
      // Waits until the server has handled the warp. False keeps the events that are already
      // queued.
      XSync(m_display, False);
      m_controller_interface.SetMouseCenteringRequested(false);
      // The jump is no motion of the player's.
      m_have_root_position = false;
    }
  }

  // Read after the warp, so the pointer is where it put it.
  const Reading r = Read();

  const auto scale = m_controller_interface.GetWindowInputScale();
  // Maps the window's width onto -1 to 1 before scaling: 800 pixels wide, 0 gives -1, 400 gives 0
  // and 600 gives 0.5. A pointer outside goes past the ends, so 1000 gives 1.5. The cast comes
  // before the division, which would otherwise drop the fraction.
  m_state.cursor_x = (static_cast<double>(r.win_x) / r.width * 2 - 1) * scale.x;
  m_state.cursor_y = (static_cast<double>(r.win_y) / r.height * 2 - 1) * scale.y;

  const auto now = InputClockNow();
  // The gap is measured between two updates of the device, whichever channels made them.
  // Forgetting the root position matters as much as the clearing: without it, the whole distance
  // moved during the gap would arrive below as one jump.
  if (now - m_last_update > kStaleAfter)
  {
    m_state.axis = {};
    m_state.buttons = 0;
    m_state.relative = {};
    m_state.accumulated = {};
    m_have_root_position = false;
  }
  m_last_update = now;

  Motion motion;
  // Motion takes two on-screen readings in a row; the first only sets the starting point. A root_x
  // going from 500 to 507 gives 7. Root coordinates are used so that moving the window does not
  // count as motion.
  if (r.on_screen && m_have_root_position)
    motion = {r.root_x - m_last_root_x, r.root_y - m_last_root_y};
  m_have_root_position = r.on_screen;
  m_last_root_x = r.root_x;
  m_last_root_y = r.root_y;

  // Each channel gathers the motion on its own, because an update made for one channel also moves
  // the last position that the others would measure from.
  for (Motion& accumulated : m_state.accumulated)
  {
    accumulated.x += motion.x;
    accumulated.y += motion.y;
  }
  const auto channel = static_cast<std::size_t>(ControllerInterface::GetCurrentInputChannel());
  // Hands the channel its gathered motion and starts it again at zero. If one channel's update
  // sees 3 pixels and the next channel's sees 5, the second gets 8 while the first has 5 waiting.
  m_state.relative[channel] = std::exchange(m_state.accumulated[channel], Motion{});
  // Averages the old value with the new motion in whole pixels. A steady 8 pixels per update gives
  // 4, 6, 7 and then stays at 7; once the motion stops, 7 falls to 3, 1 and 0.
  m_state.axis.x = (m_state.axis.x + motion.x) / 2;
  m_state.axis.y = (m_state.axis.y + motion.y) / 2;
  // The mask also carries the modifier keys' bits, which do no harm because Button tests only its
  // own bit.
  m_state.buttons = r.on_screen ? r.mask : 0;
  // Read may have found the connection lost during this very update, so the flag is looked at
  // again.
  return m_connection_lost ? Core::DeviceRemoval::Remove : Core::DeviceRemoval::Keep;
}
} // namespace ciface::X11
