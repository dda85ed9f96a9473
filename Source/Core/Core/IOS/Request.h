#pragma once

// IPC requests as the kernel reads them from guest memory. The guest is outside input: every
// address a request hands on (its own block, a path, the buffers and the vectors) is checked
// against guest memory once, here, so that a device copying by a buffer's size stays inside
// RAM. A request that fails the check is not valid and the kernel refuses it before any device
// sees it.

#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Logging/LogTypes.h"
#include "Core/IOS/IPC.h"

namespace Memory
{
class MemoryManager;
}

namespace IOS::HLE
{
// Bytes of a request block the kernel reads and writes.
constexpr u32 kRequestBlockSize = 0x20;
// Longest device path, its terminator included.
constexpr u32 kMaxPathLength = 64;
// Most vectors an ioctlv may carry, in and io together.
constexpr u32 kMaxVectors = 32;

// True when the size bytes at the guest's physical address all lie in MEM1 or MEM2; an empty
// range is always inside.
bool IsInGuestMemory(const Memory::MemoryManager& memory, u32 address, u32 size);

struct Request
{
  Request(const Memory::MemoryManager& memory, u32 address);

  u32 address = 0;
  IPCCommandType command = IPC_CMD_OPEN;
  u32 fd = 0;
  // False when the block or an address it hands on lies outside guest memory, or a count or
  // a path is malformed; the reason has been logged.
  bool is_valid = true;

protected:
  void Refuse(std::string_view reason);
};

struct OpenRequest : Request
{
  OpenRequest(const Memory::MemoryManager& memory, u32 address);

  std::string path;
  // The open mode word; some devices read fields of their own in it (WD: its operating mode in
  // the low 16 bits, buffer flags in bits 16 to 30).
  u32 flags = 0;
};

struct ReadWriteRequest : Request
{
  ReadWriteRequest(const Memory::MemoryManager& memory, u32 address);

  u32 buffer = 0;
  u32 size = 0;
};

struct SeekRequest : Request
{
  SeekRequest(const Memory::MemoryManager& memory, u32 address);

  u32 offset = 0;
  u32 mode = 0;
};

struct IOCtlRequest : Request
{
  IOCtlRequest(const Memory::MemoryManager& memory, u32 address);

  // Levels above LINFO log nothing.
  void Log(std::string_view device_name, Common::Log::LogType type,
           Common::Log::LogLevel level = Common::Log::LogLevel::LINFO) const;
  // Log with hex dumps of both buffers.
  void Dump(const Memory::MemoryManager& memory, std::string_view device_name,
            Common::Log::LogType type = Common::Log::LogType::IOS,
            Common::Log::LogLevel level = Common::Log::LogLevel::LINFO) const;
  void DumpUnknown(const Memory::MemoryManager& memory, std::string_view device_name,
                   Common::Log::LogType type = Common::Log::LogType::IOS,
                   Common::Log::LogLevel level = Common::Log::LogLevel::LERROR) const;

  u32 request = 0;
  u32 buffer_in = 0;
  u32 buffer_in_size = 0;
  u32 buffer_out = 0;
  u32 buffer_out_size = 0;

private:
  void DumpWithPrefix(const Memory::MemoryManager& memory, std::string_view prefix,
                      std::string_view device_name, Common::Log::LogType type,
                      Common::Log::LogLevel level) const;
};

struct IOCtlVRequest : Request
{
  struct IOVector
  {
    u32 address = 0;
    u32 size = 0;
  };

  IOCtlVRequest(const Memory::MemoryManager& memory, u32 address);

  // True when the counts match exactly and no vector has a size without an address.
  bool HasNumberOfValidVectors(std::size_t in_count, std::size_t io_count) const;
  // The n-th vector, in vectors first, then io vectors; null past the end.
  const IOVector* GetVector(std::size_t index) const;
  void Dump(const Memory::MemoryManager& memory, std::string_view device_name,
            Common::Log::LogType type = Common::Log::LogType::IOS,
            Common::Log::LogLevel level = Common::Log::LogLevel::LINFO) const;
  void DumpUnknown(const Memory::MemoryManager& memory, std::string_view device_name,
                   Common::Log::LogType type = Common::Log::LogType::IOS,
                   Common::Log::LogLevel level = Common::Log::LogLevel::LERROR) const;

  u32 request = 0;
  std::vector<IOVector> in_vectors;
  std::vector<IOVector> io_vectors;

private:
  void DumpWithPrefix(const Memory::MemoryManager& memory, std::string_view prefix,
                      std::string_view device_name, Common::Log::LogType type,
                      Common::Log::LogLevel level) const;
};
} // namespace IOS::HLE
