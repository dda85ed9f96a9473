#pragma once

// Transfer messages of the OH0 per-device nodes, read from the ioctlv's vectors: the request
// fields from the in vectors (control fields little-endian), the data in io[0] (io[1] for
// isochronous transfers, whose packet sizes are in io[0]).

#include "Core/IOS/USB/Common.h"

namespace IOS::HLE::USB
{
struct V0CtrlMessage final : CtrlMessage
{
  V0CtrlMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv);
};

struct V0BulkMessage final : BulkMessage
{
  // The long form (OH0 ioctlv 10) carries a 32-bit length.
  V0BulkMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv, bool long_length = false);
};

struct V0IntrMessage final : IntrMessage
{
  V0IntrMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv);
};

struct V0IsoMessage final : IsoMessage
{
  V0IsoMessage(EmulationKernel& ios, const IOCtlVRequest& ioctlv);
};
} // namespace IOS::HLE::USB
