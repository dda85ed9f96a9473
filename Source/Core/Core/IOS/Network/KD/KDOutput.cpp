/*
 * Both writers put a value in guest memory only after Check has passed its offset and size, and
 * Check logs the first refusal through a flag it shares with the caller.
 */
#include "Core/IOS/Network/KD/KDOutput.h"

#include "Common/Logging/Log.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/Request.h"

namespace IOS::HLE
{
KDOutput::KDOutput(Memory::MemoryManager& memory, const IOCtlRequest& request,
                   std::atomic<bool>& short_logged, std::string_view ioctl_name)
    : m_memory(memory), m_address(request.buffer_out), m_size(request.buffer_out_size),
      m_short_logged(short_logged), m_ioctl_name(ioctl_name)
{
}

bool KDOutput::Fits(u32 offset, u32 size) const
{
  // The sum is taken in 64 bits: offset 0xFFFFFFFC plus 8 would wrap to 4 in 32 bits and seem to
  // fit.
  return u64(offset) + size <= m_size;
}

bool KDOutput::Check(u32 offset, u32 size)
{
  if (Fits(offset, size))
    return true;
  // exchange hands back the old value, so only the thread that sets the flag logs.
  if (!m_short_logged.exchange(true))
  {
    WARN_LOG_FMT(IOS_WC24, "{}: the output buffer holds {} bytes, too few for its answer",
                 m_ioctl_name, m_size);
  }
  return false;
}

void KDOutput::Write32(u32 offset, u32 value)
{
  if (Check(offset, 4))
    m_memory.Write_U32(value, m_address + offset);
}

void KDOutput::Write64(u32 offset, u64 value)
{
  if (Check(offset, 8))
    m_memory.Write_U64(value, m_address + offset);
}
} // namespace IOS::HLE
