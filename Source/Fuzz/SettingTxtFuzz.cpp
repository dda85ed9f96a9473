// setting.txt: the scrambled 256-byte settings file of the console.
#include <algorithm>
#include <cstring>

#include "Common/Text/SettingsHandler.h"
#include "FuzzSupport.h"

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  Common::SettingsHandler writer;
  writer.AddSetting("AREA", "USA");
  writer.AddSetting("MODEL", "RVL-001(USA)");
  writer.AddSetting("CODE", "LU");
  writer.AddSetting("SERNO", "123456789");
  writer.AddSetting("VIDEO", "NTSC");
  writer.AddSetting("GAME", "US");
  const auto& bytes = writer.GetBytes();
  return {Bytes(bytes.begin(), bytes.end())};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Common::SettingsHandler::Buffer buffer{};
  std::memcpy(buffer.data(), data, std::min(size, buffer.size()));
  const std::string text = Common::SettingsHandler::Decode(buffer);
  VELMORA_FUZZ_CHECK(text.size() <= buffer.size());
  for (const char* key : {"AREA", "MODEL", "CODE", "SERNO", "VIDEO", "GAME", ""})
    Common::SettingsHandler::GetValue(text, key);

  // A value whose whole line made it into the file reads back (a long one may not fit in the
  // 256 bytes once lines are shifted to avoid NUL bytes).
  if (size > buffer.size())
  {
    const std::string value(reinterpret_cast<const char*>(data + buffer.size()),
                            std::min<size_t>(size - buffer.size(), 64));
    if (value.find_first_of("\r\n") == std::string::npos && value.find('\0') == std::string::npos)
    {
      Common::SettingsHandler writer;
      writer.AddSetting("KEY", value);
      const std::string written = Common::SettingsHandler::Decode(writer.GetBytes());
      if (written.find("KEY=" + value + "\n") != std::string::npos)
        VELMORA_FUZZ_CHECK(Common::SettingsHandler::GetValue(written, "KEY") == value);
    }
  }
  return 0;
}
