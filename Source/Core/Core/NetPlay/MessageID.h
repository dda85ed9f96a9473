#pragma once

#include "Common/CommonTypes.h"

namespace NetPlay
{
// The first byte of every packet but the two of the hello exchange. Where the two directions
// carry different payloads under one id, both use the one name.
enum class MessageID : u8
{
  PlayerJoin = 16,
  PlayerLeave = 17,

  ChatMessage = 48,

  ChunkedDataStart = 64,
  ChunkedDataEnd = 65,
  ChunkedDataPayload = 66,
  ChunkedDataProgress = 67,
  ChunkedDataComplete = 68,
  ChunkedDataAbort = 69,

  PadData = 96,
  PadMapping = 97,
  PadBuffer = 98,
  HostPadData = 99,
  GBAConfig = 100,
  PadBufferRequest = 101,

  WiimoteData = 112,
  WiimoteMapping = 113,
  ControllerCount = 114,
  PlayerPadCount = 115,

  GolfRequest = 144,
  GolfSwitch = 145,
  GolfAcquire = 146,
  GolfRelease = 147,
  GolfPrepare = 148,

  StartGame = 160,
  ChangeGame = 161,
  StopGame = 162,
  DisableGame = 163,
  GameStatus = 164,
  ClientCapabilities = 165,
  HostInputAuthority = 166,
  PowerButton = 167,

  TimeBase = 176,
  DesyncDetected = 177,

  ComputeGameDigest = 192,
  GameDigestProgress = 193,
  GameDigestResult = 194,
  GameDigestAbort = 195,
  GameDigestError = 196,

  Ready = 208,
  NotReady = 209,

  Ping = 224,
  Pong = 225,
  PlayerPingData = 226,

  SyncSaveData = 241,
  SyncCodes = 242,
};

// The byte after `SyncSaveData`.
enum class SyncSaveDataID : u8
{
  Notify = 0,
  Success = 1,
  Failure = 2,
  RawMemcard = 3,
  GCIFolder = 4,
  WiiSaves = 5,
  GBASave = 6,
};

// The byte after `SyncCodes`.
enum class SyncCodesID : u8
{
  Notify = 0,
  GeckoCount = 1,
  ARCount = 2,
  GeckoLines = 3,
  ARLines = 4,
  Success = 5,
  Failure = 6,
};
} // namespace NetPlay
