#pragma once

#include <memory>

#include <windows.h>

#include <cfgmgr32.h>

#include "InputCommon/ControllerInterface/InputBackend.h"

namespace ciface::Win32
{
// DirectInput, XInput and Windows.Gaming.Input as one back-end, re-enumerating DirectInput and
// XInput devices when a HID device interface arrives or goes away.
std::unique_ptr<InputBackend> CreateInputBackend(ControllerInterface* controller_interface);

// The configuration manager's notification callback: arrivals and removals after the first
// population refresh DirectInput and XInput; anything else is ignored. Always ERROR_SUCCESS.
DWORD CALLBACK OnDevicesChanged(HCMNOTIFICATION notification, PVOID context,
                                CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA event_data,
                                DWORD event_data_size);
// Whether the HID notifications are registered, and the context they are registered with (the
// back-end; null while none exists).
bool IsNotificationRegistered();
PVOID GetNotificationContext();
} // namespace ciface::Win32
