/*
 * Offers the system keyboard and mouse as one device. InitKeyboardMouse opens both halves and
 * hands them to a KeyboardMouse, and does nothing while one exists. UpdateInput refreshes the
 * cursor position, the mouse motion and the key states, which the inputs read through references.
 * Motion is kept in two forms: a smoothed value shared by all readers and unsmoothed sums for each
 * input channel.
 */
#include "InputCommon/ControllerInterface/DInput/DInputKeyboardMouse.h"

#include <algorithm>

#include <fmt/format.h>

#include "Common/Logging/Log.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"

namespace ciface::DInput
{
namespace
{
struct KeyRow
{
  u8 code;
  const char* name;
};

#define KEY(n)                                                                                     \
  {                                                                                                \
    DIK_##n, #n                                                                                    \
  }
// The names become input names, and the combined inputs in the constructor refer to them: renaming
// LMENU here, for instance, would part it from "Alt".
constexpr KeyRow kKeys[] = {
    KEY(A),
    KEY(B),
    KEY(C),
    KEY(D),
    KEY(E),
    KEY(F),
    KEY(G),
    KEY(H),
    KEY(I),
    KEY(J),
    KEY(K),
    KEY(L),
    KEY(M),
    KEY(N),
    KEY(O),
    KEY(P),
    KEY(Q),
    KEY(R),
    KEY(S),
    KEY(T),
    KEY(U),
    KEY(V),
    KEY(W),
    KEY(X),
    KEY(Y),
    KEY(Z),
    KEY(0),
    KEY(1),
    KEY(2),
    KEY(3),
    KEY(4),
    KEY(5),
    KEY(6),
    KEY(7),
    KEY(8),
    KEY(9),
    KEY(UP),
    KEY(DOWN),
    KEY(LEFT),
    KEY(RIGHT),
    KEY(ABNT_C1),
    KEY(ABNT_C2),
    KEY(ADD),
    KEY(APOSTROPHE),
    KEY(APPS),
    KEY(AT),
    KEY(AX),
    KEY(BACK),
    KEY(BACKSLASH),
    KEY(CALCULATOR),
    KEY(CAPITAL),
    KEY(COLON),
    KEY(COMMA),
    KEY(CONVERT),
    KEY(DECIMAL),
    KEY(DELETE),
    KEY(DIVIDE),
    KEY(EQUALS),
    KEY(ESCAPE),
    KEY(F1),
    KEY(F2),
    KEY(F3),
    KEY(F4),
    KEY(F5),
    KEY(F6),
    KEY(F7),
    KEY(F8),
    KEY(F9),
    KEY(F10),
    KEY(F11),
    KEY(F12),
    KEY(F13),
    KEY(F14),
    KEY(F15),
    KEY(GRAVE),
    KEY(HOME),
    KEY(END),
    KEY(INSERT),
    KEY(KANA),
    KEY(KANJI),
    KEY(MAIL),
    KEY(MEDIASELECT),
    KEY(MEDIASTOP),
    KEY(MINUS),
    KEY(MULTIPLY),
    KEY(MUTE),
    KEY(MYCOMPUTER),
    KEY(NEXTTRACK),
    KEY(NOCONVERT),
    KEY(NUMLOCK),
    KEY(NUMPAD0),
    KEY(NUMPAD1),
    KEY(NUMPAD2),
    KEY(NUMPAD3),
    KEY(NUMPAD4),
    KEY(NUMPAD5),
    KEY(NUMPAD6),
    KEY(NUMPAD7),
    KEY(NUMPAD8),
    KEY(NUMPAD9),
    KEY(NUMPADCOMMA),
    KEY(NUMPADENTER),
    KEY(NUMPADEQUALS),
    KEY(OEM_102),
    KEY(PAUSE),
    KEY(PERIOD),
    KEY(PLAYPAUSE),
    KEY(POWER),
    KEY(PREVTRACK),
    KEY(PRIOR),
    KEY(NEXT),
    KEY(RETURN),
    KEY(LBRACKET),
    KEY(RBRACKET),
    KEY(LCONTROL),
    KEY(RCONTROL),
    KEY(LMENU),
    KEY(RMENU),
    KEY(LSHIFT),
    KEY(RSHIFT),
    KEY(LWIN),
    KEY(RWIN),
    KEY(SCROLL),
    KEY(SEMICOLON),
    KEY(SLASH),
    KEY(SLEEP),
    KEY(SPACE),
    KEY(STOP),
    KEY(SUBTRACT),
    KEY(SYSRQ),
    KEY(TAB),
    KEY(UNDERLINE),
    KEY(UNLABELED),
    KEY(VOLUMEDOWN),
    KEY(VOLUMEUP),
    KEY(WAKE),
    KEY(WEBBACK),
    KEY(WEBFAVORITES),
    KEY(WEBFORWARD),
    KEY(WEBHOME),
    KEY(WEBREFRESH),
    KEY(WEBSEARCH),
    KEY(WEBSTOP),
    KEY(YEN),
};
#undef KEY
// A changed row count stops the build until the number is changed too.
static_assert(std::size(kKeys) == 144);

// A stale movement is not replayed after a pause longer than this.
constexpr DWORD kStaleMs = 250;

// Used for the cursor position and centering; both devices are opened without a window.
HWND s_hwnd = nullptr;
bool s_keyboard_mouse_exists = false;

// Only these two results are answered by acquiring the device again.
bool IsStateLost(HRESULT hr)
{
  return hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED;
}
} // namespace

void InitKeyboardMouse(IDirectInput8W* idi8, HWND window)
{
  if (s_keyboard_mouse_exists)
    return;
  s_hwnd = window;
  IDirectInputDevice8W* keyboard = nullptr;
  IDirectInputDevice8W* mouse = nullptr;
  // The chain stops at the first failure, which leaves later pointers null; that is why each is
  // tested before its release below.
  const bool ok =
      SUCCEEDED(idi8->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr)) &&
      SUCCEEDED(keyboard->SetDataFormat(&c_dfDIKeyboard)) &&
      SUCCEEDED(keyboard->SetCooperativeLevel(nullptr, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE)) &&
      SUCCEEDED(idi8->CreateDevice(GUID_SysMouse, &mouse, nullptr)) &&
      SUCCEEDED(mouse->SetDataFormat(&c_dfDIMouse2)) &&
      SUCCEEDED(mouse->SetCooperativeLevel(nullptr, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE));
  if (ok)
  {
    g_controller_interface.AddDevice(std::make_shared<KeyboardMouse>(keyboard, mouse));
    return;
  }
  ERROR_LOG_FMT(CI, "KeyboardMouse device failed to be created");
  if (keyboard)
    keyboard->Release();
  if (mouse)
    mouse->Release();
}

void SetKeyboardMouseWindow(HWND window)
{
  s_hwnd = window;
}

KeyboardMouse::KeyboardMouse(IDirectInputDevice8W* keyboard, IDirectInputDevice8W* mouse)
    : m_kb_device(keyboard), m_mo_device(mouse), m_last_update(GetTickCount())
{
  s_keyboard_mouse_exists = true;
  // A failure here is not fatal: the first state read then reports the device as not acquired and
  // UpdateInput tries again.
  if (FAILED(m_kb_device->Acquire()))
    WARN_LOG_FMT(CI, "Keyboard device failed to acquire. We'll retry later");
  if (FAILED(m_mo_device->Acquire()))
    WARN_LOG_FMT(CI, "Mouse device failed to acquire. We'll retry later");

  for (const KeyRow& key : kKeys)
    AddInput(new Key(key.code, m_keyboard[key.code]));
  AddCombinedInput("Alt", {"LMENU", "RMENU"});
  AddCombinedInput("Shift", {"LSHIFT", "RSHIFT"});
  AddCombinedInput("Ctrl", {"LCONTROL", "RCONTROL"});
  for (u8 i = 0; i < std::size(m_mouse.rgbButtons); ++i)
    AddInput(new Button(i, m_mouse.rgbButtons[i]));

  DIDEVCAPS caps{};
  caps.dwSize = sizeof(caps);
  // At most the three fields lX, lY and lZ; without capabilities the mouse gets buttons and cursor
  // inputs but no axes.
  const DWORD axes =
      SUCCEEDED(m_mo_device->GetCapabilities(&caps)) ? std::min<DWORD>(caps.dwAxes, 3) : 0;
  const LONG* const mouse_axes = &m_mouse.lX;
  for (u8 i = 0; i < axes; ++i)
  {
    // The motion that counts as full deflection: 4 smoothed counts on X give 0.5, while on Z the
    // value is the count itself.
    const LONG range = i < 2 ? 8 : 1;
    AddInput(new Axis(i, mouse_axes[i], -range));
    AddInput(new Axis(i, mouse_axes[i], range));
  }
  for (u8 i = 0; i < 2; ++i)
  {
    // Both operands are members of one type, so this binds to the member itself and not to a copy;
    // the Cursor inputs rely on that.
    const double& coordinate = i == 0 ? m_cursor_x : m_cursor_y;
    AddInput(new Cursor(i, coordinate, false));
    AddInput(new Cursor(i, coordinate, true));
  }
  for (u8 i = 0; i < axes; ++i)
  {
    AddInput(new RelativeMouse(i, false, m_relative));
    AddInput(new RelativeMouse(i, true, m_relative));
  }
}

KeyboardMouse::~KeyboardMouse()
{
  s_keyboard_mouse_exists = false;
  m_kb_device->Unacquire();
  m_kb_device->Release();
  m_mo_device->Unacquire();
  m_mo_device->Release();
}

double KeyboardMouse::CursorCoordinate(LONG position, LONG size, double scale)
{
  // For a width of 640 and a scale of 1, position 0 gives -1, 320 gives 0 and 480 gives 0.5; a
  // point outside the client area lands beyond -1 or 1.
  return (double(position) / std::max<LONG>(size, 1) * 2 - 1) * scale;
}

void KeyboardMouse::UpdateCursorInput()
{
  RECT rect{};
  GetClientRect(s_hwnd, &rect);
  const LONG width = std::max<LONG>(rect.right - rect.left, 1);
  const LONG height = std::max<LONG>(rect.bottom - rect.top, 1);

  POINT point{};
  const HWND root = s_hwnd ? GetAncestor(s_hwnd, GA_ROOT) : nullptr;
  // The request is cleared only in this branch, so it stays pending while another window is in
  // front.
  if (g_controller_interface.IsMouseCenteringRequested() && root && GetForegroundWindow() == root)
  {
    point = {width / 2, height / 2};
    // The cursor is set in screen coordinates, but point has to stay in client coordinates for the
    // division below.
    POINT screen = point;
    ClientToScreen(s_hwnd, &screen);
    SetCursorPos(screen.x, screen.y);
    g_controller_interface.SetMouseCenteringRequested(false);
  }
  else
  {
    GetCursorPos(&point);
    ScreenToClient(s_hwnd, &point);
  }

  const auto scale = g_controller_interface.GetWindowInputScale();
  m_cursor_x = CursorCoordinate(point.x, width, scale.x);
  m_cursor_y = CursorCoordinate(point.y, height, scale.y);
}

Core::DeviceRemoval KeyboardMouse::UpdateInput()
{
  UpdateCursorInput();

  const DWORD now = GetTickCount();
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
  if (now - m_last_update > kStaleMs)
  {
    m_mouse = {};
    m_relative = {};
    m_accumulated = {};
    DIMOUSESTATE2 discarded{};
    // The mouse reports motion since the last read, so this read uses up what piled up during the
    // pause.
    m_mo_device->GetDeviceState(sizeof(discarded), &discarded);
  }
  m_last_update = now;

  DIMOUSESTATE2 mouse{};
  HRESULT hr = m_mo_device->GetDeviceState(sizeof(mouse), &mouse);
  if (IsStateLost(hr))
  {
    INFO_LOG_FMT(CI, "Mouse device failed to get state");
    if (FAILED(m_mo_device->Acquire()))
      INFO_LOG_FMT(CI, "Mouse device failed to re-acquire, we'll retry later");
  }
  else if (SUCCEEDED(hr))
  {
    // Channels update at their own pace, while reading the device consumes its motion. Each
    // channel therefore collects every read and takes its own sum: starting from zero, after reads
    // of 3 and 5 on channel 0, a read of 2 on channel 1 gives that channel 10.
    for (Relative& accumulated : m_accumulated)
    {
      accumulated.x += mouse.lX;
      accumulated.y += mouse.lY;
      accumulated.z += mouse.lZ;
    }
    const auto channel = std::size_t(ControllerInterface::GetCurrentInputChannel());
    if (channel < m_relative.size())
    {
      m_relative[channel] = m_accumulated[channel];
      m_accumulated[channel] = {};
    }
    // A single motion of 8 reads as 4, 2, 1 and then 0 over successive updates instead of dropping
    // at once.
    m_mouse.lX = SmoothAxis(m_mouse.lX, mouse.lX);
    m_mouse.lY = SmoothAxis(m_mouse.lY, mouse.lY);
    m_mouse.lZ = SmoothAxis(m_mouse.lZ, mouse.lZ);
    std::copy(std::begin(mouse.rgbButtons), std::end(mouse.rgbButtons),
              std::begin(m_mouse.rgbButtons));
  }

  hr = m_kb_device->GetDeviceState(DWORD(m_keyboard.size()), m_keyboard.data());
  if (IsStateLost(hr))
  {
    INFO_LOG_FMT(CI, "Keyboard device failed to get state");
    // The keyboard is read again in the same update; the mouse waits for the next one.
    if (SUCCEEDED(m_kb_device->Acquire()))
      m_kb_device->GetDeviceState(DWORD(m_keyboard.size()), m_keyboard.data());
    else
      INFO_LOG_FMT(CI, "Keyboard device failed to re-acquire, we'll retry later");
  }
  return Core::DeviceRemoval::Keep;
}

std::string KeyboardMouse::Key::GetName() const
{
  for (const KeyRow& key : kKeys)
  {
    if (key.code == m_index)
      return key.name;
  }
  return {};
}

std::string KeyboardMouse::Axis::GetName() const
{
  return fmt::format("Axis {:c}{:c}", 'X' + m_index, m_range < 0 ? '-' : '+');
}

std::string KeyboardMouse::Cursor::GetName() const
{
  return fmt::format("Cursor {:c}{:c}", 'X' + m_index, m_positive ? '+' : '-');
}

std::string KeyboardMouse::RelativeMouse::GetName() const
{
  return fmt::format("RelativeMouse {:c}{:c}", 'X' + m_index, m_positive ? '+' : '-');
}

ControlState KeyboardMouse::RelativeMouse::GetState() const
{
  const auto channel = std::size_t(ControllerInterface::GetCurrentInputChannel());
  if (channel >= m_relative.size())
    return 0;
  const Relative& relative = m_relative[channel];
  const LONG value = m_index == 0 ? relative.x : m_index == 1 ? relative.y : relative.z;
  // Raw counts without a range: x = -5 gives 5 on "RelativeMouse X-" and -5 on "RelativeMouse X+".
  return ControlState(value) * (m_positive ? 1 : -1);
}
} // namespace ciface::DInput
