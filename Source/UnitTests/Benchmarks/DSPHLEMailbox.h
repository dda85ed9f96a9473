#pragma once

#include "Common/CommonTypes.h"
#include "Core/HW/DSPHLE/DSPHLE.h"

// Mail between a benchmark, standing for the guest, and the high-level DSP, through the
// mailbox registers as the guest reaches them.
namespace DSPHLEMailbox
{
// One 32-bit mail to the DSP, high half first.
inline void Send(DSP::HLE::DSPHLE& hle, u32 value)
{
  hle.WriteMailboxHigh(true, static_cast<u16>(value >> 16));
  hle.WriteMailboxLow(true, static_cast<u16>(value));
}

// Reads every mail the DSP has waiting.
inline void TakeAll(DSP::HLE::DSPHLE& hle)
{
  while ((hle.ReadMailboxHigh(false) & 0x8000) != 0)
    hle.ReadMailboxLow(false);
}
} // namespace DSPHLEMailbox
