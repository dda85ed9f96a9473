/*
 * Finds Wii Remotes and balance boards through the Windows device tree and Bluetooth API, and
 * exchanges reports with them through overlapped HID I/O. A full search first walks the radios
 * twice, to remove stale records and then to enable the HID service on unconnected devices, and
 * ends like the plain search by opening the listed HID interfaces. The interface list is cached
 * and rebuilt when a change notification raises a flag. Each opened device keeps one handle with
 * separate overlapped structures for reading and writing, so its read and write threads do not
 * share completion state. Results follow the base class: a byte count, 0 for failure, and -1 for a
 * read that brought no report.
 */
#include "Core/HW/WiimoteReal/WindowsWiimote.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <string_view>
#include <utility>

// The compiler's HID header declares C functions without saying so to C++.
extern "C"
{
#include <hidsdi.h>
}

#include "Common/CommonFuncs.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "Core/HW/WiimoteCommon/DataReportManipulator.h"

namespace WiimoteReal
{
namespace
{
// The inquiry of the pairing pass, in units of 1.28 s.
constexpr UCHAR kPairingInquiryMultiplier = 3;
// Bounds each wait for a pending read or write. A read that runs out is cancelled and normally
// gives -1, which tells the read thread that the device is still there.
constexpr DWORD kIoTimeoutMs = 1000;
constexpr wchar_t kBluetoothClassName[] = L"Bluetooth";
constexpr std::string_view kMayflashAdapter = "Mayflash Wiimote PC Adapter";

std::string ErrorText(DWORD code)
{
  // System messages commonly end in a line break, which would split the log line.
  return std::string(Common::StripWhitespace(Common::GetWin32ErrorString(static_cast<int>(code))));
}

std::string LastErrorText()
{
  // Call this before any other API call can overwrite the thread's last error.
  return ErrorText(GetLastError());
}

std::optional<std::string> ToUTF8(const std::optional<std::wstring>& text)
{
  if (!text)
    return std::nullopt;
  return Common::WStringToUTF8(*text);
}

// The name of the Bluetooth device whose HID service `parent` is: the sibling of the service's
// node that is of the Bluetooth class and carries the same device link.
std::optional<std::string> FindBluetoothName(DEVINST parent)
{
  const std::optional<std::wstring> link =
      Common::GetDeviceProperty(parent, Common::kPropertyBluetoothDeviceLink);
  // No link means the parent is no Bluetooth service. ClassifyHidInterface then falls back to the
  // bus-reported description.
  if (!link)
    return std::nullopt;
  DEVINST grandparent = 0;
  if (CM_Get_Parent(&grandparent, parent, 0) != CR_SUCCESS)
  {
    ERROR_LOG_FMT(WIIMOTE, "CM_Get_Parent");
    return std::nullopt;
  }
  DEVINST child = 0;
  // Starts at the first child and moves from sibling to sibling; the call that finds no further
  // node ends the loop.
  for (CONFIGRET result = CM_Get_Child(&child, grandparent, 0); result == CR_SUCCESS;
       result = CM_Get_Sibling(&child, child, 0))
  {
    // A missing property compares unequal to a present value, so nodes without a class or link are
    // passed over too.
    if (Common::GetDeviceProperty(child, Common::kPropertyClassName) != kBluetoothClassName ||
        Common::GetDeviceProperty(child, Common::kPropertyBluetoothDeviceLink) != link)
    {
      continue;
    }
    return ToUTF8(Common::GetDeviceProperty(child, Common::kPropertyName));
  }
  return std::nullopt;
}

// The vendor and product of a HID interface, opened without access rights.
std::optional<DeviceId> ReadHidIds(const std::wstring& path)
{
  // Attributes can be queried without read or write access, so this also works on devices that the
  // system holds exclusively, such as keyboards.
  const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
  {
    WARN_LOG_FMT(WIIMOTE, "CreateFile");
    return std::nullopt;
  }
  HIDD_ATTRIBUTES attributes{};
  // HidD_GetAttributes needs the structure's size filled in beforehand.
  attributes.Size = sizeof(attributes);
  const bool read = HidD_GetAttributes(handle, &attributes);
  // Closed before the result is looked at, so both outcomes release the handle.
  CloseHandle(handle);
  if (!read)
  {
    ERROR_LOG_FMT(WIIMOTE, "HidD_GetAttributes");
    return std::nullopt;
  }
  return DeviceId{attributes.VendorID, attributes.ProductID};
}

// The length of an input report read into a fixed-size buffer, from its id; 0 when unknown.
std::size_t InputReportLength(u8 id, u8* payload)
{
  switch (id)
  {
  case 0x20:
    // Lengths count the header and the id as well: 1 + 1 + 6 payload bytes = 8 here.
    return 8;
  case 0x21:
    return 23;
  case 0x22:
    return 6;
  default:
    if (!WiimoteCommon::IsValidReportMode(id))
      return 0;
    const auto manipulator = WiimoteCommon::MakeDataReportManipulator(id, payload);
    const u32 size = manipulator ? manipulator->GetDataSize() : 0;
    // The manipulator counts the payload alone, so 2 is added for header and id. A size of 0 stays
    // 0, because 2 would pass for a valid length.
    return size != 0 ? size + 2 : 0;
  }
}
} // namespace

// Goes from the cheapest evidence to the dearest: `read_ids` opens the device, so it runs just
// when the names settle nothing. A recognised Bluetooth name fixes the kind at once, while a
// description or an id pair leaves open which of the two it is, hence Probe. A Bluetooth name that
// matches neither kind skips the description test and goes straight to the ids.
HidInterfaceKind ClassifyHidInterface(const std::optional<std::string>& bluetooth_name,
                                      const std::optional<std::string>& description,
                                      const std::function<std::optional<DeviceId>()>& read_ids)
{
  if (bluetooth_name && IsRemoteDeviceName(*bluetooth_name))
    return HidInterfaceKind::Remote;
  if (bluetooth_name && IsBalanceBoardDeviceName(*bluetooth_name))
    return HidInterfaceKind::BalanceBoard;
  if (!bluetooth_name && description &&
      (*description == kMayflashAdapter || IsAcceptedDeviceName(*description)))
  {
    return HidInterfaceKind::Probe;
  }
  const std::optional<DeviceId> ids = read_ids();
  // Ids that could not be read count as a foreign device.
  return ids && IsWiiRemoteDeviceId(*ids) ? HidInterfaceKind::Probe : HidInterfaceKind::Skip;
}

// Climbs from each interface path to its device node and on to that node's parent, where the
// Bluetooth link and the description are looked up. A device that fails a step is logged and
// passed over, so one broken node does not end the listing.
std::vector<HidInterface> ListPresentHidInterfaces()
{
  std::vector<HidInterface> interfaces;
  for (const std::wstring& path : Common::GetDeviceInterfaceList(
           Common::kHidInterfaceClass, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT))
  {
    const std::optional<std::wstring> instance_id =
        Common::GetDeviceInterfaceProperty(path.c_str(), Common::kPropertyInstanceId);
    DEVINST node = 0;
    if (!instance_id || CM_Locate_DevNodeW(&node, const_cast<wchar_t*>(instance_id->c_str()),
                                           CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS)
    {
      ERROR_LOG_FMT(WIIMOTE, "CM_Locate_DevNode");
      continue;
    }
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS)
    {
      ERROR_LOG_FMT(WIIMOTE, "CM_Get_Parent");
      continue;
    }
    const std::optional<std::string> bluetooth_name = FindBluetoothName(parent);
    const std::optional<std::string> description =
        ToUTF8(Common::GetDeviceProperty(parent, Common::kPropertyBusReportedDescription));
    // The lambda refers to the loop's `path`, which is sound because it is called during this call
    // and not kept.
    const HidInterfaceKind kind =
        ClassifyHidInterface(bluetooth_name, description, [&] { return ReadHidIds(path); });
    if (kind != HidInterfaceKind::Skip)
      interfaces.push_back({path, kind});
  }
  return interfaces;
}

// ---- WindowsScannerBackend ----

WindowsScannerBackend::WindowsScannerBackend()
    : m_library(std::make_unique<Common::BluetoothLibrary>()),
      m_bluetooth(m_library->GetFunctions()), m_bluetooth_error(m_library->GetLoadError()),
      m_list_interfaces(&ListPresentHidInterfaces)
{
  WatchInterfaces();
}

WindowsScannerBackend::WindowsScannerBackend(const Common::BluetoothFunctions& functions,
                                             InterfaceLister interfaces)
    : m_bluetooth(functions), m_list_interfaces(std::move(interfaces))
{
  WatchInterfaces();
}

WindowsScannerBackend::~WindowsScannerBackend()
{
  // The callback holds `this`, so it is unregistered before the flag it writes goes away.
  m_change_notification.Unregister();
}

void WindowsScannerBackend::WatchInterfaces()
{
  // The callback just raises the flag. The list is rebuilt in the next search, so it is touched by
  // the searching thread alone and needs no lock.
  m_change_notification.Register([this](bool) { m_interfaces_changed.store(true); });
}

ScanResults WindowsScannerBackend::FindNewRemotes()
{
  // Stale records go before the pairing inquiry, and the listing comes last to pick up what is
  // present by then. A remote whose interface appears later raises the change flag and is found by
  // a following pass.
  RemoveUnusableRemotes();
  PairNewRemotes();
  return FindAttachedRemotes();
}

void WindowsScannerBackend::RemoveUnusableRemotes()
{
  WalkRadios(Pass::Tidy);
}

void WindowsScannerBackend::PairNewRemotes()
{
  WalkRadios(Pass::Pair);
}

// Runs one pass over each local Bluetooth radio. With no radio or no Bluetooth library it logs the
// reason and returns, and the caller still lists the attached interfaces.
void WindowsScannerBackend::WalkRadios(Pass pass)
{
  if (!m_bluetooth.IsComplete())
  {
    // Without bthprops.cpl there is no radio to walk.
    ERROR_LOG_FMT(WIIMOTE, "BluetoothFindFirstRadio: {}", ErrorText(m_bluetooth_error));
    return;
  }
  BLUETOOTH_FIND_RADIO_PARAMS params{};
  params.dwSize = sizeof(params);
  HANDLE radio = nullptr;
  const HBLUETOOTH_RADIO_FIND find = m_bluetooth.find_first_radio(&params, &radio);
  if (find == nullptr)
  {
    ERROR_LOG_FMT(WIIMOTE, "BluetoothFindFirstRadio: {}", LastErrorText());
    return;
  }
  do
  {
    // The first radio came with the find call, so the body runs before the next one is asked for.
    RunRadioPass(pass, radio);
    // The enumeration hands out an open handle for each radio, which is closed here; closing the
    // find handle does not do it.
    CloseHandle(radio);
  } while (m_bluetooth.find_next_radio(find, &radio));
  m_bluetooth.find_radio_close(find);
}

// Enumerates the devices one radio knows and acts on those with an accepted name. Tidy removes
// records that are remembered but neither connected nor authenticated; Pair enables the HID
// service on those not connected.
void WindowsScannerBackend::RunRadioPass(Pass pass, HANDLE radio)
{
  BLUETOOTH_RADIO_INFO radio_info{};
  radio_info.dwSize = sizeof(radio_info);
  if (m_bluetooth.get_radio_info(radio, &radio_info) != ERROR_SUCCESS)
  {
    ERROR_LOG_FMT(WIIMOTE, "BluetoothGetRadioInfo");
    return;
  }

  BLUETOOTH_DEVICE_SEARCH_PARAMS search{};
  search.dwSize = sizeof(search);
  search.fReturnAuthenticated = TRUE;
  search.fReturnRemembered = TRUE;
  search.fReturnUnknown = TRUE;
  search.fReturnConnected = TRUE;
  // Pair sends an inquiry of 3 x 1.28 s = 3.84 s and blocks for about that long on each radio.
  // Tidy gets 0, so no inquiry is issued and the records the system already holds are returned
  // quickly.
  search.cTimeoutMultiplier = pass == Pass::Pair ? kPairingInquiryMultiplier : 0;
  search.fIssueInquiry = search.cTimeoutMultiplier != 0;
  search.hRadio = radio;

  BLUETOOTH_DEVICE_INFO device{};
  device.dwSize = sizeof(device);
  const HBLUETOOTH_DEVICE_FIND find = m_bluetooth.find_first_device(&search, &device);
  if (find == nullptr)
  {
    // Running out of items is the normal result when no device is known, so it is not logged.
    if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_ITEMS)
      ERROR_LOG_FMT(WIIMOTE, "BluetoothFindFirstDevice: {}", ErrorText(error));
    return;
  }
  do
  {
    // The name field need not hold its terminator.
    const std::string name = Common::WStringToUTF8(
        std::wstring_view(device.szName, wcsnlen(device.szName, std::size(device.szName))));
    if (IsAcceptedDeviceName(name))
    {
      if (pass == Pass::Tidy && device.fRemembered && !device.fConnected && !device.fAuthenticated)
      {
        NOTICE_LOG_FMT(WIIMOTE, "Removing Wiimote device.");
        if (const DWORD result = m_bluetooth.remove_device(&device.Address); result != 0)
          ERROR_LOG_FMT(WIIMOTE, "BluetoothRemoveDevice failed: {}", result);
      }
      else if (pass == Pass::Pair && !device.fConnected)
      {
        INFO_LOG_FMT(WIIMOTE, "Found Bluetooth device with name: {}", name);
        INFO_LOG_FMT(WIIMOTE, "Enabling HID service on Wiimote");
        GUID service = Common::kBluetoothHidServiceClass;
        // With its HID service enabled, Windows sets the remote up as a HID device, which the
        // interface listing can then see.
        if (const DWORD result = m_bluetooth.set_service_state(radio, &device, &service,
                                                               Common::kBluetoothServiceEnable);
            result != 0)
        {
          ERROR_LOG_FMT(WIIMOTE, "BluetoothSetServiceState failed: {}", result);
        }
      }
    }
    device.dwSize = sizeof(device);
  } while (m_bluetooth.find_next_device(find, &device));
  m_bluetooth.find_device_close(find);
}

void WindowsScannerBackend::RebuildInterfaces()
{
  // Built aside and swapped in at the end. Kinds learned by probing are lost with the old entries,
  // so such devices are asked again after a rebuild.
  std::vector<InterfaceEntry> entries;
  for (HidInterface& found : m_list_interfaces())
  {
    if (found.kind == HidInterfaceKind::Skip)
      continue;
    const bool probe = found.kind == HidInterfaceKind::Probe;
    // Remote becomes {path, false, true} and BalanceBoard {path, true, true}. Probe becomes {path,
    // false, false}, where the first false means nothing until the device has been asked.
    entries.push_back(
        {std::move(found.path), found.kind == HidInterfaceKind::BalanceBoard, !probe});
  }
  m_interfaces = std::move(entries);
}

ScanResults WindowsScannerBackend::FindAttachedRemotes()
{
  // Without the arrival notification no change would ever be seen: then every pass looks again.
  if (m_interfaces_changed.exchange(false) || !m_change_notification.IsRegistered())
  {
    // The flag was cleared before this rebuild, so a change that arrives during it causes another
    // one in the next pass.
    RebuildInterfaces();
    INFO_LOG_FMT(WIIMOTE, "Found {} HID interface(s).", m_interfaces.size());
  }

  ScanResults results;
  for (InterfaceEntry& entry : m_interfaces)
  {
    // Claimed devices are left out before they are opened, so a remote in use gets no extra handle
    // or status request.
    if (!IsUnknownRemoteId(Common::WStringToUTF8(entry.path)))
      continue;
    auto remote = std::make_unique<WindowsWiimote>(entry.path);
    // The entry stays in the list, so a device that cannot be opened now is tried again in each
    // later search.
    if (!remote->OpenDevice())
      continue;
    if (!entry.kind_known)
    {
      // Needs the open device and must come before its threads run. The answer is kept in the
      // entry, so later searches skip the question until the list is rebuilt.
      entry.is_balance_board = remote->IsBalanceBoard();
      entry.kind_known = true;
    }
    (entry.is_balance_board ? results.balance_boards : results.remotes)
        .push_back(std::move(remote));
  }
  return results;
}

// ---- WindowsWiimote ----

WindowsWiimote::WindowsWiimote(std::wstring device_path) : m_device_path(std::move(device_path))
{
  // All three events reset themselves when a wait takes them. A wake-up sent while no read is
  // waiting stays set and ends the next pending read.
  m_wakeup_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_read_overlap.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_write_overlap.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

WindowsWiimote::~WindowsWiimote()
{
  // The threads call this class's virtual functions and use its handle and events, so they must
  // end before any of these go away.
  Teardown();
  // A search leaves the device open; a remote that never ran its threads still holds it.
  CloseDevice();
  for (const HANDLE event : {m_wakeup_event, m_read_overlap.hEvent, m_write_overlap.hEvent})
  {
    if (event != nullptr)
      CloseHandle(event);
  }
}

std::string WindowsWiimote::GetDeviceId() const
{
  // The same conversion that FindAttachedRemotes applies before IsUnknownRemoteId, so claimed ids
  // and listed paths compare equal.
  return Common::WStringToUTF8(m_device_path);
}

bool WindowsWiimote::OpenDevice()
{
  // A search opens the device to test it, so a later call on the same object finds it open and
  // sends no second status request.
  if (m_is_open.load())
    return true;
  m_handle = CreateFileW(m_device_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  if (m_handle == INVALID_HANDLE_VALUE)
    return false;
  // A device that takes no status request is no remote of use.
  const u8 status_request[] = {0x15, 0x00};
  // Goes through OverlappedWrite directly, because WriteDeviceReport refuses to send until
  // m_is_open is set.
  if (OverlappedWrite(status_request, sizeof(status_request)) < 1)
  {
    CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    return false;
  }
  m_is_open.store(true);
  return true;
}

void WindowsWiimote::CloseDevice()
{
  // The exchange lets just one caller close the handle; repeated calls, such as the destructor's,
  // do nothing.
  if (!m_is_open.exchange(false))
    return;
  CloseHandle(m_handle);
  m_handle = INVALID_HANDLE_VALUE;
}

void WindowsWiimote::WakeDeviceReader()
{
  SetEvent(m_wakeup_event);
}

int WindowsWiimote::ReadDeviceReport(u8* buffer)
{
  if (!m_is_open.load())
    return 0;
  // Windows delivers HID reports starting with the id, so the header byte is added here and the
  // read fills the 22 bytes after it.
  buffer[0] = 0xA1;
  const int result = OverlappedRead(buffer + 1, static_cast<DWORD>(kInputBufferSize - 1));
  // Device gone and nothing received go to the read thread as they are, with no report to measure.
  if (result == 0 || result == -1)
    return result;
  // The bytes a short read left are no data of this report.
  std::fill(buffer + 1 + std::min<std::size_t>(result, kInputBufferSize - 1),
            buffer + kInputBufferSize, u8{0});
  // A HID read fills the whole buffer, whatever the report's own length.
  const u8 id = buffer[1];
  // Cuts the filled buffer down to the report's real length: for id 0x22 the caller gets 6,
  // however many bytes the read returned.
  const std::size_t length = InputReportLength(id, buffer + 2);
  if (length == 0)
  {
    ERROR_LOG_FMT(WIIMOTE, "Received unknown report on Wiimote {}: 0x{:02x}", GetIndex() + 1, id);
    // An unknown id drops this one report; returning 0 instead would make the device count as
    // gone.
    return -1;
  }
  return static_cast<int>(length);
}

int WindowsWiimote::WriteDeviceReport(const u8* report, std::size_t size)
{
  if (!m_is_open.load() || size == 0)
    return 0;
  return OverlappedWrite(report, static_cast<DWORD>(size));
}

int WindowsWiimote::OverlappedRead(u8* data, DWORD size)
{
  DWORD bytes = 0;
  // The byte count pointer is null because the count of an overlapped read comes from
  // GetOverlappedResult. A read that completes at once returns without waiting.
  if (ReadFile(m_handle, data, size, nullptr, &m_read_overlap))
  {
    GetOverlappedResult(m_handle, &m_read_overlap, &bytes, FALSE);
    return static_cast<int>(bytes);
  }
  // ERROR_IO_PENDING means that the read has started. Other errors count as a lost device.
  if (const DWORD error = GetLastError(); error != ERROR_IO_PENDING)
  {
    ERROR_LOG_FMT(WIIMOTE, "ReadFile on Wiimote {}: {}", GetIndex() + 1, ErrorText(error));
    return 0;
  }

  // When both events are set, the wait reports the lower index, so a wake-up takes precedence over
  // a finished read.
  const std::array<HANDLE, 2> events{m_wakeup_event, m_read_overlap.hEvent};
  const DWORD wait =
      WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, kIoTimeoutMs);
  BOOL completed;
  if (wait == WAIT_OBJECT_0 + 1)
  {
    completed = GetOverlappedResult(m_handle, &m_read_overlap, &bytes, FALSE);
  }
  else
  {
    // Woken, or nothing came in time: the read is given up, and a report that made it before
    // the cancellation is still returned.
    if (wait == WAIT_FAILED)
      ERROR_LOG_FMT(WIIMOTE, "OverlappedRead WaitForMultipleObjects: {}", LastErrorText());
    // Cancels the I/O this thread issued on the handle, so a write pending on the write thread
    // goes on.
    CancelIo(m_handle);
    // Waits (TRUE) until the cancelled read has really ended; until then the system may still
    // write into the buffer and the overlapped structure.
    completed = GetOverlappedResult(m_handle, &m_read_overlap, &bytes, TRUE);
  }
  if (completed)
    return static_cast<int>(bytes);
  // After a quiet second the cancelled read fails with ERROR_OPERATION_ABORTED and gives -1. A
  // different error gives 0, which ends the device for the reader.
  return GetLastError() == ERROR_OPERATION_ABORTED ? -1 : 0;
}

// Follows the same path as the read, without a wake-up event: a pending write holds its caller
// until it completes or the timeout cancels it.
int WindowsWiimote::OverlappedWrite(const u8* data, DWORD size)
{
  DWORD bytes = 0;
  if (WriteFile(m_handle, data, size, nullptr, &m_write_overlap))
  {
    GetOverlappedResult(m_handle, &m_write_overlap, &bytes, FALSE);
    return static_cast<int>(bytes);
  }
  if (const DWORD error = GetLastError(); error != ERROR_IO_PENDING)
  {
    ERROR_LOG_FMT(WIIMOTE, "WriteFile on Wiimote {}: {}", GetIndex() + 1, ErrorText(error));
    return 0;
  }

  BOOL completed;
  if (WaitForSingleObject(m_write_overlap.hEvent, kIoTimeoutMs) != WAIT_OBJECT_0)
  {
    ERROR_LOG_FMT(WIIMOTE, "OverlappedWrite WaitForSingleObject: {}", LastErrorText());
    CancelIo(m_handle);
    // The bytes belong to the caller, a local array in OpenDevice for instance, so the write must
    // have ended before this returns. A write that finished ahead of the cancellation still
    // reports its count.
    completed = GetOverlappedResult(m_handle, &m_write_overlap, &bytes, TRUE);
  }
  else
  {
    completed = GetOverlappedResult(m_handle, &m_write_overlap, &bytes, FALSE);
  }
  return completed ? static_cast<int>(bytes) : 0;
}
} // namespace WiimoteReal
