#pragma once

// The output buffer of a KD ioctl. The guest names its size, and the KD devices write only the
// words that fit in it: a short buffer keeps the bytes that follow it, and the first one a
// device meets is logged.

#include <atomic>
#include <string_view>

#include "Common/CommonTypes.h"

namespace Memory
{
class MemoryManager;
}

namespace IOS::HLE
{
struct IOCtlRequest;

class KDOutput final
{
public:
  // short_logged is the device's own flag: set once the first short buffer has been logged.
  KDOutput(Memory::MemoryManager& memory, const IOCtlRequest& request,
           std::atomic<bool>& short_logged, std::string_view ioctl_name);

  void Write32(u32 offset, u32 value);
  void Write64(u32 offset, u64 value);
  bool Fits(u32 offset, u32 size) const;

private:
  bool Check(u32 offset, u32 size);

  Memory::MemoryManager& m_memory;
  u32 m_address;
  u32 m_size;
  std::atomic<bool>& m_short_logged;
  std::string_view m_ioctl_name;
};
} // namespace IOS::HLE
