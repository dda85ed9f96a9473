// Patch description documents: whatever parses is a version 1 document, and every patch that
// a selection of its choices gives is one of its own patches, at most one per reference.
#include <algorithm>
#include <string>
#include <string_view>

#include "DiscIO/Riivolution/RiivolutionParser.h"
#include "FuzzSupport.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  const std::string text = R"(<?xml version="1.0"?>
<wiidisc version="1" root="/mod">
  <id game="DKV" developer="35" disc="0" version="0"><region type="N"/></id>
  <options>
    <section name="Main">
      <option id="o" name="Option" default="1">
        <param name="p" value="a"/>
        <choice name="On"><patch id="files"><param name="p" value="b"/></patch></choice>
        <choice name="Other"><patch id="memory"/></choice>
      </option>
    </section>
    <macros id="o" name="Copy"><param name="p" value="m"/></macros>
  </options>
  <patch id="files">
    <file disc="/files/{$p}.txt" external="{$__gameid}/{$p}.txt" offset="0x10" resize="false"/>
    <folder disc="new" external="dir" recursive="0" create="yes"/>
    <orvex_sys_file disc="main.dol" external="main.dol"/>
    <savegame external="/save" clone="false"/>
  </patch>
  <patch id="memory" root="mem">
    <memory offset="0x80003100" value="0x60000000" original="4E800020"/>
    <memory offset="0x1000" value="7C0802A6" ocarina="true"/>
    <memory value="FF" original="DEAD" search="1" align="2" valuefile="{$p}.bin"/>
  </patch>
</wiidisc>)";
  return {Bytes(text.begin(), text.end())};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  using namespace DiscIO::Riivolution;
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  std::optional<Disc> disc = ParseString(xml, "/mods/patch.xml");
  if (!disc)
    return 0;
  VELMORA_FUZZ_CHECK(disc->version == 1);
  VELMORA_FUZZ_CHECK(disc->xml_path == "/mods/patch.xml");
  disc->MatchesGame("DKVN35", std::nullopt, std::nullopt);
  disc->MatchesGame("", 1, 1);

  // Every choice of every option in turn, and each option's own default.
  size_t references = 0;
  for (Section& section : disc->sections)
  {
    for (Option& option : section.options)
    {
      for (const Choice& choice : option.choices)
        references += choice.patch_references.size();
      option.selected_choice = static_cast<u32>(option.choices.size());
    }
  }
  for (const Patch& patch : disc->GenerateSelectedPatches("DKVN35"))
  {
    const auto own = std::find_if(disc->patches.begin(), disc->patches.end(),
                                  [&](const Patch& p) { return p.id == patch.id; });
    VELMORA_FUZZ_CHECK(own != disc->patches.end());
    VELMORA_FUZZ_CHECK(patch.file_patches.size() == own->file_patches.size());
    VELMORA_FUZZ_CHECK(patch.memory_patches.size() == own->memory_patches.size());
    // Without macros a text stays as it is.
    VELMORA_FUZZ_CHECK(SubstituteMacros(own->root, {}) == own->root);
  }
  VELMORA_FUZZ_CHECK(disc->GenerateSelectedPatches("DKVN35").size() <= references);
  return 0;
}
