#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

namespace Core
{
class CPUThreadGuard;
}

namespace Common
{
// One call site: the called (or calling) function and the address of the branch.
struct SCall
{
  u32 function = 0;
  u32 call_address = 0;
};

// One function or data symbol of the guest.
struct Symbol
{
  enum class Type : u32
  {
    Function = 0,
    Data = 1,
  };

  // Bits of flags.
  static constexpr u32 kFlagLeaf = 0x2;
  static constexpr u32 kFlagIndirectBranch = 0x8;
  static constexpr u32 kFlagStraight = 0x20;

  void Rename(std::string_view symbol_name);

  std::string name;
  std::string function_name;
  std::string object_name;
  std::vector<SCall> callers;
  std::vector<SCall> calls;
  u32 address = 0;
  u32 size = 0;
  s32 index = 0;
  Type type = Type::Function;
  // Code checksum of the function's instruction kinds.
  u32 hash = 0;
  u32 flags = 0;
  bool analyzed = false;
};

// A named guest address range; notes may nest, layer counts the notes around one.
struct Note
{
  std::string name;
  u32 address = 0;
  u32 size = 0;
  u32 layer = 0;
};

// The part of a name before its parameter list, cut again before its first blank.
std::string StripFunctionName(std::string_view name);

// Named guest functions keyed by address, with name and checksum indexes. The PowerPC symbol
// database derives from it; every container access holds the recursive mutex.
class SymbolDB
{
public:
  using XFuncMap = std::map<u32, Symbol>;
  using XFuncPtrMap = std::map<u32, std::vector<Symbol*>>;
  using XNameMap = std::map<std::string, std::vector<Symbol*>>;
  using XNoteMap = std::map<u32, Note>;

  SymbolDB() = default;
  virtual ~SymbolDB() = default;
  SymbolDB(const SymbolDB&) = delete;
  SymbolDB& operator=(const SymbolDB&) = delete;

  virtual Symbol* LookupAddress(u32 address);
  virtual Symbol* AnalyseFunctionAt(const Core::CPUThreadGuard& guard, u32 address);

  bool Clear();
  bool HasNoSymbols() const;
  std::vector<Symbol*> FindByFunctionName(std::string_view function_name);
  // The symbols whose full name is exactly name, in address order.
  std::vector<Symbol*> FindSymbolsByName(std::string_view name);

  // Adds (or replaces) the symbol at address; Index makes the additions searchable by name.
  void AddKnownSymbol(u32 address, u32 size, std::string_view name, std::string_view object_name,
                      Symbol::Type type = Symbol::Type::Function);
  void Index();

  // Sets each symbol's index to its position in address order.
  void NumberInAddressOrder();
  // The same, for callers that already hold the mutex.
  void NumberInAddressOrderLocked();

protected:
  XFuncMap m_functions;
  XNameMap m_name_index;
  XFuncPtrMap m_checksum_index;
  XNoteMap m_notes;
  std::string m_map_name;
  mutable std::recursive_mutex m_mutex;
};
} // namespace Common
