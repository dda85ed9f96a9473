#pragma once

// The words of the IPC protocol between the PowerPC and the IOS kernel: the request commands,
// the kernel's result codes and a device operation's reply.

#include "Common/CommonTypes.h"

namespace IOS::HLE
{
// The command word at +0 of a request block; a reply puts 8 there and the command at +8.
enum IPCCommandType : u32
{
  IPC_CMD_OPEN = 1,
  IPC_CMD_CLOSE = 2,
  IPC_CMD_READ = 3,
  IPC_CMD_WRITE = 4,
  IPC_CMD_SEEK = 5,
  IPC_CMD_IOCTL = 6,
  IPC_CMD_IOCTLV = 7,
  IPC_REPLY = 8,
};

// Result codes of the kernel itself; devices add their own negative codes.
enum IPCReturnValue : s32
{
  IPC_SUCCESS = 0,
  // An unsupported operation, a malformed request, a buffer outside guest memory or a file
  // descriptor that is not open.
  IPC_EINVAL = -4,
  // No device at the opened path.
  IPC_ENOENT = -6,
  // Every file descriptor is in use.
  IPC_EMAX = -22,
};

// The time a device's answer takes to reach the guest, in CPU ticks, unless it says otherwise.
constexpr u64 kDefaultReplyDelay = 48000;

// What a device operation answers. Handlers return it inside an optional: an empty optional
// means the device keeps the request and answers it later through the kernel.
struct IPCReply
{
  IPCReply(s32 result, u64 delay = kDefaultReplyDelay) : return_value(result), reply_delay(delay) {}

  s32 return_value;
  u64 reply_delay;
};
} // namespace IOS::HLE
