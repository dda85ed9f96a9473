#pragma once

#include <string>

#include "Common/SymbolDB.h"

namespace Core
{
class System;
}

// The named functions and data of the running guest program.
class PPCSymbolDB : public Common::SymbolDB
{
public:
  // Reads a linker map file; false when it cannot be opened (the database is then untouched).
  bool LoadMap(const std::string& path);

  // Loads "Maps/<debugger ID>.map" of the running program, or clears the database when there
  // is none or it does not load. True when something was loaded or cleared.
  bool LoadRunningProgramMap(Core::System& system);

  // The map file of the running program: "Maps/" + its escaped game ID + ".map".
  static std::string GetMapPath();

  // The symbol starting at the address, else the one whose range holds it, else null.
  Common::Symbol* SymbolContaining(u32 address);
  Common::Symbol* LookupAddress(u32 address) override { return SymbolContaining(address); }
  // The containing symbol's name, or " --- ".
  std::string DescribeAddress(u32 address);

  const std::string& GetMapName() const { return m_map_name; }
};
