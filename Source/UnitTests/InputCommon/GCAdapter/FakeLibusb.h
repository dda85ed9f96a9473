#pragma once

// A stand-in for libusb, linked in its place: one controller adapter that can be plugged in and
// pulled out, whose interrupt IN endpoint keeps answering with the report set last and whose OUT
// transfers are recorded. As in libusb, a transfer completes only through event handling, so it
// waits while the event thread is inside a hot-plug callback.

#include <chrono>
#include <vector>

#include "Common/CommonTypes.h"

namespace FakeLibusb
{
// A fresh world: no adapter, hot-plug available, nothing recorded.
void Reset();
void SetHotplugCapability(bool available);
// The libusb error the adapter's interface claim gives (0: success).
void SetClaimError(int error);
// Present from now on; with hot-plug, an arrival is reported on the event thread.
void Plug();
// Gone from now on: transfers fail with "no device" and, with hot-plug, a departure is reported
// on the event thread.
void Unplug();
// What every IN transfer returns from now on (its length is the transferred count).
void SetReport(std::vector<u8> report);
// The OUT transfers so far, in order.
std::vector<std::vector<u8>> Writes();
int DeviceListCalls();
// IN transfers begun so far.
int Reads();
// How long each OUT transfer takes from now on, and how many are under way.
void SetWriteDelay(std::chrono::milliseconds delay);
int WritesInFlight();
} // namespace FakeLibusb
