#pragma once

// The device-configuration services of the Windows build: the present interfaces of a device
// class, string properties of interfaces and device nodes, and a notification of interface
// arrivals and removals. Also the identifiers they are used with and the few configuration-
// manager functions the compiler's headers do not declare; those are looked up in cfgmgr32 at
// run time, so a system that lacks them still starts (the services then report a failure).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include <cfgmgr32.h>
#include <devpropdef.h>

namespace Common
{
// Device interfaces of HID devices.
constexpr GUID kHidInterfaceClass = {
    0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// The string properties read here.
constexpr DEVPROPKEY kPropertyInstanceId = {
    {0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}}, 256};
constexpr DEVPROPKEY kPropertyBusReportedDescription = {
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 4};
constexpr DEVPROPKEY kPropertyClassName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 9};
constexpr DEVPROPKEY kPropertyName = {
    {0xb725f130, 0x47ef, 0x101a, {0xa5, 0xf1, 0x02, 0x60, 0x8c, 0x9e, 0xeb, 0xac}}, 10};
// Shared by a Bluetooth device's node and the nodes of its services.
constexpr DEVPROPKEY kPropertyBluetoothDeviceLink = {
    {0x3b2ce006, 0x5e61, 0x4fde, {0xba, 0xb8, 0x9b, 0x8a, 0xac, 0x9b, 0x26, 0xdf}}, 8};

// cfgmgr32 functions without declarations in the compiler's headers.
using CMRegisterNotificationFunction = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER filter, PVOID context,
                                                          PCM_NOTIFY_CALLBACK callback,
                                                          PHCMNOTIFICATION notification);
using CMUnregisterNotificationFunction = CONFIGRET(WINAPI*)(HCMNOTIFICATION notification);
using CMGetDeviceInterfacePropertyFunction = CONFIGRET(WINAPI*)(LPCWSTR interface_path,
                                                                const DEVPROPKEY* key,
                                                                DEVPROPTYPE* type, PBYTE buffer,
                                                                PULONG buffer_size, ULONG flags);

// Calls a callback for each arrival (false) and removal (true) of a HID device interface. The
// callback runs on a system thread.
class DeviceChangeNotification
{
public:
  using Callback = std::function<void(bool removed)>;

  DeviceChangeNotification() = default;
  ~DeviceChangeNotification();
  DeviceChangeNotification(const DeviceChangeNotification&) = delete;
  DeviceChangeNotification& operator=(const DeviceChangeNotification&) = delete;

  // Replaces any earlier registration; false (logged) when the system refuses it.
  bool Register(Callback callback);
  void Unregister();
  bool IsRegistered() const { return m_notification != nullptr; }

private:
  static DWORD CALLBACK OnNotification(HCMNOTIFICATION notification, PVOID context,
                                       CM_NOTIFY_ACTION action, PCM_NOTIFY_EVENT_DATA data,
                                       DWORD size);

  std::unique_ptr<Callback> m_callback;
  HCMNOTIFICATION m_notification = nullptr;
};

// The paths of the interfaces of a class (CM_GET_DEVICE_INTERFACE_LIST_* flags), of one device
// when `device_id` is not null; empty, with a logged error, on failure.
std::vector<std::wstring> GetDeviceInterfaceList(const GUID& interface_class,
                                                 const wchar_t* device_id, ULONG flags);
// A string-typed property of an interface or of a device node; empty when it is absent, of
// another type, or cannot be read.
std::optional<std::wstring> GetDeviceInterfaceProperty(const wchar_t* interface_path,
                                                       const DEVPROPKEY& key);
std::optional<std::wstring> GetDeviceProperty(DEVINST node, const DEVPROPKEY& key);
} // namespace Common
