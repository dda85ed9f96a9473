#pragma once

// The console's wireless MAC address, which the network devices show to guest software.

#include "Common/Network/Network.h"

namespace IOS::Net
{
// The address of the "WirelessMac" setting. A missing or malformed one is replaced by a
// generated address, saved so that later calls and runs give the same; a run that must replay
// exactly gets a fixed address and leaves the setting alone.
Common::MACAddress GetMACAddress();
} // namespace IOS::Net
