// The boot's DOL and ELF readers: parsing, the Wii test and the ELF symbol table. Every range
// a file names is checked against the file, so no input may read outside it or allocate
// more than a section's bound.
#include <cstring>

#include "Common/BigEndian.h"
#include "Core/Boot/DolReader.h"
#include "Core/Boot/ElfReader.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Core.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/System.h"
#include "FuzzSupport.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // A DOL: one text section at 0x100 and one data section running past the end of the file.
  Bytes dol(0x300, 0);
  Common::PutBE32(dol, 0x00, 0x100);
  Common::PutBE32(dol, 0x1C, 0x200);
  Common::PutBE32(dol, 0x48, 0x80003100);
  Common::PutBE32(dol, 0x64, 0x80004000);
  Common::PutBE32(dol, 0x90, 0x100);
  Common::PutBE32(dol, 0xAC, 0x180);
  Common::PutBE32(dol, 0xE0, 0x80003100);
  Common::PutBE32(dol, 0x100, 0x7C93FBA6);

  // An ELF with one loadable segment, a section-name table and a one-symbol symbol table.
  Bytes elf(0x200, 0);
  const u8 ident[] = {0x7F, 'E', 'L', 'F', 1, 2, 1};
  std::memcpy(elf.data(), ident, sizeof(ident));
  Common::PutBE16(elf, 0x10, 2);
  Common::PutBE16(elf, 0x12, 20);
  Common::PutBE32(elf, 0x18, 0x80003100);
  Common::PutBE32(elf, 0x1C, 0x34);
  Common::PutBE32(elf, 0x20, 0x100); // section headers
  Common::PutBE16(elf, 0x2A, 0x20);
  Common::PutBE16(elf, 0x2C, 1);
  Common::PutBE16(elf, 0x2E, 0x28);
  Common::PutBE16(elf, 0x30, 4);
  Common::PutBE16(elf, 0x32, 1); // section names in section 1
  Common::PutBE32(elf, 0x34, 1); // PT_LOAD
  Common::PutBE32(elf, 0x38, 0x60);
  Common::PutBE32(elf, 0x3C, 0x80003100);
  Common::PutBE32(elf, 0x44, 0x20);
  Common::PutBE32(elf, 0x48, 0x40);
  Common::PutBE32(elf, 0x4C, 5);
  const char names[] = "\0.shstrtab\0.symtab\0.strtab\0";
  std::memcpy(elf.data() + 0x80, names, sizeof(names));
  const char strings[] = "\0main";
  std::memcpy(elf.data() + 0xA0, strings, sizeof(strings));
  // Section 1: names; 2: symbols (link 3); 3: strings.
  const auto section = [&elf](u32 index, u32 name, u32 type, u32 offset, u32 size, u32 link)
  {
    const size_t at = 0x100 + index * 0x28;
    Common::PutBE32(elf, at, name);
    Common::PutBE32(elf, at + 4, type);
    Common::PutBE32(elf, at + 16, offset);
    Common::PutBE32(elf, at + 20, size);
    Common::PutBE32(elf, at + 24, link);
  };
  section(1, 1, 3, 0x80, sizeof(names), 0);
  section(2, 11, 2, 0xC0, 0x20, 3);
  section(3, 19, 3, 0xA0, sizeof(strings), 0);
  Common::PutBE32(elf, 0xD0, 1);          // symbol 1: name "main"
  Common::PutBE32(elf, 0xD4, 0x80003100); // value
  Common::PutBE32(elf, 0xD8, 0x20);       // size
  elf[0xDC] = 0x12;                       // global function
  return {dol, elf};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::vector<u8> bytes(data, data + size);
  const DolReader dol(bytes);
  if (dol.IsValid())
  {
    const DolReader::Header& header = dol.GetHeader();
    for (size_t i = 0; i < DolReader::kTextSections; ++i)
      VELMORA_FUZZ_CHECK(header.text_size[i] == 0 ||
                         u64{header.text_offset[i]} + header.text_size[i] <= size);
  }
  (void)dol.IsWii();

  const ElfReader elf(bytes);
  if (elf.IsValid())
  {
    (void)elf.IsWii();
    Core::DeclareAsCPUThread();
    {
      Core::System& system = Core::System::GetInstance();
      const Core::CPUThreadGuard guard(system);
      PPCSymbolDB symbols;
      elf.LoadSymbols(guard, symbols, "fuzz.elf");
    }
    Core::UndeclareAsCPUThread();
  }
  return 0;
}
