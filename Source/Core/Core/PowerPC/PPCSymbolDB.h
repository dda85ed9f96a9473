#pragma once

#include <string>

#include "Common/Debug/SymbolDB.h"

namespace Core
{
class CPUThreadGuard;
class System;
} // namespace Core

// The named functions and data of the running guest program.
class PPCSymbolDB : public Common::SymbolDB
{
public:
  // Reads a linker map file; false when it cannot be opened (the database is then untouched).
  // Entries outside guest RAM (as the MMU sees it now) are ignored; with bad set, code entries
  // are taken only between two blr instructions and data entries not at all.
  bool LoadMap(const Core::CPUThreadGuard& guard, const std::string& path, bool bad = false);

  // Names the function or data at start, analysing a new function's code.
  void AddNamedSymbol(const Core::CPUThreadGuard& guard, u32 start, u32 size,
                      const std::string& name, const std::string& object_name,
                      Common::Symbol::Type type);
  // A new function found by analysing the code at start; null when one starts there already or
  // the code does not analyse.
  Common::Symbol* AnalyseAndAddFunction(const Core::CPUThreadGuard& guard, u32 start);
  Common::Symbol* AnalyseFunctionAt(const Core::CPUThreadGuard& guard, u32 address) override
  {
    return AnalyseAndAddFunction(guard, address);
  }

  static void PutNote(XNoteMap& notes, u32 address, u32 size, const std::string& name);
  static void ComputeNoteLayers(XNoteMap& notes);
  static void RebuildCallers(XFuncMap& functions);
  XNoteMap GetNotes() const;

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

private:
  static void AddNamedSymbolTo(const Core::CPUThreadGuard& guard, XFuncMap& functions,
                               XFuncPtrMap& checksums, u32 start, u32 size, const std::string& name,
                               const std::string& object_name, Common::Symbol::Type type);
};
