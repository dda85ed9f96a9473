/*
 * Parses a 32-bit big-endian ELF file, loads its segments into emulated RAM and feeds its symbols
 * to the symbol database. The constructors run Initialize, which decodes the headers into
 * host-order structs while the file bytes stay in the base class. Later calls combine the two:
 * segments drive IsWii and LoadIntoMemory, and sections drive the name lookups and LoadSymbols.
 * Initialize checks the header tables and loadable segments, while other ranges are checked where
 * they are read.
 */
#include "Core/Boot/ElfReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Common/BigEndian.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/System.h"

namespace
{
constexpr u32 kMoveToHID4 = 0x7C13FBA6;
constexpr u32 kMoveToHID4SourceMask = 0x03E00000;
constexpr size_t kFileHeaderSize = 52;
constexpr size_t kProgramHeaderSize = 32;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSymbolSize = 16;
constexpr u8 STT_OBJECT = 1;
constexpr u8 STT_FUNC = 2;

// Compares the size with what is left after the offset, so no sum can wrap. In a 100-byte file,
// offset 90 with size 20 fails because only 10 bytes remain; an empty range at offset 100 passes.
bool InFile(size_t file_size, u64 offset, u64 size)
{
  return offset <= file_size && size <= file_size - offset;
}
} // namespace

ElfReader::ElfReader(const std::string& filename) : BootExecutableReader(filename)
{
  m_is_valid = Initialize();
}

ElfReader::ElfReader(std::vector<u8> buffer) : BootExecutableReader(std::move(buffer))
{
  m_is_valid = Initialize();
}

ElfReader::~ElfReader() = default;

bool ElfReader::Initialize()
{
  const size_t size = m_bytes.size();
  // Must come before any field is read: the last one, at offset 50, ends exactly at byte 52.
  if (size < kFileHeaderSize)
  {
    ERROR_LOG_FMT(BOOT, "ELF file of {} bytes is too short", size);
    return false;
  }
  const u8* b = m_bytes.data();
  // The literal is split because E is a hex digit and would otherwise be taken into the \x7F
  // escape. Byte 4 is the word size (1 is 32-bit) and byte 5 the byte order (2 is big-endian).
  if (std::memcmp(b,
                  "\x7F"
                  "ELF",
                  4) != 0 ||
      b[4] != 1 || b[5] != 2)
  {
    ERROR_LOG_FMT(BOOT, "Not a 32-bit big-endian ELF file");
    return false;
  }
  m_header = {Common::GetBE16(b + 16), Common::GetBE16(b + 18), Common::GetBE32(b + 20),
              Common::GetBE32(b + 24), Common::GetBE32(b + 28), Common::GetBE32(b + 32),
              Common::GetBE32(b + 36), Common::GetBE16(b + 40), Common::GetBE16(b + 42),
              Common::GetBE16(b + 44), Common::GetBE16(b + 46), Common::GetBE16(b + 48),
              Common::GetBE16(b + 50)};
  // Any type other than ET_EXEC counts as relocatable. Such a file still parses and is valid; it
  // is LoadIntoMemory that turns it down.
  m_relocatable = m_header.e_type != ET_EXEC;

  if (m_header.e_phnum != 0)
  {
    // Entries may be larger than the fields read here, since the loop steps by the file's own
    // entry size, but not smaller. The u64 matters: two u16 values multiply as int, and 0xFFFF *
    // 0xFFFF does not fit in one.
    if (m_header.e_phentsize < kProgramHeaderSize ||
        !InFile(size, m_header.e_phoff, u64{m_header.e_phentsize} * m_header.e_phnum))
    {
      ERROR_LOG_FMT(BOOT, "ELF program headers lie outside the file");
      return false;
    }
    for (u32 i = 0; i < m_header.e_phnum; ++i)
    {
      const u8* p = b + m_header.e_phoff + u64{i} * m_header.e_phentsize;
      ProgramHeader segment{Common::GetBE32(p),      Common::GetBE32(p + 4),
                            Common::GetBE32(p + 8),  Common::GetBE32(p + 12),
                            Common::GetBE32(p + 16), Common::GetBE32(p + 20),
                            Common::GetBE32(p + 24), Common::GetBE32(p + 28)};
      // Later code leans on these checks: LoadIntoMemory copies p_filesz bytes without testing the
      // file range again, and p_memsz - p_filesz cannot wrap. Segments of other types are stored
      // unchecked.
      if (segment.p_type == PT_LOAD &&
          (!InFile(size, segment.p_offset, segment.p_filesz) || segment.p_memsz > kMaxSegmentSize ||
           segment.p_filesz > segment.p_memsz))
      {
        ERROR_LOG_FMT(BOOT, "ELF segment {} lies outside the file or is too large", i);
        return false;
      }
      m_segments.push_back(segment);
    }
  }

  if (m_header.e_shnum != 0)
  {
    if (m_header.e_shentsize < kSectionHeaderSize ||
        !InFile(size, m_header.e_shoff, u64{m_header.e_shentsize} * m_header.e_shnum))
    {
      ERROR_LOG_FMT(BOOT, "ELF section headers lie outside the file");
      return false;
    }
    for (u32 i = 0; i < m_header.e_shnum; ++i)
    {
      const u8* p = b + m_header.e_shoff + u64{i} * m_header.e_shentsize;
      // Section ranges are not checked here, so whoever reads a section's contents has to call
      // InFile first, as ReadString and LoadSymbols do.
      m_sections.push_back({Common::GetBE32(p), Common::GetBE32(p + 4), Common::GetBE32(p + 8),
                            Common::GetBE32(p + 12), Common::GetBE32(p + 16),
                            Common::GetBE32(p + 20), Common::GetBE32(p + 24),
                            Common::GetBE32(p + 28), Common::GetBE32(p + 32),
                            Common::GetBE32(p + 36)});
    }
  }
  return true;
}

bool ElfReader::IsWii() const
{
  for (const ProgramHeader& segment : m_segments)
  {
    // The segment type is not considered, so the range needs its own check: Initialize vouches for
    // PT_LOAD segments alone.
    if ((segment.p_flags & PF_X) == 0 ||
        !InFile(m_bytes.size(), segment.p_offset, segment.p_filesz))
      continue;
    const u8* data = m_bytes.data() + segment.p_offset;
    for (u32 i = 0; i + 4 <= segment.p_filesz; i += 4)
    {
      if ((Common::GetBE32(data + i) & ~kMoveToHID4SourceMask) == kMoveToHID4)
        return true;
    }
  }
  return false;
}

// Gives an empty string for a bad section index, a bad offset or a table outside the file, so
// callers can pass numbers straight from the file.
std::string ElfReader::ReadString(size_t string_section, u32 offset) const
{
  if (string_section >= m_sections.size())
    return {};
  const SectionHeader& table = m_sections[string_section];
  // A NOBITS section takes up no bytes in the file, so its offset and size describe nothing that
  // could be read.
  if (table.sh_type == SHT_NOBITS || offset >= table.sh_size ||
      !InFile(m_bytes.size(), table.sh_offset, table.sh_size))
  {
    return {};
  }
  const char* start = reinterpret_cast<const char*>(m_bytes.data() + table.sh_offset + offset);
  // Bounds a string with no terminator: at offset 7 of a 10-byte table at most 3 characters are
  // taken.
  const size_t limit = table.sh_size - offset;
  return std::string(start, strnlen(start, limit));
}

std::string ElfReader::GetSectionName(size_t section) const
{
  if (section >= m_sections.size())
    return {};
  return ReadString(m_header.e_shstrndx, m_sections[section].sh_name);
}

std::optional<size_t> ElfReader::GetSectionByName(std::string_view name) const
{
  for (size_t i = 0; i < m_sections.size(); ++i)
  {
    if (m_sections[i].sh_type != SHT_NULL && GetSectionName(i) == name)
      return i;
  }
  return std::nullopt;
}

bool ElfReader::LoadIntoMemory(Core::System& system, bool only_in_mem1) const
{
  if (!m_is_valid)
    return false;
  INFO_LOG_FMT(BOOT, "String section: {}", m_header.e_shstrndx);
  if (m_relocatable)
  {
    PanicAlertFmtT(MASTER, "Error: Orvex doesn't know how to load a relocatable elf.");
    return false;
  }

  Memory::MemoryManager& memory = system.GetMemory();
  INFO_LOG_FMT(BOOT, "{} segments:", m_header.e_phnum);
  for (const ProgramHeader& segment : m_segments)
  {
    INFO_LOG_FMT(BOOT, "Type: {} Vaddr: {:08x} Filesz: {} Memsz: {}", segment.p_type,
                 segment.p_vaddr, segment.p_filesz, segment.p_memsz);
    if (segment.p_type != PT_LOAD)
      continue;
    if (only_in_mem1 && segment.p_vaddr >= memory.GetRamSizeReal())
      continue;
    // Tests the memory size rather than the file size, so the zeroed tail has to fit as well.
    if (CBoot::RAMBytesAt(system, segment.p_vaddr) < segment.p_memsz)
    {
      ERROR_LOG_FMT(BOOT, "ELF segment of {:#x} bytes at {:08x} lies outside RAM", segment.p_memsz,
                    segment.p_vaddr);
      return false;
    }
    memory.CopyToEmu(segment.p_vaddr, m_bytes.data() + segment.p_offset, segment.p_filesz);
    // Clears the part of the segment the file does not supply. With 0x100 file bytes and 0x180
    // memory bytes at 0x80004000, the copy fills 0x100 and 0x80 zeros follow from 0x80004100.
    memory.Memset(segment.p_vaddr + segment.p_filesz, 0, segment.p_memsz - segment.p_filesz);
    INFO_LOG_FMT(BOOT, "Loadable Segment Copied to {:08x}, size {:08x}", segment.p_vaddr,
                 segment.p_memsz);
  }
  INFO_LOG_FMT(BOOT, "Done loading.");
  return true;
}

// Returns true when at least one symbol was added. A missing or out-of-range .symtab is not
// reported as an error; it just leaves the result false.
bool ElfReader::LoadSymbols(const Core::CPUThreadGuard&, PPCSymbolDB& ppc_symbol_db,
                            const std::string& filename) const
{
  bool added = false;
  const std::optional<size_t> symtab = GetSectionByName(".symtab");
  if (symtab)
  {
    const SectionHeader& table = m_sections[*symtab];
    // For a symbol table, sh_link is the index of the section holding its names. If it is wrong,
    // ReadString yields empty names and the symbols are still added.
    const size_t strings = table.sh_link;
    // Rounds down, so a trailing partial entry is dropped: 40 bytes give 2 symbols.
    const u32 count = table.sh_size / kSymbolSize;
    if (InFile(m_bytes.size(), table.sh_offset, u64{count} * kSymbolSize))
    {
      for (u32 i = 0; i < count; ++i)
      {
        const u8* p = m_bytes.data() + table.sh_offset + u64{i} * kSymbolSize;
        const Symbol symbol{
            Common::GetBE32(p),     Common::GetBE32(p + 4), Common::GetBE32(p + 8), p[12], p[13],
            Common::GetBE16(p + 14)};
        // The low four bits are the type and the high four the binding: 0x12 is a global function.
        const u8 type = symbol.st_info & 0xF;
        if (symbol.st_size == 0 || (type != STT_OBJECT && type != STT_FUNC))
          continue;
        const bool is_function = type == STT_FUNC;
        ppc_symbol_db.AddKnownSymbol(
            symbol.st_value, symbol.st_size, ReadString(strings, symbol.st_name), filename,
            is_function ? Common::Symbol::Type::Function : Common::Symbol::Type::Data);
        added = true;
      }
    }
  }
  ppc_symbol_db.Index();
  return added;
}
