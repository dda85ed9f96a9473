#pragma once

// The disc drive's physical model: read speed by radius, rotational wait and seek time.

#include "Common/CommonTypes.h"

namespace DVD
{
// Seconds the drive needs to read length bytes from the raw offset.
double RawReadSeconds(u64 offset, u64 length, bool wii_disc);

// Seconds until the sector at the raw offset passes the head, at the given emulated time.
double RotationalLatencySeconds(u64 offset, double time, bool wii_disc);

// Seconds the head needs to move between the radii of two raw offsets.
double SeekSeconds(u64 offset_from, u64 offset_to);
} // namespace DVD
