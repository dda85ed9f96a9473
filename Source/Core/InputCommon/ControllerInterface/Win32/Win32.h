#pragma once

#include <memory>

#include <windows.h>

#include <cfgmgr32.h>

#include "InputCommon/ControllerInterface/InputBackend.h"

// The configuration manager's notification registration, which the compiler's headers lack.
extern "C"
{
  CONFIGRET WINAPI CM_Register_Notification(PCM_NOTIFY_FILTER filter, PVOID context,
                                            PCM_NOTIFY_CALLBACK callback,
                                            PHCMNOTIFICATION notification);
  CONFIGRET WINAPI CM_Unregister_Notification(HCMNOTIFICATION notification);
}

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
// Whether the HID notifications are registered.
bool IsNotificationRegistered();
} // namespace ciface::Win32
