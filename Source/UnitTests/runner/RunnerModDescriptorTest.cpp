// A game-mod descriptor beside the demo's disc image, booted through KX_BOOT_ISO: the runner
// boots the disc it names with its patch document's file and memory patches applied.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/Swap.h"
#include "RunnerFixture.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/TempFolder.h"

namespace fs = std::filesystem;

namespace
{
struct DolSection
{
  u32 offset;
  u32 address;
  u32 size;
};

// A DOL's bytes and its 18 sections (empty ones included); no sections when the file is cut.
struct DolImage
{
  explicit DolImage(const fs::path& dol)
  {
    std::ifstream file(dol, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (bytes.size() < 0x100)
      return;
    const auto word = [&](size_t offset)
    { return Common::swap32(reinterpret_cast<const u8*>(bytes.data()) + offset); };
    for (size_t i = 0; i < 18; ++i)
      sections.push_back({word(4 * i), word(0x48 + 4 * i), word(0x90 + 4 * i)});
  }

  // The guest address of the first occurrence of `text`; 0 when none.
  u32 AddressOf(const std::string& text) const
  {
    const size_t at = bytes.find(text);
    for (const DolSection& section : sections)
    {
      if (at != std::string::npos && at >= section.offset &&
          at < u64{section.offset} + section.size)
        return section.address + static_cast<u32>(at - section.offset);
    }
    return 0;
  }

  // The bytes loaded at [address, address + size); empty when no section holds them all.
  std::string BytesAt(u32 address, u32 size) const
  {
    for (const DolSection& section : sections)
    {
      if (address >= section.address &&
          u64{address} + size <= u64{section.address} + section.size &&
          u64{section.offset} + (address - section.address) + size <= bytes.size())
        return bytes.substr(section.offset + (address - section.address), size);
    }
    return {};
  }

  std::string bytes;
  std::vector<DolSection> sections;
};

struct MapSymbol
{
  u32 address = 0;
  u32 size = 0;
};

// A function of the demo's symbol map ("offset size address alignment name object" lines).
MapSymbol DemoSymbol(const std::string& name)
{
  std::ifstream map(VELMORA_TEST_BINARY_DIR "/Data/Demo/DKVN35.map");
  std::string line;
  while (std::getline(map, line))
  {
    std::istringstream fields(line);
    std::string offset, size, address, alignment, symbol;
    if (fields >> offset >> size >> address >> alignment >> symbol && symbol == name)
      return {static_cast<u32>(std::stoul(address, nullptr, 16)),
              static_cast<u32>(std::stoul(size, nullptr, 16))};
  }
  return {};
}

std::string Hex(const std::string& text)
{
  std::string hex;
  for (const char c : text)
    hex += fmt::format("{:02X}", static_cast<u8>(c));
  return hex;
}

TEST(RunnerModDescriptorTest, TheDescriptorsPatchesReachTheRunningDemo)
{
  TempFolder folder;
  RunnerFixture fixture(folder.Path());
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / "disc", {}, disc, error)) << error;
  const DolImage dol(disc.dol);
  const u32 format = dol.AddressOf("dvd: read it");
  ASSERT_NE(format, 0u);

  // The hook: `timer_finish` (a leaf with one blr), found by its whole body, returns through a
  // routine the plain patches put in free memory below the demo's code, which reports through
  // the demo's own OSReport and returns to the caller.
  const MapSymbol hooked = DemoSymbol("timer_finish");
  const MapSymbol report = DemoSymbol("OSReport");
  ASSERT_NE(hooked.size, 0u);
  ASSERT_NE(report.address, 0u);
  const std::string signature = dol.BytesAt(hooked.address, hooked.size);
  ASSERT_EQ(signature.size(), hooked.size);
  constexpr u32 kRoutine = 0x80003F00;
  constexpr u32 kMessage = 0x80003F40;
  const std::string message = "hook: timer_finish returned\n";
  const std::string routine =
      fmt::format("{:08X}{:08X}{:08X}{:08X}", 0x3C600000 | (kMessage >> 16),       // lis r3
                  0x60630000 | (kMessage & 0xFFFF),                                // ori r3, r3
                  0x4CC63182u,                                                     // crclr 6
                  0x48000000 | ((report.address - (kRoutine + 12)) & 0x03FFFFFC)); // b OSReport

  // The descriptor and its document beside the image; the document's files under mod/.
  const fs::path beside = disc.iso.parent_path();
  fs::create_directories(beside / "mod");
  const std::string tide = "Patched tide: the lantern is full tonight.";
  ASSERT_TRUE(File::WriteStringToFile((beside / "mod/tide.txt").string(), tide + "\n"));
  ASSERT_TRUE(File::WriteStringToFile((beside / "mod/extra.bin").string(), "extra\n"));
  ASSERT_TRUE(File::WriteStringToFile((beside / "patch.xml").string(),
                                      fmt::format(R"(<wiidisc version="1">
  <id game="DKVN"/>
  <options><section name="Demo"><option id="tide" name="Tide">
    <choice name="on"><patch id="tide"/></choice>
  </option></section></options>
  <patch id="tide">
    <file disc="/tide.txt" external="/tide.txt"/>
    <file disc="/extras/extra.bin" external="/extra.bin" create="true"/>
    <memory offset="0x{:08x}" value="{}" original="{}"/>
    <memory offset="0x{:08x}" value="{}"/>
    <memory offset="0x{:08x}" value="{}00"/>
    <memory offset="0x{:08x}" value="{}" ocarina="true"/>
  </patch>
</wiidisc>)",
                                                  format & 0x7FFFFFFF, Hex("DVD"), Hex("dvd"),
                                                  kRoutine, routine, kMessage, Hex(message),
                                                  kRoutine, Hex(signature))));
  const fs::path json = beside / "mod.json";
  ASSERT_TRUE(File::WriteStringToFile(json.string(), fmt::format(R"({{
  "type": "orvex-game-mod-descriptor", "version": 1, "base-file": "{}",
  "display-name": "Tidecoat patched", "riivolution": {{"patches": [{{"xml": "patch.xml",
    "root": "mod", "options": [{{"section-name": "Demo", "option-id": "tide", "choice": 1}}]}}]}}
}})",
                                                                 disc.iso.filename().string())));

  // The demo's reports reach the log through their host hooks, which need debug mode.
  const fs::path config = fixture.user / "Config";
  fs::create_directories(config);
  ASSERT_TRUE(File::WriteStringToFile((config / "Orvex.ini").string(),
                                      "[Interface]\nDebugModeEnabled = True\n"));
  fixture.LogsTheDemosReports();

  RunnerProcess::Options options =
      fixture.Options({"--game", fixture.game.string(), "--headless", "--graphics", "Null",
                       "--user-dir", fixture.user.string()});
  options.environment["KX_BOOT_ISO"] = json.string();
  RunnerProcess runner(folder.Path() / "output", options);
  ASSERT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();
  const std::string output = runner.Out() + runner.Err();
  // The replaced file, read through the format string the memory patch changed.
  EXPECT_NE(output.find(fmt::format("DVD: read it: \"{}\"", tide)), std::string::npos) << output;
  EXPECT_NE(output.find(fmt::format("dvd: reading tide.txt, {} bytes", tide.size() + 1)),
            std::string::npos)
      << output;
  // The hooked routine returned through the patch's routine, once, before the demo's last lines.
  const size_t hook = output.find(message);
  EXPECT_NE(hook, std::string::npos) << output;
  EXPECT_EQ(output.find(message, hook + 1), std::string::npos) << output;
  EXPECT_LT(hook, output.find("demo: results checksum")) << output;
  // The file table the apploader loaded holds the created folder and file too.
  EXPECT_NE(output.find("apploader: file table of 74 bytes"), std::string::npos) << output;
}
} // namespace
