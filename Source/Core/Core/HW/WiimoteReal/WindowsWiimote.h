#pragma once

// Real remotes through the Windows Bluetooth stack: the scanner back-end that tidies and pairs
// remotes over the local radios and finds the HID interfaces of remotes and balance boards, and
// the device class that reads and writes one interface with overlapped I/O. The device id is the
// interface path in UTF-8.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "Common/Win32/BluetoothRadio.h"
#include "Common/Win32/WindowsDevice.h"
#include "Core/HW/WiimoteReal/WiimoteReal.h"
#include "Core/HW/WiimoteReal/WiimoteScanner.h"

namespace WiimoteReal
{
// What a HID interface is, from what its device nodes say.
enum class HidInterfaceKind
{
  Skip,
  Remote,
  BalanceBoard,
  // A Wii Remote or a balance board: the device has to be asked.
  Probe,
};
// `bluetooth_name` is the name of the Bluetooth device the interface belongs to, `description`
// the bus-reported description of its parent; `read_ids` opens the interface for its vendor and
// product, empty when that fails. It is called only when the names decide nothing.
HidInterfaceKind ClassifyHidInterface(const std::optional<std::string>& bluetooth_name,
                                      const std::optional<std::string>& description,
                                      const std::function<std::optional<DeviceId>()>& read_ids);

// A HID interface kept for the searches: its path and what it is (never Skip).
struct HidInterface
{
  std::wstring path;
  HidInterfaceKind kind;
};
// The present HID interfaces of remotes and balance boards, from the configuration manager.
std::vector<HidInterface> ListPresentHidInterfaces();

class WindowsScannerBackend final : public ScannerBackend
{
public:
  using InterfaceLister = std::function<std::vector<HidInterface>()>;

  // With bthprops.cpl's functions, when the system has them, and the system's interfaces.
  WindowsScannerBackend();
  // With the given radio functions (all of them set) and interfaces.
  WindowsScannerBackend(const Common::BluetoothFunctions& functions, InterfaceLister interfaces);
  ~WindowsScannerBackend() override;

  ScanResults FindNewRemotes() override;
  ScanResults FindAttachedRemotes() override;

  // Forgets remotes that Windows remembers but that are neither connected nor authenticated.
  void RemoveUnusableRemotes();
  // Searches the radios for remotes and enables the HID service on those not connected.
  void PairNewRemotes();

private:
  struct InterfaceEntry
  {
    std::wstring path;
    bool is_balance_board = false;
    bool kind_known = false;
  };
  enum class Pass
  {
    Tidy,
    Pair,
  };

  void WalkRadios(Pass pass);
  void RunRadioPass(Pass pass, HANDLE radio);
  void RebuildInterfaces();
  void WatchInterfaces();

  std::unique_ptr<Common::BluetoothLibrary> m_library;
  Common::BluetoothFunctions m_bluetooth;
  DWORD m_bluetooth_error = ERROR_SUCCESS;
  InterfaceLister m_list_interfaces;
  std::vector<InterfaceEntry> m_interfaces;
  std::atomic<bool> m_interfaces_changed{true};
  Common::DeviceChangeNotification m_change_notification;
};

class WindowsWiimote final : public Wiimote
{
public:
  explicit WindowsWiimote(std::wstring device_path);
  ~WindowsWiimote() override;

  std::string GetDeviceId() const override;
  bool IsDeviceOpen() const override { return m_is_open.load(); }
  bool OpenDevice() override;
  void CloseDevice() override;
  int ReadDeviceReport(u8* buffer) override;
  int WriteDeviceReport(const u8* report, std::size_t size) override;
  void WakeDeviceReader() override;

private:
  int OverlappedRead(u8* data, DWORD size);
  int OverlappedWrite(const u8* data, DWORD size);

  std::wstring m_device_path;
  HANDLE m_handle = INVALID_HANDLE_VALUE;
  HANDLE m_wakeup_event = nullptr;
  OVERLAPPED m_read_overlap{};
  OVERLAPPED m_write_overlap{};
  std::atomic<bool> m_is_open{false};
};
} // namespace WiimoteReal
