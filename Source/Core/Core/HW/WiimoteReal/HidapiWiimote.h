#pragma once

// Real remotes through hidapi: the scanner back-end that enumerates HID devices and the device
// class that reads and writes one of them. The device id is the hidapi path.

#include <string>

#include "Core/HW/WiimoteReal/WiimoteReal.h"
#include "Core/HW/WiimoteReal/WiimoteScanner.h"

struct hid_device_;

namespace WiimoteReal
{
class WiimoteScannerHidapi final : public ScannerBackend
{
public:
  WiimoteScannerHidapi();
  ~WiimoteScannerHidapi() override;
  ScanResults FindAttachedRemotes() override;
  // False when hidapi could not start: the searches then find nothing.
  bool IsUsable() const { return m_usable; }

private:
  bool m_usable = false;
};

class HidapiWiimote final : public Wiimote
{
public:
  explicit HidapiWiimote(std::string device_path);
  ~HidapiWiimote() override;

  std::string GetDeviceId() const override { return m_device_path; }
  bool IsDeviceOpen() const override { return m_handle != nullptr; }
  bool OpenDevice() override;
  void CloseDevice() override;
  int ReadDeviceReport(u8* buffer) override;
  int WriteDeviceReport(const u8* report, std::size_t size) override;

private:
  std::string m_device_path;
  // Set by the write thread, read by the read thread and the scanner: an atomic pointer.
  std::atomic<hid_device_*> m_handle{nullptr};
};
} // namespace WiimoteReal
