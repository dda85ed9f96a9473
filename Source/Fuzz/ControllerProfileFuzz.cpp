// The runner's controller profile, GCPadNew.ini. The first byte chooses the part: a profile
// file read back as its list of devices, or up to five device names (NUL-separated) written
// as a profile. A list that is written reads back exactly, through the runner's reader and the
// emulator's INI reader alike; a refused one leaves no file and says why.
#include <string>
#include <vector>

#include "Common/Formats/IniFile.h"
#include "FuzzSupport.h"
#include "runner/Settings/ControllerProfile.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  const std::string profile = std::string(1, '\0') +
                              "[GCPad1]\nDevice = SDL/0/Pad One\nButtons/A = `Button A`\n"
                              "[GCPad3]\n  Device   =  SDL/1/Third \r\n[Other]\nDevice = x\n";
  const std::string names = std::string("\x01") + "SDL/0/Pad \"One\"" + '\0' + "SDL/1/b";
  return {Bytes(profile.begin(), profile.end()), Bytes(names.begin(), names.end())};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const std::filesystem::path user = Fuzz::FreshScratchFolder();
  const std::filesystem::path path = corvane::frontend::GetControllerProfilePath(user);
  if (data[0] % 2 == 0)
  {
    std::filesystem::create_directories(path.parent_path());
    Fuzz::WriteFile(path, {data + 1, size - 1});
    for (const std::string& device : corvane::frontend::ReadProfileDevices(user))
      VELMORA_FUZZ_CHECK(!device.empty());
    return 0;
  }

  std::vector<std::string> devices(1);
  for (size_t i = 1; i < size; ++i)
  {
    if (data[i] != 0)
      devices.back().push_back(static_cast<char>(data[i]));
    else if (devices.size() < 5)
      devices.emplace_back();
  }
  std::string message;
  if (!corvane::frontend::WriteControllerProfile(user, devices, &message))
  {
    VELMORA_FUZZ_CHECK(!message.empty());
    VELMORA_FUZZ_CHECK(!corvane::frontend::ControllerProfileExists(user));
    return 0;
  }
  VELMORA_FUZZ_CHECK(corvane::frontend::ReadProfileDevices(user) == devices);
  Common::IniFile ini;
  VELMORA_FUZZ_CHECK(ini.Load(path.string()));
  for (size_t pad = 0; pad < devices.size(); ++pad)
  {
    const Common::IniFile::Section* section = ini.GetSection("GCPad" + std::to_string(pad + 1));
    std::string device;
    VELMORA_FUZZ_CHECK(section && section->Get("Device", &device) && device == devices[pad]);
  }
  return 0;
}
