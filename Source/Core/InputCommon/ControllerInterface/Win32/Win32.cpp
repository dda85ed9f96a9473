/*
 * Drives DInput, XInput and WGInput behind one backend object and rescans when HID devices come or
 * go. CreateInputBackend initialises XInput and WGInput, then registers OnDevicesChanged with the
 * configuration manager, passing the backend as context. The callback ignores events until the
 * first full scan has begun. Scans and window changes reach the device code as lambdas given to
 * PlatformPopulateDevices. The notification handle, backend pointer and scan flag are file-wide,
 * so the state fits one live backend at a time.
 */
#include "InputCommon/ControllerInterface/Win32/Win32.h"

#include <atomic>

#include "Common/Logging/Log.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/DInput/DInput.h"
#include "InputCommon/ControllerInterface/WGInput/WGInput.h"
#include "InputCommon/ControllerInterface/XInput/XInput.h"

namespace ciface::Win32
{
namespace
{
// The HID device-interface class.
constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// The configuration manager's notification registration (the compiler's headers lack it), taken
// from cfgmgr32 at run time.
using RegisterNotification = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER filter, PVOID context,
                                                PCM_NOTIFY_CALLBACK callback,
                                                PHCMNOTIFICATION notification);
using UnregisterNotification = CONFIGRET(WINAPI*)(HCMNOTIFICATION notification);

// Returns null when the DLL or the export is missing, so callers must test the result before
// calling it. T must match the export's real signature, since the cast checks nothing. The module
// stays loaded for the life of the process.
template <typename T> T ConfigManagerFunction(const char* name)
{
  static const HMODULE module = LoadLibraryW(L"cfgmgr32.dll");
  return module ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                : nullptr;
}

// Wine exports the registration only as a stub that ends the process when called.
bool IsRegistrationStubbed()
{
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

HCMNOTIFICATION s_notify_handle = nullptr;
ciface::InputBackend* s_backend = nullptr;
std::atomic<bool> s_first_populate_devices_asked{false};

HWND RenderWindow(const ControllerInterface& controller_interface)
{
  return static_cast<HWND>(controller_interface.GetWindowSystemInfo().render_window);
}

class InputBackend final : public ciface::InputBackend
{
public:
  using ciface::InputBackend::InputBackend;
  ~InputBackend() override;
  void PopulateDevices() override;
  void HandleWindowChange() override;
};

InputBackend::~InputBackend()
{
  // Clearing the flag first turns notifications that arrive from here on into no-ops.
  s_first_populate_devices_asked = false;
  s_backend = nullptr;
  DInput::DeInit();
  if (s_notify_handle)
  {
    const auto unregister =
        ConfigManagerFunction<UnregisterNotification>("CM_Unregister_Notification");
    // Unregistering waits for callbacks still running, so it must come before XInput::DeInit,
    // because the callback scans XInput too.
    const CONFIGRET result = unregister ? unregister(s_notify_handle) : CR_CALL_NOT_IMPLEMENTED;
    if (result != CR_SUCCESS)
      ERROR_LOG_FMT(CI, "CM_Unregister_Notification failed: {:x}", result);
    s_notify_handle = nullptr;
  }
  XInput::DeInit();
  WGInput::DeInit();
}

void InputBackend::PopulateDevices()
{
  ControllerInterface& ci = GetControllerInterface();
  ci.PlatformPopulateDevices(
      [&ci]
      {
        // Set inside the lambda, so hotplug events start to count only once this scan is actually
        // running.
        s_first_populate_devices_asked = true;
        DInput::PopulateDevices(RenderWindow(ci));
        XInput::PopulateDevices();
        WGInput::PopulateDevices();
      });
}

void InputBackend::HandleWindowChange()
{
  ControllerInterface& ci = GetControllerInterface();
  ci.PlatformPopulateDevices([&ci] { DInput::ChangeWindow(RenderWindow(ci)); });
}
} // namespace

DWORD CALLBACK OnDevicesChanged(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                                PCM_NOTIFY_EVENT_DATA, DWORD)
{
  // An event before the first scan can be dropped, since that scan picks up the devices present by
  // then. WGInput is not rescanned here.
  if ((action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL ||
       action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL) &&
      s_first_populate_devices_asked)
  {
    auto& ci = static_cast<ciface::InputBackend*>(context)->GetControllerInterface();
    ci.PlatformPopulateDevices(
        [&ci]
        {
          DInput::PopulateDevices(RenderWindow(ci));
          XInput::PopulateDevices();
        });
  }
  return ERROR_SUCCESS;
}

bool IsNotificationRegistered()
{
  return s_notify_handle != nullptr;
}

PVOID GetNotificationContext()
{
  return s_backend;
}

std::unique_ptr<ciface::InputBackend> CreateInputBackend(ControllerInterface* controller_interface)
{
  auto backend = std::make_unique<InputBackend>(controller_interface);
  s_backend = backend.get();
  XInput::Init();
  WGInput::Init();

  CM_NOTIFY_FILTER filter{};
  filter.cbSize = sizeof(filter);
  filter.Flags = 0;
  filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
  filter.Reserved = 0;
  filter.u.DeviceInterface.ClassGuid = kHidInterfaceClass;
  const auto register_notification =
      ConfigManagerFunction<RegisterNotification>("CM_Register_Notification");
  // The context is cast to the base class before it becomes a void pointer, because
  // OnDevicesChanged casts it back to that same base type. A missing or stubbed export takes the
  // same error path as a failed call.
  const CONFIGRET result =
      register_notification && !IsRegistrationStubbed()
          ? register_notification(&filter, static_cast<ciface::InputBackend*>(backend.get()),
                                  OnDevicesChanged, &s_notify_handle)
          : CR_CALL_NOT_IMPLEMENTED;
  if (result != CR_SUCCESS)
  {
    ERROR_LOG_FMT(CI, "CM_Register_Notification failed: {:x}", result);
    // A null handle makes the destructor skip unregistering; the backend is still returned and
    // works without hotplug events.
    s_notify_handle = nullptr;
  }
  return backend;
}
} // namespace ciface::Win32
