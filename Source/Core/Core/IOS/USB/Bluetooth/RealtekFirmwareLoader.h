#pragma once

// Realtek USB Bluetooth chips start with ROM firmware that must be patched before use: the
// loader identifies the chip, picks its firmware and configuration files from the user's
// firmware folder (offering a download from the configured server when they are missing),
// assembles the patch for the chip's ROM version out of the EPATCH file and uploads it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

class LibUSBBluetoothAdapter;

namespace IOS::HLE
{
class RealtekFirmwareLoader
{
public:
  // The return parameters of Read Local Version Information.
  struct LocalVersion
  {
    u8 status = 0;
    u8 hci_version = 0;
    u16 hci_revision = 0;
    u8 lmp_version = 0;
    u16 manufacturer = 0;
    u16 lmp_subversion = 0;

    static LocalVersion FromBytes(std::span<const u8, 9> bytes);
  };

  // The firmware folder's "rtl_bt/" subfolder, with its trailing '/'.
  static std::string GetFirmwareFolder();

  // Runs on a freshly opened adapter; false when the chip could not be brought up.
  static bool InitializeDevice(LibUSBBluetoothAdapter& adapter);

  static bool IsRealtekVendor(u16 vendor_id);
  static bool IsKnownRealtekDevice(u16 vendor_id, u16 product_id);
  // The chip's name ("8761bu", ...) or an empty string when no firmware is needed.
  static std::string GetFirmwareName(const LocalVersion& version);

  // Fetches both files from the FirmwareURL setting into the firmware folder.
  static void DownloadFirmware(const std::string& firmware_name, const std::string& config_name);

  // The bytes to upload for that ROM version, or empty (with the reason in the log) when the
  // EPATCH file is malformed or holds no patch for the chip.
  static std::vector<u8> BuildPatch(std::span<const u8> firmware, std::span<const u8> config,
                                    const LocalVersion& version, u8 rom_version);

  static bool UploadFirmware(LibUSBBluetoothAdapter& adapter, std::span<const u8> data);

  // The download base address of the setting when it may be used: HTTPS, or plain HTTP to a
  // loopback host; nothing otherwise (an unusable address is logged).
  static std::optional<std::string> GetDownloadBaseURL();
};
} // namespace IOS::HLE
