/*
 * Checks that the DOL and ELF readers accept well-formed programs, refuse broken ones and put the
 * right bytes into guest RAM. DOL files are built in memory, so each header field can be given a
 * bad value, while the ELF tests start from compiled guest programs and take the expected segments
 * and symbols from the readelf tool. Loads go into the RAM and symbol database of the machine that
 * the fixture starts, so tests first fill RAM with a marker or clear the symbols where old
 * contents could hide a mistake. Broken files must fail through return values without an alert,
 * whereas loading a relocatable object must raise one.
 */
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Boot/DolReader.h"
#include "Core/Boot/ElfReader.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Core.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/System.h"
#include "GuestMachine.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

namespace
{
const std::string kGuestDir = VELMORA_TEST_BINARY_DIR "/guest/";

using DiscTest::PutBE32;

class ExecutableReaderTest : public ConsoleFixture
{
protected:
  void SetUp() override
  {
    ConsoleFixture::SetUp();
    StartMachine({});
  }

  void TearDown() override
  {
    // LoadSymbols fills the system's own database, so it is emptied here before the machine goes
    // down.
    m_system.GetPPCSymbolDB().Clear();
    ConsoleFixture::TearDown();
  }

  AlertRecorder m_alerts;
  TempFolder m_folder;
};

// A DOL with one text section (index 0) and one data section (index 0).
std::vector<u8> MakeDol(u32 file_size, u32 text_offset, u32 text_size, u32 data_offset,
                        u32 data_size, u32 text_word = 0x60000000)
{
  std::vector<u8> dol(file_size, 0);
  // The header ends at 0xE4, after the entry point at 0xE0. A shorter file can't hold all the
  // fields, so it stays zero-filled, which is what the "one byte short" case needs.
  if (file_size < 0xE4)
    return dol;
  // Text sections use slots 0 to 6 and data sections start at slot 7, so the first data section's
  // fields lie 7 * 4 = 0x1C bytes into each table: 0x1C, 0x48 + 0x1C = 0x64 and 0x90 + 0x1C =
  // 0xAC.
  PutBE32(dol, 0x00, text_offset);
  PutBE32(dol, 0x48, 0x80003100);
  PutBE32(dol, 0x90, text_size);
  PutBE32(dol, 0x1C, data_offset);
  PutBE32(dol, 0x64, 0x80010000);
  PutBE32(dol, 0xAC, data_size);
  PutBE32(dol, 0xE0, 0x80003100);
  // The first text word, a nop by default, is written where it fits in the file. The rest of the
  // section stays zero.
  if (text_size >= 4 && text_offset + 4 <= file_size)
    PutBE32(dol, text_offset, text_word);
  return dol;
}

TEST_F(ExecutableReaderTest, DolSectionsAreBoundedByTheFile)
{
  struct Case
  {
    const char* name;
    std::vector<u8> dol;
    bool valid;
    bool wii;
  };
  // Text must lie wholly inside the file: 0x100 + 0x104 = 0x204 is past 0x200 and fails. Data may
  // run past the end (0x1F0 + 0x100) but not start past it (0x201). The huge sizes also catch
  // 32-bit sums: 0x100 + 0xFFFFFFF0 wraps to 0xF0, which would look as if it fitted.
  const Case cases[] = {
      {"header only", MakeDol(0xE4, 0, 0, 0, 0), true, false},
      {"one byte short", MakeDol(0xE3, 0, 0, 0, 0), false, false},
      {"text and data", MakeDol(0x200, 0x100, 0x40, 0x140, 0x40), true, false},
      {"text past the end", MakeDol(0x200, 0x100, 0x104, 0, 0), false, false},
      {"data past the end", MakeDol(0x200, 0x100, 0x40, 0x1F0, 0x100), true, false},
      {"data starting past the end", MakeDol(0x200, 0x100, 0x40, 0x201, 0x10), false, false},
      // Sizes no RAM can hold are refused before anything is allocated.
      {"huge data section", MakeDol(0x200, 0x100, 0x40, 0x100, 0xFFFFFFF0), false, false},
      {"huge text section", MakeDol(0x200, 0x100, 0xFFFFFFF0, 0, 0), false, false},
      {"move to HID4 in text", MakeDol(0x200, 0x100, 0x40, 0, 0, 0x7FF3FBA6), true, true},
  };
  for (const Case& c : cases)
  {
    const DolReader reader(c.dol);
    EXPECT_EQ(reader.IsValid(), c.valid) << c.name;
    EXPECT_EQ(reader.IsWii(), c.wii) << c.name;
  }

  // The same word in a data section does not make a Wii program.
  std::vector<u8> data_only = MakeDol(0x200, 0x100, 0x40, 0x140, 0x40);
  // This is a move to HID4 from r0, while the case above uses r31 (0x7FF3FBA6). The two words
  // differ just in the source register field.
  PutBE32(data_only, 0x140, 0x7C13FBA6);
  EXPECT_FALSE(DolReader(data_only).IsWii());
}

TEST_F(ExecutableReaderTest, DolLoadsItsSectionsAndZeroFillsDataPastTheEnd)
{
  // The data section starts 0x10 bytes before the end of the file, so 0x10 bytes come from the
  // file and the other 0xF0 must be filled with zeros.
  std::vector<u8> dol = MakeDol(0x200, 0x100, 0x40, 0x1F0, 0x100);
  dol[0x1F0] = 0xAB;
  Memory::MemoryManager& memory = m_system.GetMemory();
  // Marks the target of the data section, 0x80010000 in guest addresses, so that the zeros read
  // later must have been written by the load.
  memory.Memset(0x00010000, 0xCC, 0x100);
  const DolReader reader(dol);
  ASSERT_TRUE(reader.LoadIntoMemory(m_system));
  EXPECT_EQ(memory.Read_U32(0x00003100), 0x60000000u);
  EXPECT_EQ(memory.Read_U8(0x00010000), 0xABu);
  EXPECT_EQ(memory.Read_U8(0x0001000F), 0u);
  EXPECT_EQ(memory.Read_U8(0x000100FF), 0u);

  // A section whose load address lies outside RAM fails the load instead of writing.
  std::vector<u8> outside = MakeDol(0x200, 0x100, 0x40, 0, 0);
  // The section starts inside RAM but doesn't end there: 0x817FFFF0 + 0x40 = 0x81800030, while the
  // 24 MiB of main RAM end at 0x81800000.
  PutBE32(outside, 0x48, 0x817FFFF0);
  EXPECT_FALSE(DolReader(outside).LoadIntoMemory(m_system));
  EXPECT_TRUE(m_alerts.texts().empty());
}

// Common form for both sides of the comparison, readelf's output and ElfReader's headers. The
// flags are reduced to the executable bit, 1 or 0.
struct ReadelfSegment
{
  u32 type, offset, vaddr, filesz, memsz, flags;
};

// "readelf -lW -sW": the loadable segments and the sized function and object symbols.
void Readelf(const std::string& path, std::vector<ReadelfSegment>* segments,
             std::map<u32, std::pair<std::string, u32>>* symbols)
{
  // The -W option keeps each program header on one line, which the line-by-line parsing depends
  // on. Results go out through pointers because ASSERT_EQ needs a function that returns void.
  const TestPeer::PeerResult result = TestPeer::RunCommand("readelf -lW -sW " + path);
  ASSERT_EQ(result.status, 0);
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);)
  {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "LOAD")
    {
      std::string offset, vaddr, paddr, filesz, memsz, flags, flag;
      words >> offset >> vaddr >> paddr >> filesz >> memsz;
      // Readelf prints the flags with gaps, as in "R E 0x10000", so words are joined ("RE") until
      // the alignment, which begins with 0x.
      while (words >> flag && !flag.starts_with("0x"))
        flags += flag;
      segments->push_back({1, static_cast<u32>(std::stoul(offset, nullptr, 16)),
                           static_cast<u32>(std::stoul(vaddr, nullptr, 16)),
                           static_cast<u32>(std::stoul(filesz, nullptr, 16)),
                           static_cast<u32>(std::stoul(memsz, nullptr, 16)),
                           static_cast<u32>(flags.find('E') != std::string::npos)});
    }
    else if (!first.empty() && first.back() == ':' && first.size() > 1)
    {
      std::string value, size, type, bind, vis, ndx, name;
      words >> value >> size >> type >> bind >> vis >> ndx >> name;
      // The table's heading row starts with "Num:" and gets this far too, but its type column
      // reads "Type", so it is dropped here. The size is parsed with base 0 because readelf prints
      // large sizes in hex. Of several symbols at one address, the last one listed is kept.
      if ((type == "FUNC" || type == "OBJECT") && size != "0")
        (*symbols)[static_cast<u32>(std::stoul(value, nullptr, 16))] = {
            name, static_cast<u32>(std::stoul(size, nullptr, 0))};
    }
  }
}

TEST_F(ExecutableReaderTest, ElfSegmentsAndSymbolsMatchReadelf)
{
  for (const char* program : {"c_program.elf", "debug_target.elf", "report_guest.elf"})
  {
    SCOPED_TRACE(program);
    const std::string path = kGuestDir + program;
    std::vector<ReadelfSegment> expected_segments;
    std::map<u32, std::pair<std::string, u32>> expected_symbols;
    Readelf(path, &expected_segments, &expected_symbols);
    // A failed ASSERT inside Readelf returns from that helper alone. These two checks stop the
    // test then, and also when the parser recognised nothing.
    ASSERT_FALSE(expected_segments.empty());
    ASSERT_FALSE(expected_symbols.empty());

    const ElfReader elf(path);
    ASSERT_TRUE(elf.IsValid());
    std::vector<ReadelfSegment> segments;
    for (const ElfReader::ProgramHeader& segment : elf.GetSegments())
    {
      if (segment.p_type == ElfReader::PT_LOAD)
      {
        segments.push_back({segment.p_type, segment.p_offset, segment.p_vaddr, segment.p_filesz,
                            segment.p_memsz, segment.p_flags & ElfReader::PF_X});
      }
    }
    ASSERT_EQ(segments.size(), expected_segments.size());
    for (size_t i = 0; i < segments.size(); ++i)
    {
      EXPECT_EQ(segments[i].offset, expected_segments[i].offset);
      EXPECT_EQ(segments[i].vaddr, expected_segments[i].vaddr);
      EXPECT_EQ(segments[i].filesz, expected_segments[i].filesz);
      EXPECT_EQ(segments[i].memsz, expected_segments[i].memsz);
      EXPECT_EQ(segments[i].flags, expected_segments[i].flags);
    }

    // Loading copies the file bytes and zeroes each segment's tail.
    Memory::MemoryManager& memory = m_system.GetMemory();
    // Fills each segment's whole range with 0xEE first, so that a zero tail proves the load
    // cleared it. For a filesz of 0x100 and a memsz of 0x180, the last 0x80 bytes must become
    // zero.
    for (const ReadelfSegment& segment : expected_segments)
      memory.Memset(segment.vaddr, 0xEE, segment.memsz);
    ASSERT_TRUE(elf.LoadIntoMemory(m_system));
    const std::vector<u8> file = DiscTest::ReadFile(path);
    for (const ReadelfSegment& segment : expected_segments)
    {
      std::vector<u8> ram(segment.memsz);
      memory.CopyFromEmu(ram.data(), segment.vaddr, segment.memsz);
      EXPECT_TRUE(
          std::equal(ram.begin(), ram.begin() + segment.filesz, file.begin() + segment.offset));
      EXPECT_TRUE(
          std::all_of(ram.begin() + segment.filesz, ram.end(), [](u8 b) { return b == 0; }));
    }

    PPCSymbolDB& symbols = m_system.GetPPCSymbolDB();
    // Symbols of the previous program in the loop would otherwise be found again and spoil the
    // count below.
    symbols.Clear();
    {
      Core::CPUThreadGuard guard(m_system);
      ASSERT_TRUE(elf.LoadSymbols(guard, symbols, program));
    }
    for (const auto& [address, name_and_size] : expected_symbols)
    {
      const Common::Symbol* symbol = symbols.SymbolContaining(address);
      ASSERT_NE(symbol, nullptr) << name_and_size.first;
      // SymbolContaining also finds a symbol that merely covers the address, so the start address
      // is compared as well.
      EXPECT_EQ(symbol->address, address);
      EXPECT_EQ(symbol->name, name_and_size.first);
      EXPECT_EQ(symbol->size, name_and_size.second);
      EXPECT_EQ(symbol->object_name, program);
    }
    size_t count = 0;
    // Walks 4 MiB of guest addresses to show that no extra symbols were added. A symbol is counted
    // at its start and then stepped over: one at 0x80003100 of size 0x20 leads on to 0x80003120.
    // Where there is no symbol, or one of size 0, the step is 4, so the loop always advances.
    for (u32 address = 0x80000000; address < 0x80400000;)
    {
      const Common::Symbol* symbol = symbols.SymbolContaining(address);
      if (symbol && symbol->address == address)
        ++count;
      address += symbol && symbol->size ? symbol->size : 4;
    }
    EXPECT_EQ(count, expected_symbols.size());
  }
}

TEST_F(ExecutableReaderTest, BrokenAndRelocatableElfFiles)
{
  const std::vector<u8> good = DiscTest::ReadFile(kGuestDir + "c_program.elf");
  struct Case
  {
    const char* name;
    std::vector<u8> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  // An ELF32 header is 52 bytes long, so 40 bytes cut it off in the middle.
  cases.push_back({"header cut short", std::vector<u8>(good.begin(), good.begin() + 40)});
  cases.push_back({"program headers past the end", good});
  // Offset 28 is e_phoff. Eight bytes before the end of the file there is no room for even one
  // 32-byte program header. The patch goes into the copy just pushed, so good stays intact for the
  // next case.
  PutBE32(cases.back().bytes, 28, static_cast<u32>(good.size()) - 8);
  cases.push_back({"section headers past the end", good});
  // Offset 32 is e_shoff, set so close to 4 GiB that a 32-bit sum with a table of 0x100 bytes or
  // more would wrap.
  PutBE32(cases.back().bytes, 32, 0xFFFFFF00);
  cases.push_back({"segment past the end", good});
  PutBE32(cases.back().bytes, 52 + 16, 0x7FFFFFFF); // first segment's p_filesz
  // 64 bytes are enough for a header, so this one has to be refused for its contents and not for
  // its length.
  cases.push_back({"not an ELF file", std::vector<u8>(64, 0x41)});
  for (const Case& c : cases)
  {
    const ElfReader elf(c.bytes);
    EXPECT_FALSE(elf.IsValid()) << c.name;
    EXPECT_FALSE(elf.LoadIntoMemory(m_system)) << c.name;
  }
  // Has to stand before the relocatable case, which raises an alert on purpose.
  EXPECT_TRUE(m_alerts.texts().empty());

  // An object file is relocatable: the load alerts and fails.
  const std::filesystem::path source = m_folder.Path() / "object.c";
  DiscTest::WriteFile(source, {'i', 'n', 't', ' ', 'x', ';', '\n'});
  const std::filesystem::path object = m_folder.Path() / "object.o";
  ASSERT_EQ(
      TestPeer::RunCommand("powerpc-linux-gnu-gcc -c -o " + object.string() + " " + source.string())
          .status,
      0);
  const ElfReader relocatable(object.string());
  EXPECT_TRUE(relocatable.IsRelocatable());
  EXPECT_FALSE(relocatable.LoadIntoMemory(m_system));
  EXPECT_TRUE(m_alerts.Saw("Error: Orvex doesn't know how to load a relocatable elf."));
}
} // namespace
