/*
 * Wraps the Windows configuration manager: it lists device interface paths, reads string
 * properties and passes interface arrivals and removals to a callback. Three of the functions come
 * from a table filled on first use; registering or reading an interface property reports failure
 * when its entry is null. Both property readers share one routine that asks for the size first and
 * then for the bytes. A registration hands the system a raw pointer to the stored callback, so
 * that object has to outlive it.
 */
#include "Common/Win32/WindowsDevice.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "Common/Host/DynamicLibrary.h"
#include "Common/Logging/Log.h"

namespace Common
{
namespace
{
struct LateFunctions
{
  CMRegisterNotificationFunction register_notification = nullptr;
  CMUnregisterNotificationFunction unregister_notification = nullptr;
  CMGetDeviceInterfacePropertyFunction get_interface_property = nullptr;
};

// Looked up once; the library stays loaded for the life of the process.
const LateFunctions& GetLateFunctions()
{
  static const LateFunctions functions = []
  {
    // Each is looked up on its own: a system may have some of them.
    static const DynamicLibrary library("cfgmgr32.dll");
    // The cast takes its type from the member passed in, so the name and the member must belong to
    // the same function; a mismatched pair would still compile.
    const auto take = [](const char* name, auto& function)
    {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
          library.GetSymbolAddress(name));
    };
    LateFunctions result;
    take("CM_Register_Notification", result.register_notification);
    take("CM_Unregister_Notification", result.unregister_notification);
    take("CM_Get_Device_Interface_PropertyW", result.get_interface_property);
    return result;
  }();
  return functions;
}

// A property's bytes as a string: only string-typed values, without their terminator.
template <typename Read> std::optional<std::wstring> ReadStringProperty(Read&& read)
{
  DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
  ULONG size = 0;
  CONFIGRET result = read(&type, nullptr, &size);
  // With no buffer, "too small" is the expected answer and brings the type and the size in bytes.
  // A plain success here would mean there is no data to fetch.
  if (result != CR_BUFFER_SMALL || type != DEVPROP_TYPE_STRING || size < sizeof(wchar_t))
    return std::nullopt;
  std::wstring text(size / sizeof(wchar_t), L'\0');
  result = read(&type, reinterpret_cast<PBYTE>(text.data()), &size);
  if (result != CR_SUCCESS || type != DEVPROP_TYPE_STRING)
    return std::nullopt;
  // The value may have shrunk between the two reads, and the count may include the terminator. For
  // "HID" the size is 8 bytes, so the text has 4 characters until the zero at index 3 cuts it to
  // 3.
  text.resize(std::min<std::size_t>(text.size(), size / sizeof(wchar_t)));
  if (const std::size_t end = text.find(L'\0'); end != std::wstring::npos)
    text.resize(end);
  return text;
}
} // namespace

DeviceChangeNotification::~DeviceChangeNotification()
{
  Unregister();
}

bool DeviceChangeNotification::Register(Callback callback)
{
  // The old registration has to end before m_callback is replaced, because the system still holds
  // a pointer to the old object.
  Unregister();
  m_callback = std::make_unique<Callback>(std::move(callback));
  const LateFunctions& functions = GetLateFunctions();
  CM_NOTIFY_FILTER filter{};
  filter.cbSize = sizeof(filter);
  filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
  filter.u.DeviceInterface.ClassGuid = kHidInterfaceClass;
  const CONFIGRET result = functions.register_notification != nullptr
                               ? functions.register_notification(&filter, m_callback.get(),
                                                                 &OnNotification, &m_notification)
                               : CR_CALL_NOT_IMPLEMENTED;
  if (result != CR_SUCCESS)
  {
    ERROR_LOG_FMT(COMMON, "CM_Register_Notification failed: {:x}", result);
    m_notification = nullptr;
    return false;
  }
  return true;
}

// Not to be called from inside the callback: it waits for running callbacks to finish and would
// wait for itself. Without a registration it just drops the callback, so repeated calls do no
// harm.
void DeviceChangeNotification::Unregister()
{
  if (m_notification != nullptr)
  {
    // Returns after the last callback has finished, so the callback object can go.
    const CONFIGRET result = GetLateFunctions().unregister_notification(m_notification);
    if (result != CR_SUCCESS)
      ERROR_LOG_FMT(COMMON, "CM_Unregister_Notification failed: {:x}", result);
    m_notification = nullptr;
  }
  m_callback.reset();
}

DWORD CALLBACK DeviceChangeNotification::OnNotification(HCMNOTIFICATION, PVOID context,
                                                        CM_NOTIFY_ACTION action,
                                                        PCM_NOTIFY_EVENT_DATA, DWORD)
{
  const auto& callback = *static_cast<const Callback*>(context);
  // Other actions are ignored.
  if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL)
    callback(false);
  else if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL)
    callback(true);
  return ERROR_SUCCESS;
}

std::vector<std::wstring> GetDeviceInterfaceList(const GUID& interface_class,
                                                 const wchar_t* device_id, ULONG flags)
{
  GUID class_guid = interface_class;
  std::wstring buffer;
  CONFIGRET result;
  // Interfaces that arrive between the two calls make the buffer too small: ask again.
  do
  {
    ULONG length = 0;
    result = CM_Get_Device_Interface_List_SizeW(&length, &class_guid,
                                                const_cast<wchar_t*>(device_id), flags);
    if (result != CR_SUCCESS)
      break;
    buffer.assign(length, L'\0');
    result = CM_Get_Device_Interface_ListW(&class_guid, const_cast<wchar_t*>(device_id),
                                           buffer.data(), length, flags);
  } while (result == CR_BUFFER_SMALL);
  if (result != CR_SUCCESS)
  {
    ERROR_LOG_FMT(COMMON, "CM_Get_Device_Interface_List: {}", result);
    return {};
  }

  // One path after another, each ended by a zero, the list by an empty one.
  std::vector<std::wstring> paths;
  // For the buffer "a", 0, "b", 0, 0 the starts are 0, 2 and 4; the zero at 4 ends the loop with
  // two paths. A list without interfaces begins with a zero and gives an empty vector, with no
  // error logged.
  for (std::size_t start = 0; start < buffer.size() && buffer[start] != L'\0';)
  {
    std::size_t end = buffer.find(L'\0', start);
    // Without this, end + 1 would wrap from npos to 0 and the loop would begin again at the first
    // path.
    if (end == std::wstring::npos)
      end = buffer.size();
    paths.emplace_back(buffer, start, end - start);
    start = end + 1;
  }
  return paths;
}

std::optional<std::wstring> GetDeviceInterfaceProperty(const wchar_t* interface_path,
                                                       const DEVPROPKEY& key)
{
  const CMGetDeviceInterfacePropertyFunction get = GetLateFunctions().get_interface_property;
  if (get == nullptr || interface_path == nullptr)
    return std::nullopt;
  return ReadStringProperty([&](DEVPROPTYPE* type, PBYTE data, PULONG size)
                            { return get(interface_path, &key, type, data, size, 0); });
}

std::optional<std::wstring> GetDeviceProperty(DEVINST node, const DEVPROPKEY& key)
{
  return ReadStringProperty([&](DEVPROPTYPE* type, PBYTE data, PULONG size)
                            { return CM_Get_DevNode_PropertyW(node, &key, type, data, size, 0); });
}
} // namespace Common
