#pragma once

// The transfer handling both emulated microphones share: the data stage of a control request,
// and an isochronous IN transfer filled from a capture.

#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

namespace IOS::HLE::USB
{
struct CtrlMessage;
struct IsoMessage;
class Microphone;

// The request's data stage (wLength bytes from the guest's buffer).
std::vector<u8> ReadCtrlData(const CtrlMessage& message);
// Writes the answer into the data stage, never beyond wLength bytes; the bytes written.
u32 WriteCtrlData(const CtrlMessage& message, const u8* data, u32 size);

// The transfer's buffer in guest memory over its whole length; null when it does not lie there.
u8* ResolveIsoBuffer(const IsoMessage& message);
// Fills the buffer with whole blocks of captured samples when the capture (possibly null) holds
// enough for the transfer, and the packet sizes from what was written. Bytes that fit no packet
// are logged with the device's name.
void ServeCapturedSamples(const IsoMessage& message, u8* buffer, Microphone* capture,
                          std::string_view device);
} // namespace IOS::HLE::USB
