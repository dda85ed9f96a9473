#include "Core/IOS/USB/Bluetooth/RealtekFirmwareLoader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/CommonPaths.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Network/HttpRequest.h"
#include "Core/Config/MainSettings.h"
#include "Core/IOS/USB/Bluetooth/LibUSBBluetoothAdapter.h"

namespace IOS::HLE
{
namespace
{
struct ChipName
{
  u8 hci_version;
  u16 hci_revision;
  u16 lmp_subversion;
  const char* name;
};

constexpr std::array kChipNames{
    ChipName{0x06, 0x000A, 0x8761, "8761a"},   ChipName{0x06, 0x000A, 0x8821, "8821a"},
    ChipName{0x06, 0x000B, 0x1200, "8723a"},   ChipName{0x06, 0x000B, 0x8723, "8723b"},
    ChipName{0x07, 0x000B, 0x8822, "8822b"},   ChipName{0x08, 0x000C, 0x8821, "8821c"},
    ChipName{0x08, 0x000D, 0x8723, "8723d"},   ChipName{0x0A, 0x000B, 0x8761, "8761bu"},
    ChipName{0x0A, 0x000C, 0x8822, "8822cu"},  ChipName{0x0B, 0x000A, 0x8852, "8852au"},
    ChipName{0x0B, 0x000B, 0x8852, "8852bu"},  ChipName{0x0C, 0x000A, 0x8922, "8922au"},
    ChipName{0x0C, 0x000B, 0x8851, "8851bu"},  ChipName{0x0C, 0x000C, 0x8852, "8852cu"},
    ChipName{0x0C, 0x0087, 0x8852, "8852btu"},
};

// Project id of an EPATCH file and the LMP subversion of the chips it is made for.
constexpr std::array<std::pair<u8, u16>, 14> kProjects{{
    {1, 0x8723},
    {2, 0x8821},
    {3, 0x8761},
    {8, 0x8822},
    {9, 0x8723},
    {10, 0x8821},
    {13, 0x8822},
    {14, 0x8761},
    {18, 0x8852},
    {20, 0x8852},
    {25, 0x8852},
    {36, 0x8851},
    {44, 0x8922},
    {47, 0x8852},
}};

constexpr std::array<std::pair<u16, u16>, 106> kKnownDevices{{
    {0x13D3, 0x3529}, {0x13D3, 0x3533}, {0x0BDA, 0xB00C}, {0x0BDA, 0xC822}, {0x13D3, 0x3549},
    {0x0BDA, 0xB850}, {0x13D3, 0x3600}, {0x13D3, 0x3601}, {0x0489, 0xE112}, {0x3625, 0x010B},
    {0x2001, 0x332A}, {0x7392, 0xE611}, {0x2C4E, 0x0128}, {0x0BDA, 0x2852}, {0x0BDA, 0xC852},
    {0x0BDA, 0x385A}, {0x0BDA, 0x4852}, {0x04C5, 0x165C}, {0x04CA, 0x4006}, {0x0CB8, 0xC549},
    {0x04CA, 0x4007}, {0x04C5, 0x1675}, {0x0CB8, 0xC558}, {0x13D3, 0x3587}, {0x13D3, 0x3586},
    {0x13D3, 0x3592}, {0x13D3, 0x3612}, {0x0489, 0xE122}, {0x0CB8, 0xC559}, {0x0BDA, 0x4853},
    {0x0BDA, 0x887B}, {0x0BDA, 0xB85B}, {0x13D3, 0x3570}, {0x13D3, 0x3571}, {0x13D3, 0x3572},
    {0x13D3, 0x3591}, {0x0489, 0xE123}, {0x0489, 0xE125}, {0x0BDA, 0x8520}, {0x0489, 0xE12F},
    {0x13D3, 0x3618}, {0x13D3, 0x3619}, {0x0BDA, 0x8922}, {0x0BDA, 0xD922}, {0x0BDA, 0xD923},
    {0x13D3, 0x3617}, {0x13D3, 0x3616}, {0x0489, 0xE130}, {0x0930, 0x021D}, {0x13D3, 0x3394},
    {0x0489, 0xE085}, {0x0489, 0xE08B}, {0x04F2, 0xB49F}, {0x13D3, 0x3410}, {0x13D3, 0x3416},
    {0x13D3, 0x3459}, {0x13D3, 0x3494}, {0x7392, 0xA611}, {0x2C0A, 0x8761}, {0x0BDA, 0xB009},
    {0x2FF8, 0xB011}, {0x04BB, 0x0A15}, {0x2C4E, 0x0115}, {0x2357, 0x0604}, {0x2357, 0x0607},
    {0x0B05, 0x190E}, {0x2550, 0x8761}, {0x0BDA, 0x2550}, {0x0BDA, 0x876E}, {0x0BDA, 0x8771},
    {0x0BDA, 0x877B}, {0x0BDA, 0x877C}, {0x0BDA, 0xA725}, {0x0BDA, 0xA729}, {0x2357, 0x0604},
    {0x2550, 0x8761}, {0x2B89, 0x3CFA}, {0x2B89, 0x6275}, {0x2B89, 0x8761}, {0x2C0A, 0x8761},
    {0x2C4E, 0x0115}, {0x3188, 0x8771}, {0x33F2, 0x1688}, {0x6655, 0x8771}, {0x7392, 0xC611},
    {0x2B89, 0x8761}, {0x2B89, 0x6275}, {0x37AD, 0x0600}, {0x0B05, 0x17DC}, {0x13D3, 0x3414},
    {0x13D3, 0x3458}, {0x13D3, 0x3461}, {0x13D3, 0x3462}, {0x13D3, 0x3526}, {0x0B05, 0x185C},
    {0x04CA, 0x4005}, {0x04C5, 0x161F}, {0x0B05, 0x18EF}, {0x13D3, 0x3548}, {0x13D3, 0x3549},
    {0x13D3, 0x3553}, {0x13D3, 0x3555}, {0x2FF8, 0x3051}, {0x1358, 0xC123}, {0x0BDA, 0xC123},
    {0x0CB5, 0xC547},
}};

constexpr std::string_view kEpatchSignature = "Realtech";
constexpr std::string_view kEpatchV2Signature = "RTBTCore";
constexpr std::array<u8, 4> kExtensionSignature{0x51, 0x04, 0xFD, 0x77};
constexpr std::size_t kHeaderSize = 14;
constexpr std::size_t kPieceSize = 252;

u16 ReadLE16(std::span<const u8> bytes, std::size_t at)
{
  return static_cast<u16>(bytes[at] | (bytes[at + 1] << 8));
}

u32 ReadLE32(std::span<const u8> bytes, std::size_t at)
{
  return static_cast<u32>(bytes[at]) | (static_cast<u32>(bytes[at + 1]) << 8) |
         (static_cast<u32>(bytes[at + 2]) << 16) | (static_cast<u32>(bytes[at + 3]) << 24);
}

bool StartsWith(std::span<const u8> bytes, std::string_view prefix)
{
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char a, u8 b) { return static_cast<u8>(a) == b; });
}

// The project id from the extension section that ends just before its signature, or -1.
// Sets `malformed` for an instruction of length 0.
int FindProjectId(std::span<const u8> firmware, bool& malformed)
{
  std::size_t position = firmware.size() - kExtensionSignature.size();
  while (position >= 17)
  {
    const u8 opcode = firmware[position - 1];
    const u8 length = firmware[position - 2];
    if (opcode == 0xFF)
      return -1;
    if (length == 0)
    {
      malformed = true;
      return -1;
    }
    if (opcode == 0x00 && length == 1)
      return firmware[position - 3];
    if (position < static_cast<std::size_t>(length) + 3)
      return -1;
    position -= static_cast<std::size_t>(length) + 3;
  }
  return -1;
}

bool IsLoopbackURL(std::string_view url)
{
  for (const std::string_view host : {"http://127.0.0.1:", "http://127.0.0.1/", "http://[::1]:",
                                      "http://[::1]/", "http://localhost:", "http://localhost/"})
  {
    if (url.starts_with(host))
      return true;
  }
  return false;
}

bool ReadFile(const std::string& path, std::vector<u8>& bytes)
{
  std::string text;
  if (!File::ReadFileToString(path, text))
    return false;
  bytes.assign(text.begin(), text.end());
  return true;
}

// Writes the file whole or not at all: a cut download never leaves a partial file in place.
bool WriteFileAtomically(const std::string& path, const std::vector<u8>& bytes)
{
  const std::string temporary = path + ".part";
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!File::WriteStringToFile(temporary, text) || !File::Rename(temporary, path))
  {
    File::Delete(temporary, true);
    ERROR_LOG_FMT(IOS_WIIMOTE, "Failed to write {}", path);
    return false;
  }
  return true;
}
} // namespace

RealtekFirmwareLoader::LocalVersion
RealtekFirmwareLoader::LocalVersion::FromBytes(std::span<const u8, 9> bytes)
{
  LocalVersion version;
  version.status = bytes[0];
  version.hci_version = bytes[1];
  version.hci_revision = ReadLE16(bytes, 2);
  version.lmp_version = bytes[4];
  version.manufacturer = ReadLE16(bytes, 5);
  version.lmp_subversion = ReadLE16(bytes, 7);
  return version;
}

std::string RealtekFirmwareLoader::GetFirmwareFolder()
{
  return File::GetUserPath(File::D_FIRMWARE_IDX) + "rtl_bt/";
}

bool RealtekFirmwareLoader::IsRealtekVendor(u16 vendor_id)
{
  return vendor_id == 0x0BDA;
}

bool RealtekFirmwareLoader::IsKnownRealtekDevice(u16 vendor_id, u16 product_id)
{
  return std::find(kKnownDevices.begin(), kKnownDevices.end(),
                   std::pair<u16, u16>{vendor_id, product_id}) != kKnownDevices.end();
}

std::string RealtekFirmwareLoader::GetFirmwareName(const LocalVersion& version)
{
  for (const ChipName& chip : kChipNames)
  {
    if (chip.hci_version == version.hci_version && chip.hci_revision == version.hci_revision &&
        chip.lmp_subversion == version.lmp_subversion)
    {
      return chip.name;
    }
  }
  return {};
}

std::optional<std::string> RealtekFirmwareLoader::GetDownloadBaseURL()
{
  const std::string url = Config::Get(Config::MAIN_BLUETOOTH_PASSTHROUGH_FIRMWARE_URL);
  if (url.empty())
    return std::nullopt;
  // The files go straight into the adapter: only a server whose identity is checked, or one on
  // this machine, may provide them.
  if (!url.starts_with("https://") && !IsLoopbackURL(url))
  {
    ERROR_LOG_FMT(IOS_WIIMOTE,
                  "Firmware download address {} is refused: it must be an https:// address", url);
    return std::nullopt;
  }
  return url;
}

bool RealtekFirmwareLoader::InitializeDevice(LibUSBBluetoothAdapter& adapter)
{
  std::array<u8, 9> version_bytes{};
  if (!adapter.SendBlockingCommand(std::array<u8, 3>{0x01, 0x10, 0x00}, version_bytes))
    return false;
  const LocalVersion version = LocalVersion::FromBytes(version_bytes);
  if (version.status != 0)
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "Bad local version status: 0x{:02x}", version.status);
    return false;
  }

  const std::string name = GetFirmwareName(version);
  if (name.empty())
  {
    INFO_LOG_FMT(IOS_WIIMOTE, "Assuming no firmware load is needed");
    return true;
  }

  const std::string chip = "rtl" + name;
  const std::string firmware_name = chip + "_fw.bin";
  const std::string config_name = chip + "_config.bin";
  const std::string folder = GetFirmwareFolder();
  const std::string firmware_path = folder + firmware_name;
  NOTICE_LOG_FMT(IOS_WIIMOTE, "Loading firmware: {}", chip);

  const std::optional<std::string> base_url = GetDownloadBaseURL();
  if (!File::Exists(firmware_path) && base_url)
  {
    const std::string question = fmt::format(
        "{}\n\n{}",
        Common::FormatTranslated("Bluetooth passthrough requires missing firmware: {0}", chip),
        Common::FormatTranslated("Download it automatically now from {0}?", *base_url));
    if (AskYesNoFmt("{}", question))
      DownloadFirmware(firmware_name, config_name);
  }

  std::vector<u8> firmware;
  if (!ReadFile(firmware_path, firmware))
  {
    const std::string help =
        base_url ? Common::TranslateString(
                       "See the help page on Bluetooth passthrough for instructions.")
                 : fmt::format("{}", Common::FormatTranslated(
                                         "See the help page on Bluetooth passthrough for "
                                         "instructions: put {0} (and its _config.bin file, "
                                         "when the chip has one) into that folder, or set "
                                         "BluetoothPassthrough/FirmwareURL to an https:// "
                                         "address that offers them.",
                                         firmware_name));
    PanicAlertFmtT(
        IOS_WIIMOTE, "{}\n\n{}",
        Common::FormatTranslated("Bluetooth passthrough failed to read firmware file from:\n{0}",
                                 firmware_path),
        help);
    return false;
  }

  if (version.lmp_subversion == 0x1200)
  {
    if (firmware.size() > 7 && StartsWith(firmware, kEpatchSignature))
    {
      ERROR_LOG_FMT(IOS_WIIMOTE, "Unexpected EPATCH signature");
      return false;
    }
    return UploadFirmware(adapter, firmware);
  }

  std::array<u8, 2> rom{};
  if (!adapter.SendBlockingCommand(std::array<u8, 3>{0x6D, 0xFC, 0x00}, rom))
    return false;
  if (rom[0] != 0)
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "Bad ROM version status: 0x{:02x}", rom[0]);
    return false;
  }
  INFO_LOG_FMT(IOS_WIIMOTE, "ROM version: 0x{:02x}", rom[1]);

  std::vector<u8> config;
  ReadFile(folder + config_name, config);
  return UploadFirmware(adapter, BuildPatch(firmware, config, version, rom[1]));
}

void RealtekFirmwareLoader::DownloadFirmware(const std::string& firmware_name,
                                             const std::string& config_name)
{
  const std::optional<std::string> base_url = GetDownloadBaseURL();
  if (!base_url)
    return;
  Common::HttpRequest http(std::chrono::milliseconds(3000));
  http.FollowRedirects(1);
  const std::string folder = GetFirmwareFolder();
  File::CreateFullPath(folder);

  const std::string firmware_url = *base_url + firmware_name;
  const Common::HttpRequest::Response firmware = http.Get(firmware_url);
  if (!firmware)
  {
    PanicAlertFmtT(IOS_WIIMOTE, "HTTP GET {0}\n\nError: {1}", firmware_url,
                   http.GetLastResponseCode());
    return;
  }
  WriteFileAtomically(folder + firmware_name, *firmware);

  const std::string config_url = *base_url + config_name;
  const Common::HttpRequest::Response config = http.Get(config_url);
  if (config)
  {
    WriteFileAtomically(folder + config_name, *config);
  }
  else if (http.GetLastResponseCode() == 404)
  {
    PanicAlertFmtT(IOS_WIIMOTE,
                   "File {0} was not found on the server.\n\nThis might be normal.\n\n"
                   "Not all devices expect this file.",
                   config_name);
  }
  else
  {
    PanicAlertFmtT(IOS_WIIMOTE, "HTTP GET {0}\n\nError: {1}", config_url,
                   http.GetLastResponseCode());
  }
}

std::vector<u8> RealtekFirmwareLoader::BuildPatch(std::span<const u8> firmware,
                                                  std::span<const u8> config,
                                                  const LocalVersion& version, u8 rom_version)
{
  if (firmware.size() < kHeaderSize)
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "Undersized firmware file");
    return {};
  }
  if (StartsWith(firmware, kEpatchV2Signature))
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "EPATCH v2 not implemented. Please report device to developers.");
    return {};
  }
  if (!StartsWith(firmware, kEpatchSignature))
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "Bad EPATCH signature");
    return {};
  }
  const u32 firmware_version = ReadLE32(firmware, 8);
  const std::size_t patch_count = ReadLE16(firmware, 12);
  INFO_LOG_FMT(IOS_WIIMOTE, "fw_version={} num_patches={}", firmware_version, patch_count);

  if (!std::equal(kExtensionSignature.begin(), kExtensionSignature.end(),
                  firmware.end() - kExtensionSignature.size()))
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "Bad extension section signature");
    return {};
  }

  bool malformed = false;
  const int project_id = FindProjectId(firmware, malformed);
  if (malformed)
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "Found instruction with length 0");
    return {};
  }
  const auto project =
      std::find_if(kProjects.begin(), kProjects.end(),
                   [project_id](const auto& entry) { return entry.first == project_id; });
  if (project == kProjects.end() || project->second != version.lmp_subversion)
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "Unexpected project_id: {}", project_id);
    return {};
  }

  if (firmware.size() < kHeaderSize + 8 * patch_count)
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "Undersized firmware file");
    return {};
  }

  for (std::size_t i = 0; i < patch_count; ++i)
  {
    if (ReadLE16(firmware, kHeaderSize + 2 * i) != rom_version + 1)
      continue;
    const std::size_t length = ReadLE16(firmware, kHeaderSize + 2 * patch_count + 2 * i);
    const std::size_t offset = ReadLE32(firmware, kHeaderSize + 4 * patch_count + 4 * i);
    INFO_LOG_FMT(IOS_WIIMOTE, "Patch length:{} offset:{}", length, offset);
    // The patch's last four bytes make room for the firmware version; a shorter patch or one
    // reaching past the file is no patch at all.
    if (length < 4)
    {
      ERROR_LOG_FMT(IOS_WIIMOTE, "Bad EPATCH: patch length {} is below 4", length);
      return {};
    }
    if (offset > firmware.size() || length > firmware.size() - offset)
    {
      ERROR_LOG_FMT(IOS_WIIMOTE, "Undersized firmware file");
      ERROR_LOG_FMT(IOS_WIIMOTE, "Bad EPATCH: patch at {} of {} bytes runs past the {}-byte file",
                    offset, length, firmware.size());
      return {};
    }
    std::vector<u8> patch;
    patch.reserve(length + config.size());
    patch.insert(patch.end(), firmware.begin() + offset, firmware.begin() + offset + length - 4);
    for (int shift = 0; shift < 32; shift += 8)
      patch.push_back(static_cast<u8>(firmware_version >> shift));
    patch.insert(patch.end(), config.begin(), config.end());
    return patch;
  }
  ERROR_LOG_FMT(IOS_WIIMOTE, "Patch not found");
  return {};
}

bool RealtekFirmwareLoader::UploadFirmware(LibUSBBluetoothAdapter& adapter,
                                           std::span<const u8> data)
{
  if (data.empty())
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "Firmware data is empty");
    return false;
  }
  INFO_LOG_FMT(IOS_WIIMOTE, "Loading firmware, total size: {}", data.size());

  u8 index = 0;
  for (std::size_t at = 0; at < data.size(); at += kPieceSize)
  {
    const std::size_t size = std::min(kPieceSize, data.size() - at);
    const bool last = at + size == data.size();
    std::vector<u8> command{0x20, 0xFC, static_cast<u8>(size + 1),
                            static_cast<u8>(last ? (index | 0x80) : index)};
    command.insert(command.end(), data.begin() + at, data.begin() + at + size);
    std::array<u8, 2> result{};
    if (!adapter.SendBlockingCommand(command, result))
      return false;
    if (result[0] != 0)
    {
      ERROR_LOG_FMT(IOS_WIIMOTE, "Bad load firmware status: 0x{:02x}", result[0]);
      return false;
    }
    index = index + 1 == 0x80 ? 1 : static_cast<u8>(index + 1);
  }
  NOTICE_LOG_FMT(IOS_WIIMOTE, "Loading firmware complete");
  return true;
}
} // namespace IOS::HLE
