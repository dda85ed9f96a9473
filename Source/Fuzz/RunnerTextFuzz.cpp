// The runner's text inputs: config.ini (parse, save, load again: no key lost) and automation
// command files (parse; a command's path is either refused or inside the automation folder).
#include <algorithm>
#include <string>

#include "FuzzSupport.h"
#include "runner/Automation/AutomationCommand.h"
#include "runner/Settings/FrontendSettings.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  const std::string config = "[Video]\nresolution=1920x1080\nbackend=Vulkan\nmsaa=4\n"
                             "[Input]\ncontroller=SDL/0/Active\ncontroller1=SDL/0/A\n"
                             "controller3=SDL/0/C\n[Netplay]\nnickname=Player\nbuffer=auto\n";
  const std::string pad = "command=pad_frames\nport=1\nframes=30\nmain_x=-0.5\na=1\n";
  const std::string memory = "command=read_memory\naddress=0x80003100\nsize=32\npath=dump/a.bin\n";
  const std::string screenshot = "command=screenshot\npath=shots/../shots/frame\n";
  return {Bytes(config.begin(), config.end()), Bytes(pad.begin(), pad.end()),
          Bytes(memory.begin(), memory.end()), Bytes(screenshot.begin(), screenshot.end())};
}

namespace
{
namespace fs = std::filesystem;
using corvane::frontend::FrontendSettings;

void CheckSettings(const std::string& text, const fs::path& folder)
{
  const FrontendSettings parsed = corvane::frontend::ParseFrontendSettings(text);
  if (!parsed.error.empty())
    return;
  std::string error;
  if (!corvane::frontend::SaveFrontendSettings(folder, parsed, &error))
    return;
  const FrontendSettings loaded = corvane::frontend::LoadFrontendSettings(folder, false);
  VELMORA_FUZZ_CHECK(loaded.error.empty());
  VELMORA_FUZZ_CHECK(loaded.controller == parsed.controller);
  const size_t saved = std::min<size_t>(parsed.controllers.size(), 4);
  VELMORA_FUZZ_CHECK(loaded.controllers.size() == saved);
  VELMORA_FUZZ_CHECK(
      std::equal(loaded.controllers.begin(), loaded.controllers.end(), parsed.controllers.begin()));
  VELMORA_FUZZ_CHECK(loaded.resolution == parsed.resolution);
  VELMORA_FUZZ_CHECK(loaded.nickname == parsed.nickname);
  VELMORA_FUZZ_CHECK(loaded.buffer == parsed.buffer);
}

void CheckCommand(const Fuzz::Bytes& bytes, const fs::path& folder)
{
  const fs::path automation = folder / "automation";
  corvane::CreateAutomationDirectories(automation);
  const fs::path file = automation / "commands" / "command.txt";
  Fuzz::WriteFile(file, bytes);
  corvane::AutomationCommand command;
  std::string error;
  if (!corvane::ParseAutomationCommand(file, command, error))
  {
    VELMORA_FUZZ_CHECK(!error.empty());
    return;
  }
  if (command.path.empty())
    return;
  const std::optional<fs::path> resolved = corvane::ResolveAutomationPath(automation, command.path);
  if (!resolved)
    return;
  const std::string inside = fs::weakly_canonical(automation).string() + "/";
  VELMORA_FUZZ_CHECK(resolved->string().starts_with(inside));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const fs::path folder = Fuzz::FreshScratchFolder();
  const Fuzz::Bytes bytes(data, data + size);
  CheckSettings(std::string(bytes.begin(), bytes.end()), folder);
  CheckCommand(bytes, folder);
  return 0;
}
