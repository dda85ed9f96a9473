#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/Boot/Boot.h"

// A 32-bit big-endian PowerPC ELF executable. Every table and range the file names is
// checked against the file before it is used.
class ElfReader final : public BootExecutableReader
{
public:
  explicit ElfReader(const std::string& filename);
  explicit ElfReader(std::vector<u8> buffer);
  ~ElfReader() override;

  struct FileHeader
  {
    u16 e_type;
    u16 e_machine;
    u32 e_version;
    u32 e_entry;
    u32 e_phoff;
    u32 e_shoff;
    u32 e_flags;
    u16 e_ehsize;
    u16 e_phentsize;
    u16 e_phnum;
    u16 e_shentsize;
    u16 e_shnum;
    u16 e_shstrndx;
  };

  struct ProgramHeader
  {
    u32 p_type;
    u32 p_offset;
    u32 p_vaddr;
    u32 p_paddr;
    u32 p_filesz;
    u32 p_memsz;
    u32 p_flags;
    u32 p_align;
  };

  struct SectionHeader
  {
    u32 sh_name;
    u32 sh_type;
    u32 sh_flags;
    u32 sh_addr;
    u32 sh_offset;
    u32 sh_size;
    u32 sh_link;
    u32 sh_info;
    u32 sh_addralign;
    u32 sh_entsize;
  };

  struct Symbol
  {
    u32 st_name;
    u32 st_value;
    u32 st_size;
    u8 st_info;
    u8 st_other;
    u16 st_shndx;
  };

  static constexpr u32 PT_LOAD = 1;
  static constexpr u32 PF_X = 1;
  static constexpr u32 SHT_NULL = 0;
  static constexpr u32 SHT_NOBITS = 8;
  static constexpr u16 ET_EXEC = 2;
  // No segment can be larger than the console's largest RAM region.
  static constexpr u32 kMaxSegmentSize = 0x04000000;

  u32 EntryPoint() const override { return m_header.e_entry; }
  bool IsValid() const override { return m_is_valid; }
  bool IsWii() const override;
  bool IsRelocatable() const { return m_relocatable; }
  bool LoadIntoMemory(Core::System& system, bool only_in_mem1 = false) const override;
  bool LoadSymbols(const Core::CPUThreadGuard& guard, PPCSymbolDB& ppc_symbol_db,
                   const std::string& filename) const override;

  const FileHeader& GetHeader() const { return m_header; }
  const std::vector<ProgramHeader>& GetSegments() const { return m_segments; }
  const std::vector<SectionHeader>& GetSections() const { return m_sections; }
  // The section's name from the section-name table; empty when it has none.
  std::string GetSectionName(size_t section) const;
  // The index of the first non-null section of that name.
  std::optional<size_t> GetSectionByName(std::string_view name) const;

private:
  bool Initialize();
  std::string ReadString(size_t string_section, u32 offset) const;

  FileHeader m_header{};
  std::vector<ProgramHeader> m_segments;
  std::vector<SectionHeader> m_sections;
  bool m_relocatable = false;
  bool m_is_valid = false;
};
