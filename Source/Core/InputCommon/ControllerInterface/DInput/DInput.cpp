/*
 * Owns the single DirectInput object and drives the keyboard-and-mouse and joystick code with it.
 * PopulateDevices creates the object if needed, removes devices that no longer answer, then lets
 * both device kinds add what is not yet open; ChangeWindow does nothing before the object exists.
 * The joystick code calls back into the helpers here, above all GetXInputVidPids, to leave out
 * controllers that XInput handles.
 */
#include "InputCommon/ControllerInterface/DInput/DInput.h"

#include <cwchar>
#include <vector>

#include <devguid.h>
#include <setupapi.h>

#include <fmt/format.h>

#include "Common/CommonFuncs.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/DInput/DInputJoystick.h"
#include "InputCommon/ControllerInterface/DInput/DInputKeyboardMouse.h"

namespace ciface::DInput
{
namespace
{
IDirectInput8W* s_idi8 = nullptr;
} // namespace

std::string HResultText(HRESULT hr)
{
  // HRESULT is signed, so the cast is what makes a failure print as 0x80004005 rather than as a
  // negative number.
  return fmt::format("{} ({:#010x})", Common::StripWhitespace(Common::GetWin32ErrorString(int(hr))),
                     static_cast<u32>(hr));
}

std::string GetDeviceName(IDirectInputDevice8W* device)
{
  DIPROPSTRING property{};
  property.diph.dwSize = sizeof(property);
  property.diph.dwHeaderSize = sizeof(property.diph);
  property.diph.dwObj = 0;
  property.diph.dwHow = DIPH_DEVICE;
  const HRESULT hr = device->GetProperty(DIPROP_PRODUCTNAME, &property.diph);
  if (FAILED(hr))
  {
    ERROR_LOG_FMT(CI, "GetProperty(DIPROP_PRODUCTNAME) failed: {}", HResultText(hr));
    return {};
  }
  // A name that fills the whole array could come without a terminator, and the conversion below
  // reads up to one.
  property.wsz[std::size(property.wsz) - 1] = L'\0';
  return std::string(Common::StripWhitespace(Common::WStringToUTF8(property.wsz)));
}

u32 ParseXInputVidPid(const wchar_t* hardware_ids)
{
  // Each step skips one string and its terminator; the empty string at the end stops the loop. An
  // ID holding VID_1234, PID_ABCD and IG_ gives 0xABCD1234.
  for (const wchar_t* id = hardware_ids; *id; id += std::wcslen(id) + 1)
  {
    if (!std::wcsstr(id, L"IG_"))
      continue;
    const wchar_t* vid_text = std::wcsstr(id, L"VID_");
    const wchar_t* pid_text = std::wcsstr(id, L"PID_");
    unsigned int vid = 0;
    unsigned int pid = 0;
    if (!vid_text || std::swscanf(vid_text, L"VID_%4X", &vid) != 1)
      continue;
    if (!pid_text || std::swscanf(pid_text, L"PID_%4X", &pid) != 1)
      continue;
    return (u32(pid) << 16) | u32(vid);
  }
  return 0;
}

std::unordered_set<u32> GetXInputVidPids()
{
  std::unordered_set<u32> result;
  const HDEVINFO devices =
      SetupDiGetClassDevsW(&GUID_DEVCLASS_HIDCLASS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE)
    return result;
  std::vector<BYTE> buffer(256);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof(info);
  for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &info); ++index)
  {
    DWORD needed = 0;
    bool read = false;
    while (!read)
    {
      read = SetupDiGetDeviceRegistryPropertyW(devices, &info, SPDRP_HARDWAREID, nullptr,
                                               buffer.data(), DWORD(buffer.size() - 4), &needed);
      // Tries again only when a larger buffer would help: 300 bytes needed exceed the 252 offered,
      // so the buffer grows to 304 and the next call offers 300. The size test keeps the loop from
      // repeating when the buffer already had the room.
      if (read || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed + 4 <= buffer.size())
        break;
      buffer.resize(needed + 4);
    }
    if (!read)
      continue;
    // The list ends with an empty string; two more zero characters keep a cut list ended too.
    std::fill(buffer.begin() + needed, buffer.end(), BYTE(0));
    if (const u32 vid_pid = ParseXInputVidPid(reinterpret_cast<const wchar_t*>(buffer.data())))
      result.insert(vid_pid);
  }
  SetupDiDestroyDeviceInfoList(devices);
  return result;
}

void PopulateDevices(HWND window)
{
  if (!s_idi8)
  {
    const HRESULT hr =
        DirectInput8Create(GetModuleHandleW(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8W,
                           reinterpret_cast<void**>(&s_idi8), nullptr);
    if (FAILED(hr))
    {
      ERROR_LOG_FMT(CI, "DirectInput8Create failed: {}", HResultText(hr));
      s_idi8 = nullptr;
      return;
    }
  }
  // Has to come before InitJoystick: a joystick's destructor frees its instance GUID, without
  // which the same controller would be skipped as already open.
  g_controller_interface.RemoveDevice(
      [](const Core::Device* device)
      { return device->GetSource() == "DInput" && !device->IsValid(); });
  InitKeyboardMouse(s_idi8, window);
  InitJoystick(s_idi8, window);
}

void ChangeWindow(HWND window)
{
  if (!s_idi8)
    return;
  // The keyboard-and-mouse device reports itself virtual and so survives; it only needs the new
  // window handle for the cursor.
  g_controller_interface.RemoveDevice(
      [](const Core::Device* device)
      { return device->GetSource() == "DInput" && !device->IsVirtualDevice(); },
      true);
  SetKeyboardMouseWindow(window);
  InitJoystick(s_idi8, window);
}

void DeInit()
{
  if (s_idi8)
    s_idi8->Release();
  // Null makes a second call do nothing and lets PopulateDevices create the object anew.
  s_idi8 = nullptr;
}
} // namespace ciface::DInput
