#include "Core/HW/EXI/BBA/TAPNetworkInterface.h"

#include <cwchar>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"

// The Windows form: a TAP-Windows adapter (component "tap0901") found through the registry and
// driven with device control calls and overlapped reads and writes.

namespace ExpansionInterface
{
namespace
{
constexpr wchar_t kNetworkConnectionsKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr wchar_t kAdapterKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr wchar_t kTapComponentId[] = L"tap0901";
constexpr DWORD kIoctlGetVersion = 0x220008;
constexpr DWORD kIoctlSetMediaStatus = 0x220018;
constexpr u32 kMinimumMajorVersion = 9;
constexpr u32 kMinimumMinorVersion = 0;

// A registry text value of at most 512 bytes, empty when it is missing or not REG_SZ.
bool ReadTextValue(HKEY key, const wchar_t* name, wchar_t (&value)[256])
{
  DWORD type = 0;
  DWORD size = sizeof(value);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
  {
    return false;
  }
  value[255] = L'\0';
  return true;
}

bool IsTapAdapterGuid(const std::wstring& guid)
{
  HKEY adapters;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAdapterKey, 0, KEY_READ, &adapters) != ERROR_SUCCESS)
    return false;
  bool found = false;
  for (DWORD i = 0;; ++i)
  {
    wchar_t name[256];
    DWORD name_length = 256;
    const LONG status =
        RegEnumKeyExW(adapters, i, name, &name_length, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS)
      break;
    wchar_t unit_path[256];
    _snwprintf(unit_path, 256, L"%s\\%s", kAdapterKey, name);
    unit_path[255] = L'\0';
    HKEY unit;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, unit_path, 0, KEY_READ, &unit) != ERROR_SUCCESS)
      break;
    wchar_t component_id[256];
    wchar_t instance_id[256];
    if (ReadTextValue(unit, L"ComponentId", component_id) &&
        ReadTextValue(unit, L"NetCfgInstanceId", instance_id))
    {
      // "tap0901" must end the component id, after any bus prefix.
      const wchar_t* at = std::wcsstr(component_id, kTapComponentId);
      if (at && std::wcscmp(at, kTapComponentId) == 0 &&
          std::wcscmp(instance_id, guid.c_str()) == 0)
        found = true;
    }
    RegCloseKey(unit);
    if (found)
      break;
  }
  RegCloseKey(adapters);
  return found;
}

std::vector<std::wstring> GetTAPDeviceGuids()
{
  std::vector<std::wstring> guids;
  HKEY connections;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNetworkConnectionsKey, 0, KEY_READ, &connections) !=
      ERROR_SUCCESS)
  {
    return guids;
  }
  DWORD count = 0;
  if (RegQueryInfoKeyW(connections, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
  {
    RegCloseKey(connections);
    return guids;
  }
  for (DWORD i = 0; i < count; ++i)
  {
    wchar_t guid[256];
    DWORD guid_length = 256;
    if (RegEnumKeyExW(connections, i, guid, &guid_length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
    {
      continue;
    }
    wchar_t connection_path[256];
    _snwprintf(connection_path, 256, L"%s\\%s\\Connection", kNetworkConnectionsKey, guid);
    connection_path[255] = L'\0';
    HKEY connection;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, connection_path, 0, KEY_READ, &connection) !=
        ERROR_SUCCESS)
    {
      continue;
    }
    wchar_t name[256];
    const bool named = ReadTextValue(connection, L"Name", name);
    RegCloseKey(connection);
    if (named && IsTapAdapterGuid(guid))
      guids.emplace_back(guid);
  }
  RegCloseKey(connections);
  return guids;
}
} // namespace

bool TAPNetworkInterface::IsActivated()
{
  return m_h_adapter != INVALID_HANDLE_VALUE;
}

void TAPNetworkInterface::CloseHostSide()
{
  if (m_read_overlapped.hEvent)
    CloseHandle(m_read_overlapped.hEvent);
  if (m_write_overlapped.hEvent)
    CloseHandle(m_write_overlapped.hEvent);
  if (m_h_adapter != INVALID_HANDLE_VALUE)
    CloseHandle(m_h_adapter);
  m_h_adapter = INVALID_HANDLE_VALUE;
  m_read_overlapped = {};
  m_write_overlapped = {};
  m_write_pending = false;
}

bool TAPNetworkInterface::Activate()
{
  if (IsActivated())
    return true;

  const std::vector<std::wstring> guids = GetTAPDeviceGuids();
  if (guids.empty())
  {
    ERROR_LOG_FMT(SP1, "Failed to find a TAP GUID");
    return false;
  }
  for (const std::wstring& guid : guids)
  {
    const std::wstring path = L"\\\\.\\Global\\" + guid + L".tap";
    m_h_adapter = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_SYSTEM | FILE_FLAG_OVERLAPPED, nullptr);
    if (m_h_adapter != INVALID_HANDLE_VALUE)
    {
      INFO_LOG_FMT(SP1, "OPENED {}", Common::WStringToUTF8(guid));
      break;
    }
    INFO_LOG_FMT(SP1, "Failed to open TAP at {}", Common::WStringToUTF8(path));
  }
  if (m_h_adapter == INVALID_HANDLE_VALUE)
  {
    PanicAlertFmt("Failed to open any TAP");
    return false;
  }

  // From here on a failure closes the adapter again, so the next reset tries anew.
  DWORD version[3] = {0, 0, 0};
  DWORD length = 0;
  if (DeviceIoControl(m_h_adapter, kIoctlGetVersion, version, sizeof(version), version,
                      sizeof(version), &length, nullptr))
  {
    INFO_LOG_FMT(SP1, "TAP-Win32 Driver Version {}.{} {}", version[0], version[1],
                 version[2] ? "(DEBUG)" : "");
  }
  if (version[0] < kMinimumMajorVersion)
  {
    const std::string translated = Common::TranslateString(
        "ERROR: This version of Orvex requires a TAP-Win32 driver that is at least version "
        "{0}.{1} -- If you recently upgraded your Orvex distribution, a reboot is probably "
        "required at this point to get Windows to see the new driver.");
    PanicAlertFmt(
        "{}", fmt::format(fmt::runtime(translated), kMinimumMajorVersion, kMinimumMinorVersion));
    CloseHostSide();
    return false;
  }

  DWORD status = 1;
  if (!DeviceIoControl(m_h_adapter, kIoctlSetMediaStatus, &status, sizeof(status), &status,
                       sizeof(status), &length, nullptr))
  {
    ERROR_LOG_FMT(SP1, "WARNING: The TAP-Win32 driver rejected a"
                       "TAP_IOCTL_SET_MEDIA_STATUS DeviceIoControl call.");
    CloseHostSide();
    return false;
  }

  m_read_overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_write_overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_read_overlapped.hEvent || !m_write_overlapped.hEvent)
  {
    CloseHostSide();
    return false;
  }

  m_write_buffer.reserve(CEXIETHERNET::kFifoSize);
  m_read_shutdown.store(false);
  return RecvInit();
}

void TAPNetworkInterface::Deactivate()
{
  if (!IsActivated())
    return;
  m_read_enabled.store(false);
  m_read_shutdown.store(true);
  CancelIoEx(m_h_adapter, nullptr);
  if (m_read_thread.joinable())
    m_read_thread.join();
  CloseHostSide();
}

void TAPNetworkInterface::ReadThreadHandler()
{
  while (!m_read_shutdown.load())
  {
    DWORD transferred = 0;
    if (ReadFile(m_h_adapter, m_eth_ref->m_recv_buffer.data(),
                 static_cast<DWORD>(m_eth_ref->m_recv_buffer.size()), &transferred,
                 &m_read_overlapped))
    {
      ResetEvent(m_read_overlapped.hEvent);
    }
    else
    {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING)
      {
        ERROR_LOG_FMT(SP1, "ReadFile failed (err={:#x})", error);
        continue;
      }
      if (!GetOverlappedResult(m_h_adapter, &m_read_overlapped, &transferred, TRUE))
      {
        const DWORD result_error = GetLastError();
        if (result_error != ERROR_OPERATION_ABORTED)
          ERROR_LOG_FMT(SP1, "GetOverlappedResult failed (err={:#x})", result_error);
        continue;
      }
    }
    if (m_read_enabled.load())
    {
      m_eth_ref->m_recv_buffer_length = transferred;
      m_eth_ref->StoreReceivedFrame();
    }
  }
}

bool TAPNetworkInterface::SendFrame(const u8* frame, u32 size)
{
  if (m_write_pending)
  {
    DWORD transferred = 0;
    if (!GetOverlappedResult(m_h_adapter, &m_write_overlapped, &transferred, TRUE))
      ERROR_LOG_FMT(SP1, "GetOverlappedResult failed (err={:#x})", GetLastError());
  }
  m_write_buffer.assign(frame, frame + size);
  m_write_pending = true;
  DWORD written = 0;
  if (WriteFile(m_h_adapter, m_write_buffer.data(), size, &written, &m_write_overlapped))
  {
    ResetEvent(m_write_overlapped.hEvent);
  }
  else if (const DWORD error = GetLastError(); error != ERROR_IO_PENDING)
  {
    ERROR_LOG_FMT(SP1, "WriteFile failed (err={:#x})", error);
    ResetEvent(m_write_overlapped.hEvent);
    m_write_pending = false;
    return false;
  }
  m_eth_ref->TransmitDone();
  return true;
}
} // namespace ExpansionInterface
