#include "Common/Debug/SymbolDB.h"

namespace Common
{
std::string StripFunctionName(std::string_view name)
{
  name = name.substr(0, name.find('('));
  return std::string(name.substr(0, name.find(' ')));
}

void Symbol::Rename(std::string_view symbol_name)
{
  name = symbol_name;
  function_name = StripFunctionName(symbol_name);
}

Symbol* SymbolDB::LookupAddress(u32)
{
  return nullptr;
}

Symbol* SymbolDB::AnalyseFunctionAt(const Core::CPUThreadGuard&, u32)
{
  return nullptr;
}

bool SymbolDB::Clear()
{
  std::lock_guard lock(m_mutex);
  m_map_name.clear();
  if (m_functions.empty() && m_name_index.empty() && m_notes.empty())
    return false;
  m_notes.clear();
  m_functions.clear();
  m_name_index.clear();
  m_checksum_index.clear();
  return true;
}

bool SymbolDB::HasNoSymbols() const
{
  std::lock_guard lock(m_mutex);
  return m_functions.empty() && m_name_index.empty();
}

std::vector<Symbol*> SymbolDB::FindByFunctionName(std::string_view function_name)
{
  std::lock_guard lock(m_mutex);
  std::vector<Symbol*> found;
  for (auto& [address, symbol] : m_functions)
  {
    if (symbol.function_name == function_name)
      found.push_back(&symbol);
  }
  return found;
}

std::vector<Symbol*> SymbolDB::FindSymbolsByName(std::string_view name)
{
  std::lock_guard lock(m_mutex);
  std::vector<Symbol*> found;
  for (auto& [address, symbol] : m_functions)
  {
    if (symbol.name == name)
      found.push_back(&symbol);
  }
  return found;
}

void SymbolDB::AddKnownSymbol(u32 address, u32 size, std::string_view name,
                              std::string_view object_name, Symbol::Type type)
{
  std::lock_guard lock(m_mutex);
  Symbol& symbol = m_functions[address];
  symbol.Rename(name);
  symbol.object_name = object_name;
  symbol.address = address;
  symbol.size = size;
  symbol.type = type;
}

void SymbolDB::Index()
{
  std::lock_guard lock(m_mutex);
  m_name_index.clear();
  for (auto& [address, symbol] : m_functions)
    m_name_index[symbol.function_name].push_back(&symbol);
  NumberInAddressOrderLocked();
}

void SymbolDB::NumberInAddressOrder()
{
  std::lock_guard lock(m_mutex);
  NumberInAddressOrderLocked();
}

void SymbolDB::NumberInAddressOrderLocked()
{
  s32 index = 0;
  for (auto& [address, symbol] : m_functions)
    symbol.index = index++;
}
} // namespace Common
