#include "Core/IOS/USB/Emulated/CaptureTransfers.h"

#include <algorithm>

#include "Common/Logging/Log.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/USB/Common.h"
#include "Core/IOS/USB/Emulated/Microphone.h"

namespace IOS::HLE::USB
{
std::vector<u8> ReadCtrlData(const CtrlMessage& message)
{
  const std::unique_ptr<u8[]> buffer = message.MakeBuffer(message.length);
  return std::vector<u8>(buffer.get(), buffer.get() + message.length);
}

u32 WriteCtrlData(const CtrlMessage& message, const u8* data, u32 size)
{
  const u32 written = std::min<u32>(size, message.length);
  message.FillBuffer(data, written);
  return written;
}

u8* ResolveIsoBuffer(const IsoMessage& message)
{
  // A range the guest got wrong is refused without the memory's guest-fault alert.
  return message.GetMemory().FindPointerForRange(message.data_address, message.length);
}

void ServeCapturedSamples(const IsoMessage& message, u8* buffer, Microphone* capture,
                          std::string_view device)
{
  u16 written = 0;
  if (capture != nullptr && buffer != nullptr && capture->HasSamples(message.length / 2))
    written = capture->ReadSamples(buffer, message.length);
  const u16 lost = message.SpreadOverPackets(written);
  if (lost != 0)
    WARN_LOG_FMT(IOS_USB, "{} data truncated, {} byte(s) lost in isochronous message", device,
                 lost);
}
} // namespace IOS::HLE::USB
