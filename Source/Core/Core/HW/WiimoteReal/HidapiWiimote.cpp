/*
 * Finds real remotes among the HID devices of the host and does the raw reads and writes for one
 * of them. The scanner filters the enumeration by name or id, skips claimed paths, test-writes to
 * the rest and sorts the survivors into remotes and balance boards. The device class then turns
 * hidapi's results into the convention of the Wiimote base class: positive for a length, 0 for a
 * lost device, negative for no report yet.
 */
#include "Core/HW/WiimoteReal/HidapiWiimote.h"

#include <cerrno>
#include <utility>

#include <hidapi/hidapi.h>

#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"

namespace WiimoteReal
{
namespace
{
std::string Utf8OrEmpty(const wchar_t* text)
{
  return text != nullptr ? Common::WStringToUTF8(text) : std::string{};
}
} // namespace

WiimoteScannerHidapi::WiimoteScannerHidapi()
{
  // Without hidapi no real remote can be found, which is no reason to stop the user: the error
  // is logged and the searches find nothing.
  m_usable = hid_init() == 0;
  if (!m_usable)
    ERROR_LOG_FMT(WIIMOTE, "Couldn't initialise hidapi.");
}

WiimoteScannerHidapi::~WiimoteScannerHidapi()
{
  if (m_usable && hid_exit() == -1)
    ERROR_LOG_FMT(WIIMOTE, "Failed to clean up hidapi.");
}

ScanResults WiimoteScannerHidapi::FindAttachedRemotes()
{
  ScanResults results;
  if (!m_usable)
    return results;
  hid_device_info* const list = hid_enumerate(0, 0);
  for (const hid_device_info* device = list; device != nullptr; device = device->next)
  {
    if (device->path == nullptr)
      continue;
    const std::string name = Utf8OrEmpty(device->product_string);
    // Either test is enough: a device without a product string has an empty name here and can
    // still be accepted by its ids.
    if (!IsAcceptedDeviceName(name) &&
        !IsWiiRemoteDeviceId({device->vendor_id, device->product_id}))
    {
      continue;
    }
    const std::string path = device->path;
    // A claimed path is skipped before the probe, so a remote already in use does not get a second
    // handle.
    if (!IsUnknownRemoteId(path))
      continue;

    // Only a device that takes a status request is worth a remote object.
    hid_device* const probe = hid_open_path(device->path);
    if (probe == nullptr)
    {
      ERROR_LOG_FMT(WIIMOTE,
                    "Could not connect to Wii Remote at \"{}\". Do you have permission to access "
                    "the device?",
                    path);
      continue;
    }
    const unsigned char status_request[] = {0x15, 0x00};
    errno = 0;
    const int written = hid_write(probe, status_request, sizeof(status_request));
    // Saved at once, because hid_close below may change errno.
    const int write_error = errno;
    hid_close(probe);
    if (written == -1)
    {
      // A broken pipe is passed over without a log line; any other write error is logged, and the
      // device is skipped in both cases.
      if (write_error != EPIPE)
        ERROR_LOG_FMT(WIIMOTE, "Couldn't write to Wii Remote at \"{}\".", path);
      continue;
    }

    auto remote = std::make_unique<HidapiWiimote>(path);
    // A matching name spares the slower probe. IsBalanceBoard can leave the device open, and
    // OpenDevice then reuses that handle when the remote is connected.
    const bool board = IsBalanceBoardDeviceName(name) || remote->IsBalanceBoard();
    NOTICE_LOG_FMT(
        WIIMOTE, "Found {} at {}: {} {} ({:04x}:{:04x})", board ? "balance board" : "Wiimote", path,
        Utf8OrEmpty(device->manufacturer_string), name, device->vendor_id, device->product_id);
    (board ? results.balance_boards : results.remotes).push_back(std::move(remote));
  }
  hid_free_enumeration(list);
  return results;
}

HidapiWiimote::HidapiWiimote(std::string device_path) : m_device_path(std::move(device_path)) {}

HidapiWiimote::~HidapiWiimote()
{
  Teardown();
  // A probe may have left the device open without threads.
  CloseDevice();
}

bool HidapiWiimote::OpenDevice()
{
  if (m_handle.load() != nullptr)
    return true;
  hid_device* const handle = hid_open_path(m_device_path.c_str());
  if (handle == nullptr)
  {
    ERROR_LOG_FMT(WIIMOTE,
                  "Could not connect to Wii Remote at \"{}\". Do you have permission to access "
                  "the device?",
                  m_device_path);
    return false;
  }
  m_handle.store(handle);
  return true;
}

void HidapiWiimote::CloseDevice()
{
  // The exchange hands the pointer to one caller only, so a repeated call finds null and closes
  // nothing.
  if (hid_device* const handle = m_handle.exchange(nullptr))
    hid_close(handle);
}

int HidapiWiimote::ReadDeviceReport(u8* buffer)
{
  hid_device* const handle = m_handle.load();
  if (handle == nullptr)
    return 0;
  // Index 0 is kept for the header, so 22 bytes read give a result of 23. The 200 ms limit brings
  // the read thread back to its m_run test even when the remote is silent.
  const int result = hid_read_timeout(handle, buffer + 1, kInputBufferSize - 1, 200);
  if (result == -1)
  {
    ERROR_LOG_FMT(WIIMOTE, "Failed to read from {}.", m_device_path);
    return 0;
  }
  // A timeout is 0 to hidapi, but 0 means a lost device to the callers, so it becomes -1.
  if (result == 0)
    return -1;
  buffer[0] = 0x51;
  return result + 1;
}

int HidapiWiimote::WriteDeviceReport(const u8* report, std::size_t size)
{
  hid_device* const handle = m_handle.load();
  if (handle == nullptr)
    return 0;
  const int result = hid_write(handle, report, size);
  if (result == -1)
  {
    ERROR_LOG_FMT(WIIMOTE, "Failed to write to {}.", m_device_path);
    return 0;
  }
  // Callers take 0 as a failure, so a write that hidapi accepted with a count of 0 is passed on as
  // 1.
  return result == 0 ? 1 : result;
}
} // namespace WiimoteReal
