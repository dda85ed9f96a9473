#include "Common/Win32/BluetoothRadio.h"

namespace Common
{
bool BluetoothFunctions::IsComplete() const
{
  return find_first_radio && find_next_radio && find_radio_close && get_radio_info &&
         find_first_device && find_next_device && find_device_close && remove_device &&
         set_service_state;
}

BluetoothLibrary::BluetoothLibrary()
{
  if (!m_library.Open("bthprops.cpl"))
  {
    m_load_error = GetLastError();
    return;
  }
  BluetoothFunctions& f = m_functions;
  const DynamicLibrary::EntryPoint entries[] = {
      DynamicLibrary::Entry("BluetoothFindFirstRadio", f.find_first_radio),
      DynamicLibrary::Entry("BluetoothFindNextRadio", f.find_next_radio),
      DynamicLibrary::Entry("BluetoothFindRadioClose", f.find_radio_close),
      DynamicLibrary::Entry("BluetoothGetRadioInfo", f.get_radio_info),
      DynamicLibrary::Entry("BluetoothFindFirstDevice", f.find_first_device),
      DynamicLibrary::Entry("BluetoothFindNextDevice", f.find_next_device),
      DynamicLibrary::Entry("BluetoothFindDeviceClose", f.find_device_close),
      DynamicLibrary::Entry("BluetoothRemoveDevice", f.remove_device),
      DynamicLibrary::Entry("BluetoothSetServiceState", f.set_service_state),
  };
  if (!m_library.LoadEntryPoints(entries))
  {
    m_load_error = GetLastError();
    m_library.Close();
  }
}
} // namespace Common
