/*
 * Declares the DOL reader, whose constructors do all the parsing; afterwards the accessors just
 * return stored results, and loading is const and can be repeated.
 */
#pragma once

#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/Boot/Boot.h"
#include "DiscIO/Volume/DolImage.h"

// A DOL executable: seven text and eleven data sections with their load addresses.
class DolReader final : public BootExecutableReader
{
public:
  explicit DolReader(const std::string& filename);
  explicit DolReader(std::vector<u8> buffer);
  ~DolReader() override;

  // Shared with the parser, so the section tables here and the header's address arrays have the
  // same length.
  static constexpr size_t kTextSections = DiscIO::DolImage::kTextSections;
  static constexpr size_t kDataSections = DiscIO::DolImage::kDataSections;
  using Header = DiscIO::DolImage::Header;

  bool IsValid() const override { return m_is_valid; }
  bool IsWii() const override { return m_is_wii; }
  bool IsAncast() const { return m_is_ancast; }
  u32 EntryPoint() const override { return m_dolheader.entry_point; }
  bool LoadIntoMemory(Core::System& system, bool only_in_mem1 = false) const override;
  // No symbols are read from a DOL, so the database is left untouched.
  bool LoadSymbols(const Core::CPUThreadGuard&, PPCSymbolDB&, const std::string&) const override
  {
    return false;
  }

  const Header& GetHeader() const { return m_dolheader; }

private:
  bool Initialize();
  bool LoadAncastIntoMemory(Core::System& system) const;

  Header m_dolheader{};
  std::vector<std::vector<u8>> m_text_sections;
  std::vector<std::vector<u8>> m_data_sections;
  // Set from Initialize's result; LoadIntoMemory checks it before indexing the section tables,
  // which stay empty for a rejected file.
  bool m_is_valid = false;
  bool m_is_wii = false;
  bool m_is_ancast = false;
};
