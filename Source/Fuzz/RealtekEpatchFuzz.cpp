// The Realtek firmware loader's EPATCH reader and patch assembly. The input is the chip's LMP
// subversion (2 bytes, little-endian), its ROM version, the configuration's length and bytes,
// then the EPATCH file. A patch that is built must be the file's bytes, the firmware version and
// the configuration, and never longer than the file allows.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Core/IOS/USB/Bluetooth/RealtekFirmwareLoader.h"
#include "FuzzSupport.h"

using IOS::HLE::RealtekFirmwareLoader;

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // The files of the tests' Python writer.
  const auto folder = FreshScratchFolder();
  const std::string line = std::string("/usr/bin/python3 '") + VELMORA_EPATCH_WRITER + "' '" +
                           folder.string() + "' >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0)
    Fail("the EPATCH writer failed: " + line);
  std::vector<Bytes> seeds;
  std::ifstream cases(folder / "cases.txt");
  std::string name;
  unsigned subversion = 0;
  unsigned rom = 0;
  while (cases >> name >> std::hex >> subversion >> rom)
  {
    const auto read = [&](const std::string& suffix)
    {
      std::ifstream file(folder / (name + suffix), std::ios::binary);
      return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    const Bytes config = read(".config");
    const Bytes firmware = read(".bin");
    Bytes seed{static_cast<u8>(subversion), static_cast<u8>(subversion >> 8), static_cast<u8>(rom),
               static_cast<u8>(config.size())};
    seed.insert(seed.end(), config.begin(), config.end());
    seed.insert(seed.end(), firmware.begin(), firmware.end());
    seeds.push_back(seed);
  }
  if (seeds.empty())
    Fail("the EPATCH writer wrote no cases");
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 4 || size < 4u + data[3])
    return 0;
  RealtekFirmwareLoader::LocalVersion version;
  version.lmp_subversion = static_cast<u16>(data[0] | (data[1] << 8));
  const u8 rom = data[2];
  const std::span<const u8> config(data + 4, data[3]);
  const std::span<const u8> firmware(data + 4 + data[3], size - 4 - data[3]);
  const Fuzz::Bytes patch = RealtekFirmwareLoader::BuildPatch(firmware, config, version, rom);
  if (patch.empty())
    return 0;
  VELMORA_FUZZ_CHECK(patch.size() >= 4 + config.size());
  VELMORA_FUZZ_CHECK(patch.size() - config.size() <= firmware.size());
  VELMORA_FUZZ_CHECK(std::equal(config.begin(), config.end(), patch.end() - config.size()));
  // The firmware version stands just before the configuration.
  VELMORA_FUZZ_CHECK(
      std::equal(firmware.begin() + 8, firmware.begin() + 12, patch.end() - config.size() - 4));
  return 0;
}
