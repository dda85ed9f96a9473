#pragma once

#include <array>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/Boot/Boot.h"

// A DOL executable: seven text and eleven data sections with their load addresses.
class DolReader final : public BootExecutableReader
{
public:
  explicit DolReader(const std::string& filename);
  explicit DolReader(std::vector<u8> buffer);
  ~DolReader() override;

  static constexpr size_t kTextSections = 7;
  static constexpr size_t kDataSections = 11;
  static constexpr u32 kHeaderSize = 0xE4;
  // No section can be larger than the console's largest RAM region.
  static constexpr u32 kMaxSectionSize = 0x04000000;

  bool IsValid() const override { return m_is_valid; }
  bool IsWii() const override { return m_is_wii; }
  bool IsAncast() const { return m_is_ancast; }
  u32 EntryPoint() const override { return m_dolheader.entry_point; }
  bool LoadIntoMemory(Core::System& system, bool only_in_mem1 = false) const override;
  bool LoadSymbols(const Core::CPUThreadGuard&, PPCSymbolDB&, const std::string&) const override
  {
    return false;
  }

  struct Header
  {
    std::array<u32, kTextSections> text_offset;
    std::array<u32, kDataSections> data_offset;
    std::array<u32, kTextSections> text_address;
    std::array<u32, kDataSections> data_address;
    std::array<u32, kTextSections> text_size;
    std::array<u32, kDataSections> data_size;
    u32 bss_address;
    u32 bss_size;
    u32 entry_point;
  };
  static_assert(sizeof(Header) == kHeaderSize);

  const Header& GetHeader() const { return m_dolheader; }

private:
  bool Initialize();
  bool LoadAncastIntoMemory(Core::System& system) const;

  Header m_dolheader{};
  std::vector<std::vector<u8>> m_text_sections;
  std::vector<std::vector<u8>> m_data_sections;
  bool m_is_valid = false;
  bool m_is_wii = false;
  bool m_is_ancast = false;
};
