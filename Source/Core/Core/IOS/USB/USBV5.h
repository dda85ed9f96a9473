#pragma once

// Transfer messages of the USBv5 interfaces (HID and VEN), read from the ioctlv's command block
// in[0]; the data buffer is vector 1 (vector 2 for isochronous transfers, whose packet sizes are
// in vector 1).

#include "Core/IOS/USB/Common.h"

namespace IOS::HLE::USB
{
struct V5CtrlMessage final : CtrlMessage
{
  V5CtrlMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv);
};

struct V5BulkMessage final : BulkMessage
{
  V5BulkMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv);
};

struct V5IntrMessage final : IntrMessage
{
  V5IntrMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv);
};

// Its packet sizes must add up to its length.
struct V5IsoMessage final : IsoMessage
{
  V5IsoMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv);
};
} // namespace IOS::HLE::USB
