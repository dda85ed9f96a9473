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

  const std::string& GetMapName() const { return m_map_name; }
};
