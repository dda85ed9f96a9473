#pragma once

// The Bluetooth radio and device functions of the Windows build. They live in bthprops.cpl,
// which is loaded at run time so that a system without it still starts; the record types are the
// compiler's, checked against the sizes the functions expect.

#include <windows.h>

#include <bluetoothapis.h>

#include "Common/Host/DynamicLibrary.h"

namespace Common
{
static_assert(sizeof(BLUETOOTH_FIND_RADIO_PARAMS) == 4);
static_assert(sizeof(BLUETOOTH_RADIO_INFO) == 520);
static_assert(sizeof(BLUETOOTH_DEVICE_SEARCH_PARAMS) == 40);
static_assert(sizeof(BLUETOOTH_DEVICE_INFO) == 560);

// The Bluetooth HID service class.
constexpr GUID kBluetoothHidServiceClass = {
    0x00001124, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};

// The flag of BluetoothSetServiceState that enables a service.
constexpr DWORD kBluetoothServiceEnable = 0x01;

struct BluetoothFunctions
{
  decltype(&::BluetoothFindFirstRadio) find_first_radio = nullptr;
  decltype(&::BluetoothFindNextRadio) find_next_radio = nullptr;
  decltype(&::BluetoothFindRadioClose) find_radio_close = nullptr;
  decltype(&::BluetoothGetRadioInfo) get_radio_info = nullptr;
  decltype(&::BluetoothFindFirstDevice) find_first_device = nullptr;
  decltype(&::BluetoothFindNextDevice) find_next_device = nullptr;
  decltype(&::BluetoothFindDeviceClose) find_device_close = nullptr;
  decltype(&::BluetoothRemoveDevice) remove_device = nullptr;
  decltype(&::BluetoothSetServiceState) set_service_state = nullptr;

  bool IsComplete() const;
};

// bthprops.cpl with its functions, loaded for the object's life.
class BluetoothLibrary
{
public:
  BluetoothLibrary();

  // Every entry null when the library or one of its functions is missing.
  const BluetoothFunctions& GetFunctions() const { return m_functions; }
  // Why it is missing: the system's error code of the failed load or look-up.
  DWORD GetLoadError() const { return m_load_error; }

private:
  DynamicLibrary m_library;
  BluetoothFunctions m_functions;
  DWORD m_load_error = ERROR_SUCCESS;
};
} // namespace Common
