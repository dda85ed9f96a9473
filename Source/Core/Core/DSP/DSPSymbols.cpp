/*
 * Keeps a disassembly listing of loaded DSP code in one shared store, together with maps between
 * addresses and line numbers. DisassembleRange appends to it, so Clear has to come first when old
 * lines should go.
 */
#include "Core/DSP/DSPSymbols.h"

#include "Common/Logging/Log.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPDisassembler.h"

namespace DSP::Symbols
{
namespace
{
// Process-wide, like the code it describes; touched only by the thread that loads DSP code.
struct Store
{
  std::vector<std::string> lines;
  std::map<int, u16> line_to_address;
  std::map<u16, int> address_to_line;
  int line_counter = 0;
};

Store& GetStore()
{
  static Store store;
  return store;
}
} // namespace

void Clear()
{
  GetStore() = Store{};
}

void DisassembleRange(const DSPState& state, u16 start, u16 end)
{
  Store& store = GetStore();
  const bool rom = (start & 0x8000) != 0;
  const PageMemory* memory = rom ? state.irom.get() : state.iram.get();
  if (memory == nullptr)
    return;
  const DSPDisassembler disassembler(DumpDisassemblerSettings());
  // The disassembler advances the address past each instruction. The second word of a two-word
  // instruction therefore gets no map entry, and AddressToLine returns -1 for it.
  u16 address = start;
  while (address < end)
  {
    store.line_to_address[store.line_counter] = address;
    store.address_to_line[address] = store.line_counter;
    std::string text;
    if (!disassembler.DisassembleOpcode(memory->Words(), rom ? kIROMWords : kIRAMWords, &address,
                                        text))
    {
      // Lines added before the failure stay in the store.
      ERROR_LOG_FMT(DSPLLE, "disasm failed at {:04x}", address);
      return;
    }
    store.lines.push_back(std::move(text));
    ++store.line_counter;
  }
}

const std::vector<std::string>& Lines()
{
  return GetStore().lines;
}

int AddressToLine(u16 address)
{
  const auto& map = GetStore().address_to_line;
  const auto it = map.find(address);
  return it == map.end() ? -1 : it->second;
}

int LineToAddress(int line)
{
  const auto& map = GetStore().line_to_address;
  const auto it = map.find(line);
  return it == map.end() ? -1 : it->second;
}
} // namespace DSP::Symbols
