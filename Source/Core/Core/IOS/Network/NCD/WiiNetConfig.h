#pragma once

// The console's network configuration, "/shared2/sys/net/02/config.dat": a 7004-byte record held
// in file byte order. Guest software owns its fields; the emulation only writes the defaults of
// a console that has none.

#include <array>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/IOS/FS/FileSystem.h"

namespace Memory
{
class MemoryManager;
}

namespace IOS::HLE::Net
{
class WiiNetConfig
{
public:
  static constexpr u32 kSize = 7004;
  static constexpr const char* kPath = "/shared2/sys/net/02/config.dat";
  // A file that cannot be read is kept here before the defaults replace it.
  static constexpr const char* kSetAsidePath = "/shared2/sys/net/02/config.dat.bad";
  static constexpr FS::Uid kUid = 13;
  static constexpr FS::Gid kGid = 13;

  // All zero.
  WiiNetConfig();

  // Loads the file. A missing, short or unreadable one is set aside (kSetAsidePath) and replaced
  // by the default record, which is also what the record holds then.
  void ReadConfig(FS::FileSystem& fs);
  // Replaces the file with the record, whole or not at all; the file-system result (Success, or
  // the failed step's code), after logging a failure.
  FS::ResultCode WriteConfig(FS::FileSystem& fs) const;
  void ReadFromMem(const Memory::MemoryManager& memory, u32 address);
  void WriteToMem(Memory::MemoryManager& memory, u32 address) const;

  const std::array<u8, kSize>& Bytes() const { return m_data; }

private:
  void ResetToDefault();

  std::array<u8, kSize> m_data{};
};
} // namespace IOS::HLE::Net
