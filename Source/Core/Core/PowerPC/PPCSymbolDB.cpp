/*
 * Builds and queries a database of named guest functions, data and notes, keyed by start address.
 * A linker map is parsed into local containers, its entries are checked against guest memory and
 * new functions analysed, and the result is swapped in under m_mutex at the end; single symbols
 * can also be added by name or by analysis. The checksum and name indexes hold pointers to symbols
 * inside the function map, so they must be replaced together with it. Loading a map therefore also
 * ends the life of symbol pointers handed out earlier.
 */
#include "Core/PowerPC/PPCSymbolDB.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <utility>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/NandPaths.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "Core/CPUThreadGuard.h"
#include "Core/ConfigManager.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PPCAnalyst.h"
#include "Core/System.h"

namespace
{
constexpr u32 kBlr = 0x4E800020;

// Fetches the instruction without raising anything; none when it does not translate to memory
// that the host can read.
std::optional<u32> TryReadCode(const Core::CPUThreadGuard& guard, u32 address)
{
  PowerPC::MMU& mmu = guard.GetSystem().GetMMU();
  const PowerPC::TranslateAddressResult translated = mmu.TranslateInstructionAddress(address);
  if (!translated.valid)
    return std::nullopt;
  if (!mmu.IsRAMPhysicalAddress(translated.address))
    return std::nullopt;
  const PowerPC::TryReadInstResult read = mmu.TryReadInstruction(address);
  if (!read.valid)
    return std::nullopt;
  return read.hex;
}

// The hash must be set before the call, and the symbol must be the element inside the function
// map, since its address is stored. Adding it again under the same hash changes nothing.
void AddToChecksums(Common::SymbolDB::XFuncPtrMap& checksums, Common::Symbol& symbol)
{
  std::vector<Common::Symbol*>& list = checksums[symbol.hash];
  if (std::find(list.begin(), list.end(), &symbol) == list.end())
    list.push_back(&symbol);
}

bool IsHex(std::string_view word)
{
  // Without this test the loop would accept an empty word as a number.
  if (word.empty())
    return false;
  for (char c : word)
  {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

bool IsHex8(std::string_view word)
{
  return word.size() == 8 && IsHex(word);
}

std::vector<std::string> Words(const std::string& line)
{
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size())
  {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    const size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    if (i > start)
      words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// "foo (entry of Bar)" becomes "Bar::foo".
std::string RewriteEntryOf(std::string text)
{
  static constexpr std::string_view marker = " (entry of ";
  const size_t at = text.find(marker);
  if (at == std::string::npos)
    return text;
  // In "foo (entry of Bar) main.o" the word is "Bar)". Marker and word are cut out, leaving "foo
  // main.o", and the result is "Bar::foo main.o". A word without ")" or starting with "." leaves
  // the text as it was.
  const size_t word_start = at + marker.size();
  size_t word_end = word_start;
  while (word_end < text.size() && !std::isspace(static_cast<unsigned char>(text[word_end])))
    ++word_end;
  const std::string word = text.substr(word_start, word_end - word_start);
  const size_t close = word.find(')');
  if (close == std::string::npos || word.starts_with('.'))
    return text;
  text.erase(at, word_end - at);
  return word.substr(0, close) + "::" + text;
}
} // namespace

bool PPCSymbolDB::LoadMap(const Core::CPUThreadGuard& guard, const std::string& path, bool bad)
{
  std::ifstream file(path);
  if (!file)
    return false;

  // Everything is collected here first, so m_mutex is not held while the file is read and code is
  // analysed, and readers see the former symbols until the swap.
  XFuncMap functions;
  XNoteMap notes;
  XFuncPtrMap checksums;
  std::string section;
  int columns = 0;
  u32 loaded = 0;
  u32 ignored = 0;

  std::string line;
  while (std::getline(file, line))
  {
    // No more than this fits the 512-byte buffers below together with the terminating zero.
    if (line.size() > 511)
      line.resize(511);
    if (line.size() <= 3)
      continue;
    const std::vector<std::string> words = Words(line);
    if (words.empty())
      continue;
    const std::string& first = words[0];

    if (first == "UNUSED")
      continue;
    if (std::string(Common::StripWhitespace(line)).ends_with(" section layout"))
    {
      section = first;
      continue;
    }
    if (first == ".text" || first == ".init")
    {
      section = first;
      continue;
    }
    if (first == "Starting" || first == "address" || first == "-----------------------")
      continue;
    // Before the first section heading nothing tells code from data, so such lines are dropped.
    if (first.ends_with(']') || section.empty())
      continue;

    // The layout is decided once, by the first entry starting with eight hex digits, and then
    // holds for the whole file. "80003100 main" gives 2 columns; "00000000 000050 80003100 4 main"
    // gives 3, because "4" is not eight digits long; a fourth number of eight digits gives 4.
    if (columns == 0)
    {
      if (!IsHex8(first))
        continue;
      if (words.size() < 3 || !IsHex(words[1]) || !IsHex(words[2]))
        columns = 2;
      else
        columns = words.size() >= 4 && IsHex8(words[3]) ? 4 : 3;
    }

    u32 address = 0, size = 0, vaddress = 0, offset = 0;
    char text_buffer[512] = {};
    bool parsed;
    if (columns == 2)
      parsed = std::sscanf(line.c_str(), "%08x %511[^\r\n]", &address, text_buffer) == 2;
    else if (columns == 3)
      parsed = std::sscanf(line.c_str(), "%08x %08x %08x %511[^\r\n]", &address, &size, &vaddress,
                           text_buffer) == 4;
    else
      parsed = std::sscanf(line.c_str(), "%08x %08x %08x %08x %511[^\r\n]", &address, &size,
                           &vaddress, &offset, text_buffer) == 5;
    if (!parsed)
      continue;
    // The single address serves as the virtual one, and size stays 0, meaning unknown.
    if (columns == 2)
      vaddress = address;

    std::string text = text_buffer;
    // A leading number is taken as the alignment and removed: "4 main" becomes "main". When
    // nothing follows the number, the text is kept whole.
    if (columns != 2 && !text.empty() &&
        (text[0] == ' ' || std::isdigit(static_cast<unsigned char>(text[0]))))
    {
      const std::string stripped(Common::StripWhitespace(text));
      int alignment = 0;
      char rest[512] = {};
      if (std::sscanf(stripped.c_str(), "%i %511[^\r\n]", &alignment, rest) == 2)
        text = rest;
      text = RewriteEntryOf(std::move(text));
    }
    if (text.empty())
      continue;

    // The name ends at the first tab and the object name follows it; without a tab the object name
    // is empty.
    const std::vector<std::string> fields = Common::SplitString(text, '\t');
    const std::string name(Common::StripWhitespace(fields.empty() ? text : fields[0]));
    const std::string object_name(fields.size() > 1 ? Common::StripWhitespace(fields[1]) : "");

    const bool code = section == ".text" || section == ".init";
    // A symbol lies within one memory region: a size past the end of the address space or
    // larger than the larger RAM cannot describe anything (and would have the analyser walk
    // gigabytes).
    const Memory::MemoryManager& memory = guard.GetSystem().GetMemory();
    const u64 largest_region = std::max(memory.GetRamSizeReal(), memory.GetExRamSizeReal());
    // The sum is taken in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass.
    if (size > largest_region || u64{vaddress} + size > u64{1} << 32)
    {
      ++ignored;
      continue;
    }
    bool accepted;
    if (code)
    {
      // The address of the last instruction: 0x8000314C for a function at 0x80003100 of size 0x50.
      // With size 0 it is the word before the function.
      const u32 last = vaddress + size - 4;
      accepted = !bad && PowerPC::MMU::HostIsInstructionRAMAddress(guard, vaddress) &&
                 PowerPC::MMU::HostIsInstructionRAMAddress(guard, last);
      if (!accepted)
      {
        // Code outside RAM counts when it sits between the ends of two functions.
        accepted = TryReadCode(guard, vaddress - 4) == kBlr && TryReadCode(guard, last) == kBlr;
      }
    }
    else
    {
      accepted = !bad && PowerPC::MMU::HostIsRAMAddress(guard, vaddress) &&
                 PowerPC::MMU::HostIsRAMAddress(guard, vaddress + size - 1);
    }
    if (!accepted)
    {
      ++ignored;
      continue;
    }
    ++loaded;
    // A note keeps its full text and has its own map, so it can share an address with a function
    // or lie inside one.
    if (section == ".note")
    {
      PutNote(notes, vaddress, size, text);
      continue;
    }
    AddNamedSymbolTo(guard, functions, checksums, vaddress, size, name, object_name,
                     code ? Common::Symbol::Type::Function : Common::Symbol::Type::Data);
  }

  // Numbers follow address order, whatever the order of the lines in the file.
  s32 index = 0;
  for (auto& [address, symbol] : functions)
    symbol.index = index++;
  // Both steps need the complete maps: a note's layer depends on the notes around it, and a call
  // may go to a function listed later.
  ComputeNoteLayers(notes);
  RebuildCallers(functions);

  std::lock_guard lock(m_mutex);
  // Swapping maps leaves their elements in place, so the pointers in checksums now refer to
  // symbols of m_functions. The former contents end up in the locals, which are destroyed after
  // the lock is released.
  m_functions.swap(functions);
  m_notes.swap(notes);
  m_checksum_index.swap(checksums);
  // The old index points at symbols just swapped out, so it is rebuilt and not extended.
  m_name_index.clear();
  for (auto& [address, symbol] : m_functions)
    m_name_index[symbol.function_name].push_back(&symbol);
  m_map_name = path;
  NOTICE_LOG_FMT(SYMBOLS, "{} symbols loaded, {} symbols ignored.", loaded, ignored);
  return true;
}

void PPCSymbolDB::AddNamedSymbolTo(const Core::CPUThreadGuard& guard, XFuncMap& functions,
                                   XFuncPtrMap& checksums, u32 start, u32 size,
                                   const std::string& name, const std::string& object_name,
                                   Common::Symbol::Type type)
{
  const auto existing = functions.find(start);
  if (existing != functions.end())
  {
    // The start is already taken: the new name, type and size win. The code is hashed over the new
    // size but not analysed again, so the calls found earlier stay.
    Common::Symbol& symbol = existing->second;
    symbol.Rename(name);
    symbol.object_name = object_name;
    // A symbol shorter than a word hashes no words (start + size - 4 would wrap to the end of
    // the address space for a start below 4).
    symbol.hash =
        size >= 4 ? PPCAnalyst::PPCAnalyzer::FunctionSignatureHash(guard, start, start + size - 4)
                  : 0;
    symbol.type = type;
    symbol.size = size;
    return;
  }

  Common::Symbol& symbol = functions[start];
  symbol.Rename(name);
  symbol.object_name = object_name;
  symbol.address = start;
  symbol.type = type;
  // Data is neither scanned nor hashed here, and so stays out of the checksum lists.
  if (type == Common::Symbol::Type::Data)
  {
    symbol.size = size;
    return;
  }
  // A nonzero size from the caller wins over the analysed one: 0x50 against a computed 0x4C stays
  // 0x50. Size 0 means unknown, and a successful analysis then supplies the size.
  if (!PPCAnalyst::PPCAnalyzer::ScanFunction(guard, start, symbol, size))
  {
    // Code that does not analyse keeps the size the caller knows.
    symbol.size = size;
  }
  else if (size != 0 && symbol.size != size)
  {
    WARN_LOG_FMT(SYMBOLS, "Analysed symbol ({}) size mismatch, {} expected but {} computed", name,
                 size, symbol.size);
    symbol.size = size;
  }
  AddToChecksums(checksums, symbol);
}

void PPCSymbolDB::AddNamedSymbol(const Core::CPUThreadGuard& guard, u32 start, u32 size,
                                 const std::string& name, const std::string& object_name,
                                 Common::Symbol::Type type)
{
  std::lock_guard lock(m_mutex);
  // This must be asked before the call, because afterwards the start is in the map either way.
  const bool is_new = !m_functions.contains(start);
  AddNamedSymbolTo(guard, m_functions, m_checksum_index, start, size, name, object_name, type);
  Common::Symbol& symbol = m_functions.at(start);
  if (is_new)
    m_name_index[symbol.function_name].push_back(&symbol);
}

Common::Symbol* PPCSymbolDB::AnalyseAndAddFunction(const Core::CPUThreadGuard& guard, u32 start)
{
  std::lock_guard lock(m_mutex);
  if (m_functions.contains(start))
    return nullptr;
  // Analysed in a local, so that a failed scan leaves no half-filled entry in the map. The indexes
  // then take the address of the moved element, not of this local.
  Common::Symbol symbol;
  if (!PPCAnalyst::PPCAnalyzer::ScanFunction(guard, start, symbol))
    return nullptr;
  symbol.type = Common::Symbol::Type::Function;
  Common::Symbol& added = m_functions.emplace(start, std::move(symbol)).first->second;
  AddToChecksums(m_checksum_index, added);
  m_name_index[added.function_name].push_back(&added);
  return &added;
}

void PPCSymbolDB::PutNote(XNoteMap& notes, u32 address, u32 size, const std::string& name)
{
  // A second note at the same address replaces the name and size of the first.
  const auto [it, inserted] = notes.try_emplace(address, Common::Note{name, address, size, 0});
  if (!inserted)
  {
    it->second.name = name;
    it->second.size = size;
  }
}

void PPCSymbolDB::ComputeNoteLayers(XNoteMap& notes)
{
  // Clearing first lets the layers be computed again without adding to old values.
  for (auto& [address, note] : notes)
    note.layer = 0;
  for (auto outer = notes.begin(); outer != notes.end(); ++outer)
  {
    // A note's layer counts the notes with a lower start whose range covers its own start. Notes
    // at 0x100 (size 0x40), 0x110 (size 0x10) and 0x118 (size 4) get layers 0, 1 and 2. Address
    // order lets the inner loop stop at the first note past the end, and 64 bits keep that end
    // from wrapping.
    const u64 end = u64{outer->second.address} + outer->second.size;
    for (auto inner = std::next(outer); inner != notes.end() && inner->first < end; ++inner)
      ++inner->second.layer;
  }
}

void PPCSymbolDB::RebuildCallers(XFuncMap& functions)
{
  // All lists are emptied before any is filled, since a function's callers can come before or
  // after it. Calls to an address where no symbol starts are left out.
  for (auto& [address, symbol] : functions)
    symbol.callers.clear();
  for (auto& [address, symbol] : functions)
  {
    for (const Common::SCall& call : symbol.calls)
    {
      const auto callee = functions.find(call.function);
      if (callee != functions.end())
        callee->second.callers.push_back({symbol.address, call.call_address});
    }
  }
}

Common::SymbolDB::XNoteMap PPCSymbolDB::GetNotes() const
{
  std::lock_guard lock(m_mutex);
  // Returns a copy, so the caller can walk it without holding the lock.
  return m_notes;
}

std::string PPCSymbolDB::GetMapPath()
{
  // The game ID comes from the disc header: escape it like the game INI names so that it
  // cannot leave the Maps folder.
  return File::GetUserPath(File::D_MAPS_IDX) +
         Common::EscapeFileName(SConfig::GetInstance().m_debugger_game_id) + ".map";
}

Common::Symbol* PPCSymbolDB::SymbolContaining(u32 address)
{
  std::lock_guard lock(m_mutex);
  // Finds the first symbol beyond the address and steps back to the last one starting at or before
  // it; no earlier symbol is tried. With 0x80003100 of size 0x50 as that symbol, 0x8000314C is
  // found and 0x80003150 is not. A symbol of size 0 matches its own start alone.
  auto it = m_functions.upper_bound(address);
  if (it == m_functions.begin())
    return nullptr;
  --it;
  Common::Symbol& symbol = it->second;
  if (symbol.address == address || u64{address} < u64{symbol.address} + symbol.size)
    return &symbol;
  return nullptr;
}

std::string PPCSymbolDB::DescribeAddress(u32 address)
{
  // Held until the name is copied, so the symbol cannot be swapped out in between.
  // SymbolContaining locks m_mutex again, so the mutex has to be recursive.
  std::lock_guard lock(m_mutex);
  const Common::Symbol* symbol = SymbolContaining(address);
  return symbol != nullptr ? symbol->name : " --- ";
}

bool PPCSymbolDB::LoadRunningProgramMap(Core::System& system)
{
  const std::string path = GetMapPath();
  if (File::Exists(path))
  {
    {
      // The lock is confined to this block so that it is released before the CPU guard is made:
      // waiting for the CPU while holding m_mutex could deadlock if the CPU thread wanted the
      // mutex.
      std::lock_guard lock(m_mutex);
      if (!m_functions.empty() && m_map_name == path)
        return false;
    }
    const Core::CPUThreadGuard guard(system);
    if (LoadMap(guard, path))
      return true;
  }
  // Symbols of another program must not remain when this one has no map that can be opened.
  return Clear();
}
