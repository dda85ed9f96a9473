#pragma once

// Transfer messages of the HIDv4 interface, read from the ioctl's 32-byte input buffer: the
// device's IOS id at bytes 16-19, the request fields from byte 20 on, the data address at bytes
// 28-31.

#include "Core/IOS/USB/Common.h"

namespace IOS::HLE::USB
{
// The bytes of the input buffer a V4 message reads.
constexpr u32 kV4InputSize = 32;

struct V4CtrlMessage final : CtrlMessage
{
  V4CtrlMessage(EmulationKernel& ios, const IOCtlRequest& ioctl);
};

// A control request for the string descriptor whose index the guest gives, in US English. The
// text the device returns reaches the guest with every byte that is not printable ASCII
// replaced by '?'.
struct V4StringDescriptorMessage final : CtrlMessage
{
  V4StringDescriptorMessage(EmulationKernel& ios, const IOCtlRequest& ioctl);
  void OnTransferComplete(s32 return_value) const override;
};

struct V4IntrMessage final : IntrMessage
{
  V4IntrMessage(EmulationKernel& ios, const IOCtlRequest& ioctl);
};
} // namespace IOS::HLE::USB
