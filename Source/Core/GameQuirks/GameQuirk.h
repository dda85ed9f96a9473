#pragma once

#include "Common/CommonTypes.h"

// Unusual things a game does that the usage reports count: the disc drive, the Wii drivers,
// the audio DSP code and the video command processors notice them.
enum class GameQuirk : u32
{
  UsesDVDLowStopLaser = 0,
  UsesDVDLowOffset,
  UsesDVDLowReadDiskBca,
  UsesDVDLowRequestDiscStatus,
  UsesDVDLowRequestRetryNumber,
  UsesDVDLowSerMeasControl,
  UsesDifferentPartitionCommand,
  UsesDIInterruptCommand,
  MismatchedGPUTexgensBetweenXFAndBP,
  MismatchedGPUColorsBetweenXFAndBP,
  UsesUncommonWDMode,
  UsesWDUnimplementedIoctl,
  UsesUnknownBPCommand,
  UsesUnknownCPCommand,
  UsesUnknownXFCommand,
  UsesMaybeInvalidCPCommand,
  UsesCPPerfCommand,
  UsesUnimplementedAXCommand,
  UsesAXInitialTimeDelay,
  UsesAXWiimoteLowpass,
  UsesAXWiimoteBiquad,
  SetsXFClipDisableBit0,
  SetsXFClipDisableBit1,
  SetsXFClipDisableBit2,
  MismatchedGPUColorsBetweenCPAndXF,
  MismatchedGPUNormalsBetweenCPAndXF,
  MismatchedGPUTexCoordsBetweenCPAndXF,
  MismatchedGPUMatrixIndicesBetweenCPAndXF,
  ReadsBoundingBox,
  InvalidPositionComponentFormat,
  InvalidNormalComponentFormat,
  InvalidTextureCoordinateComponentFormat,
  InvalidColorComponentFormat,
  Count,
};

// Where quirk reports go. The console installs its usage-report collector; code below the
// console (the video library) reports through ReportGameQuirk without knowing the collector.
class GameQuirkSink
{
public:
  virtual void ReportGameQuirk(GameQuirk quirk) = 0;

protected:
  ~GameQuirkSink() = default;
};

// Null drops reports. Returns the sink installed before, so that a caller can put it back.
GameQuirkSink* SetGameQuirkSink(GameQuirkSink* sink);
// Any emulation thread.
void ReportGameQuirk(GameQuirk quirk);
