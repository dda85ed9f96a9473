/*
 * Builds HIDv4 transfer messages from one fixed-layout input buffer. A constructor reads the
 * buffer once to give its base class the data address and again for the request fields, after
 * Holds has tested the size. The string descriptor message fills in most of its request itself and
 * cleans the returned text before completion.
 */
#include "Core/IOS/USB/USBV4.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "Common/Swap.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/System.h"

namespace IOS::HLE::USB
{
namespace
{
using Input = std::array<u8, kV4InputSize>;

// The input buffer, read in one piece; all zeros when it is too short (the message is then
// refused).
Input ReadInput(EmulationKernel& ios, const IOCtlRequest& ioctl)
{
  // The base class needs the data address before a constructor body can test the size, so a short
  // buffer must still give a defined result: address 0.
  Input input{};
  if (ioctl.buffer_in_size >= kV4InputSize)
    ios.GetSystem().GetMemory().CopyFromEmu(input.data(), ioctl.buffer_in, input.size());
  return input;
}

u16 U16At(const Input& input, std::size_t at)
{
  // Big-endian: the bytes 01 02 give 0x0102.
  return static_cast<u16>(input[at] << 8 | input[at + 1]);
}

u32 U32At(const Input& input, std::size_t at)
{
  // Copied out because a byte array need not be aligned for a u32; the swap then turns the guest's
  // big-endian word into a host value.
  u32 value;
  std::memcpy(&value, &input[at], sizeof(value));
  return Common::swap32(value);
}

IOCtlVRequest::IOVector InputBuffer(const IOCtlRequest& ioctl)
{
  // Holds tests vectors, so the plain ioctl buffer is presented as one.
  return {ioctl.buffer_in, ioctl.buffer_in_size};
}
} // namespace

V4CtrlMessage::V4CtrlMessage(EmulationKernel& ios, const IOCtlRequest& ioctl)
    : CtrlMessage(ios, ioctl, U32At(ReadInput(ios, ioctl), 28))
{
  const IOCtlVRequest::IOVector in = InputBuffer(ioctl);
  if (!Holds(&in, kV4InputSize, "the input buffer"))
    return;
  const Input input = ReadInput(ios, ioctl);
  request_type = input[20];
  request = input[21];
  value = U16At(input, 22);
  index = U16At(input, 24);
  length = U16At(input, 26);
  CheckData(length);
}

V4StringDescriptorMessage::V4StringDescriptorMessage(EmulationKernel& ios,
                                                     const IOCtlRequest& ioctl)
    : CtrlMessage(ios, ioctl, U32At(ReadInput(ios, ioctl), 28))
{
  const IOCtlVRequest::IOVector in = InputBuffer(ioctl);
  if (!Holds(&in, kV4InputSize, "the input buffer"))
    return;
  const Input input = ReadInput(ios, ioctl);
  request_type = 0x80;
  request = 6;
  // A standard GET_DESCRIPTOR request has the descriptor type, 3 for strings, in the high byte and
  // the index in the low one: index 2 gives 0x0302.
  value = static_cast<u16>(0x0300 | input[20]);
  index = 0x0409;
  length = 0xFF;
  CheckData(length);
}

void V4StringDescriptorMessage::OnTransferComplete(s32 return_value) const
{
  Memory::MemoryManager& memory = GetMemory();
  // The text the device wrote, cut at its terminator and never longer than the buffer.
  std::string text = memory.GetString(data_address, length);
  // Bytes from 0x80 up are caught whether char is signed (negative, so below 0x20) or not (above
  // 0x7E). Replacing one byte by one keeps the length, so the terminator in guest memory stays in
  // place.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c < 0x20 || c > 0x7E; }, '?');
  memory.CopyToEmu(data_address, text.data(), text.size());
  CtrlMessage::OnTransferComplete(return_value);
}

V4IntrMessage::V4IntrMessage(EmulationKernel& ios, const IOCtlRequest& ioctl)
    : IntrMessage(ios, ioctl, U32At(ReadInput(ios, ioctl), 28))
{
  const IOCtlVRequest::IOVector in = InputBuffer(ioctl);
  if (!Holds(&in, kV4InputSize, "the input buffer"))
    return;
  const Input input = ReadInput(ios, ioctl);
  // The endpoint fills a whole word, of which the low byte counts: 00 00 00 81 gives 0x81.
  endpoint = static_cast<u8>(U32At(input, 20));
  length = U32At(input, 24);
  CheckData(length);
}
} // namespace IOS::HLE::USB
