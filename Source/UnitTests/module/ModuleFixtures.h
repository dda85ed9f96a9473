#pragma once

// Module libraries for the loader tests, compiled from fixture_module.cc with g++ when first
// asked for, one per kind of fault, and removed when the test program ends.

#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "Common/PeerProcess.h"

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

// The library's path for a fault; empty when g++ failed.
inline const std::string& Library(Fault fault)
{
  static const std::map<Fault, std::string> libraries = [] {
    static TestPeer::ScratchDir dir;
    const std::string source = VELMORA_TEST_SOURCE_DIR "/module/fixture_module.cc";
    const std::string root = VELMORA_TEST_SOURCE_DIR "/../..";
    std::string script;
    std::map<Fault, std::string> paths;
    for (int f = 0; f < static_cast<int>(Fault::Count); ++f)
    {
      const std::string path = dir.File(fmt::format("gDKVN35_recomp_{}.so", f));
      paths[static_cast<Fault>(f)] = path;
      script += fmt::format("g++ -std=c++20 -O0 -shared -fPIC -I'{}' -DFAULT={} -o '{}' '{}' & ",
                            root, f, path, source);
    }
    script += "wait";
    TestPeer::Run(script);
    for (auto& [fault, path] : paths)
    {
      if (!std::ifstream(path).good())
        path.clear();
    }
    return paths;
  }();
  return libraries.at(fault);
}

// Whether the file is mapped into this process.
inline bool IsMapped(const std::string& path)
{
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
  {
    if (line.find(path) != std::string::npos)
      return true;
  }
  return false;
}
} // namespace ModuleFixtures
