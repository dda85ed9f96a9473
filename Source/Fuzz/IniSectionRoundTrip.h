#pragma once

// The property both controller-settings targets hold: each section of the input, read as a file
// of controller settings, loads and saves to values that load and save to the same values again.

#include <span>
#include <string>

#include "Common/CommonTypes.h"
#include "Common/Formats/IniFile.h"
#include "FuzzSupport.h"

namespace Fuzz
{
// `Holder` loads from a section (`Load`) and saves to a new one (`Save`); `check` runs on each
// holder after its load and stops the run with a finding when something does not hold.
template <typename Holder, typename Check>
void RoundTripEverySection(std::span<const u8> input, Check check)
{
  const std::string path = (FreshScratchFolder() / "GCPadNew.ini").string();
  WriteFile(path, input);
  Common::IniFile ini;
  if (!ini.Load(path))
    return;
  for (const Common::IniFile::Section& section : ini.GetSections())
  {
    Holder first;
    first.Load(section);
    check(first);
    const Common::IniFile::Section saved = first.Save();

    Holder second;
    second.Load(saved);
    check(second);
    VELMORA_FUZZ_CHECK(second.Save().GetValues() == saved.GetValues());
  }
}
} // namespace Fuzz
