#pragma once

#include <string>
#include <unordered_set>

#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>

#include <dinput.h>

#include "Common/CommonTypes.h"

// The previous-track key, which the compiler's headers lack.
#ifndef DIK_PREVTRACK
#define DIK_PREVTRACK 0x90
#endif

namespace ciface::DInput
{
// Creates the DirectInput object on first use, drops joysticks that went away and adds the
// keyboard-and-mouse device and the joysticks not yet open.
void PopulateDevices(HWND window);
// Reopens every joystick for the new window; the keyboard-and-mouse device stays.
void ChangeWindow(HWND window);
void DeInit();

// The product name of a device, trimmed; empty when it cannot be read.
std::string GetDeviceName(IDirectInputDevice8W* device);
// (product << 16) | vendor of each XInput-class HID device present: XInput serves those.
std::unordered_set<u32> GetXInputVidPids();
// The (product << 16) | vendor of the first hardware ID of an XInput-class device ("IG_") in a
// list of wide strings ended by an empty one; 0 when none has both numbers.
u32 ParseXInputVidPid(const wchar_t* hardware_ids);
// An HRESULT as its system text followed by the code, "{} ({:#010x})".
std::string HResultText(HRESULT hr);
} // namespace ciface::DInput
