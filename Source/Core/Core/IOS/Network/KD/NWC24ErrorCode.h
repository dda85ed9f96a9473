#pragma once

#include "Common/CommonTypes.h"

namespace IOS::HLE::NWC24
{
// The results of the WiiConnect24 files and mail boxes, as the KD request device reports them to
// the guest.
enum ErrorCode : s32
{
  Success = 0,
  Failure = -1,
  InvalidValue = -3,
  NotFound = -13,
  Broken = -14,
  FileOpen = -16,
  FileClose = -17,
  FileRead = -18,
  FileWrite = -19,
  ServerError = -32,
  NoUserId = -34,
  UserIdGenerated = -35,
  UserIdRegistered = -36,
};
} // namespace IOS::HLE::NWC24
