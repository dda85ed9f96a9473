#pragma once

// The table of the guest program ios_ipc's cases, in its order, with each request's result
// when the echo device is registered and when it is not (a run of the bare kernel).

#include <cstddef>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/IOS/IPC.h"

namespace IPCGuestCases
{
// Words of the guest's results area.
constexpr u32 kAcks = 1;
constexpr u32 kReplies = 2;
constexpr u32 kStray = 3;
constexpr u32 kRecords = 8;
// The late ioctl; the request after it comes back first.
constexpr u32 kLate = 10;
// The cases that reach the echo device: read, write, seek, the two ioctls, the ioctlv, the
// unknown ioctl and the late one.
constexpr int kDeviceCalls = 8;
// The requests refused as they were read: the two buffers, the vector count, a vector, the
// path and the read buffer.
constexpr std::size_t kRefusedWithReason = 6;

struct Case
{
  const char* what;
  s32 result;
  u32 command;
};

// Even cases sit in MEM1, odd ones in MEM2.
inline u32 BlockAddress(u32 c)
{
  return ((c & 1) ? 0x10000000u : 0x00010000u) + 0x40 * c;
}

inline std::vector<Case> Expected(bool echo)
{
  using namespace IOS::HLE;
  // Without the device every open fails, and every request on its descriptor is refused.
  const auto on_fd = [echo](s32 result) { return echo ? result : s32{IPC_EINVAL}; };
  std::vector<Case> cases = {
      {"open of an unknown path", IPC_ENOENT, IPC_CMD_OPEN},
      {"open", echo ? 0 : IPC_ENOENT, IPC_CMD_OPEN},
      {"close", on_fd(0), IPC_CMD_CLOSE},
      {"reopen", echo ? 0 : IPC_ENOENT, IPC_CMD_OPEN},
      {"read", on_fd(16), IPC_CMD_READ},
      {"write", on_fd(28), IPC_CMD_WRITE},
      {"seek", on_fd(0x41), IPC_CMD_SEEK},
      {"ioctl copy", on_fd(12), IPC_CMD_IOCTL},
      {"ioctlv sum", on_fd(3), IPC_CMD_IOCTLV},
      {"unknown ioctl", IPC_EINVAL, IPC_CMD_IOCTL},
      {"late ioctl", on_fd(0x77), IPC_CMD_IOCTL},
      {"ioctl after the late one", on_fd(4), IPC_CMD_IOCTL},
      {"output buffer outside RAM", IPC_EINVAL, IPC_CMD_IOCTL},
      {"input size wrapping the address space", IPC_EINVAL, IPC_CMD_IOCTL},
      {"33 vectors", IPC_EINVAL, IPC_CMD_IOCTLV},
      {"a vector outside RAM", IPC_EINVAL, IPC_CMD_IOCTLV},
      {"path without a terminator", IPC_EINVAL, IPC_CMD_OPEN},
      {"read past the end of MEM1", IPC_EINVAL, IPC_CMD_READ},
      {"unknown command", IPC_EINVAL, 9},
      {"close again", on_fd(0), IPC_CMD_CLOSE},
      {"request on the closed descriptor", IPC_EINVAL, IPC_CMD_IOCTL},
  };
  for (s32 fd = 0; fd < 24; ++fd)
    cases.push_back({"open filling the table", echo ? fd : IPC_ENOENT, IPC_CMD_OPEN});
  cases.push_back({"open with the table full", echo ? IPC_EMAX : IPC_ENOENT, IPC_CMD_OPEN});
  return cases;
}
} // namespace IPCGuestCases
