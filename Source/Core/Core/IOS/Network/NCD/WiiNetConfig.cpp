/*
 * Keeps the network configuration as one block of raw bytes and copies it unchanged between the
 * NAND file and guest memory. After ReadConfig the block is either the complete file or the
 * defaults, never part of a file.
 */
#include "Core/IOS/Network/NCD/WiiNetConfig.h"

#include "Common/Logging/Log.h"
#include "Core/HW/Memmap.h"

namespace IOS::HLE::Net
{
WiiNetConfig::WiiNetConfig() = default;

void WiiNetConfig::ResetToDefault()
{
  m_data.fill(0);
  m_data[4] = 2;
  m_data[8] = 0xA7;
}

void WiiNetConfig::ReadConfig(FS::FileSystem& fs)
{
  {
    // The enclosing block destroys the handle before the rename and the rewrite below use the same
    // path.
    const FS::Result<FS::FileHandle> file = fs.OpenFile(kUid, kGid, kPath, FS::Mode::Read);
    if (file)
    {
      std::array<u8, kSize> bytes{};
      const FS::Result<u32> read = fs.ReadFile(file->Get(), bytes.data(), kSize);
      if (read && *read == kSize)
      {
        m_data = bytes;
        return;
      }
    }
  }

  // The user's settings may only have been cut short: keep them beside the new defaults, and
  // leave them in place when they cannot be moved.
  ResetToDefault();
  const FS::ResultCode moved = fs.Rename(kUid, kGid, kPath, kSetAsidePath);
  // NotFound just means there was no file, so defaults are written without an error. Any other
  // failure returns early, since writing would overwrite the settings that could not be moved; the
  // defaults then exist in memory only.
  if (moved != FS::ResultCode::Success && moved != FS::ResultCode::NotFound)
  {
    ERROR_LOG_FMT(IOS_NET, "Failed to move the unreadable network configuration to {}: {}",
                  kSetAsidePath, FS::GetResultCodeName(moved));
    return;
  }
  if (moved == FS::ResultCode::Success)
    ERROR_LOG_FMT(IOS_NET, "Moved the unreadable network configuration to {}", kSetAsidePath);
  // The result can be dropped: WriteConfig logs a failure itself, and the defaults remain usable
  // in memory.
  WriteConfig(fs);
}

FS::ResultCode WiiNetConfig::WriteConfig(FS::FileSystem& fs) const
{
  FS::ResultCode code = FS::ResultCode::Success;
  const std::optional<std::string> failure =
      FS::ReplaceFile(fs, kUid, kGid, kPath, m_data, FS::Modes{}, &code);
  if (failure)
    ERROR_LOG_FMT(IOS_NET, "Failed to write config ({})", *failure);
  return code;
}

void WiiNetConfig::ReadFromMem(const Memory::MemoryManager& memory, u32 address)
{
  // Copies kSize bytes without a check of its own; the caller must have made sure that the guest's
  // buffer is that large.
  memory.CopyFromEmu(m_data.data(), address, kSize);
}

void WiiNetConfig::WriteToMem(Memory::MemoryManager& memory, u32 address) const
{
  memory.CopyToEmu(address, m_data.data(), kSize);
}
} // namespace IOS::HLE::Net
