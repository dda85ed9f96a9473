#pragma once

// Module libraries for the loader tests, compiled from fixture_module.cc with g++ when first
// asked for, one per kind of fault.

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "TestSupport/PeerProcess.h"

namespace ModuleFixtures
{
enum class Fault
{
  Good = 0,
  NullRecord,
  NoExport,
  Abi,
  CpuAbi,
  StateSize,
  NoExecute,
  NoCodeRanges,
  GameIdFull,
  CodeOverlap,
  SmcBad,
  NoHashes,
  TilingGap,
  RelBad,
  Entry,
  OtherGame,
  RelEndOutside,
  Count,
};

// The library's path for a fault; empty when g++ failed. The libraries are kept in the build
// folder under a hash of their sources, so that the test programs build each only once; a
// library is compiled under a private name and renamed into place.
const std::string& Library(Fault fault);

// Whether the file is mapped into this process.
bool IsMapped(const std::string& path);
} // namespace ModuleFixtures
