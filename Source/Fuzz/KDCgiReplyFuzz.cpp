// A reply of the WiiConnect24 account service as the KD request device reads it: the values of
// its keys and the reply code. A value is one line's, with no line break and no surrounding
// whitespace; a code read is the number strtoll reads from the whole value.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Core/IOS/Network/KD/NetKDRequest.h"
#include "FuzzSupport.h"

namespace
{
using IOS::HLE::NetKDRequestDevice;

Fuzz::Bytes Text(std::string_view text)
{
  return Fuzz::Bytes(text.begin(), text.end());
}

bool IsWhitespace(char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  return {Text("cd=100\npasswd=secret\nmlchkid=0123456789abcdef0123456789abcdef\n"),
          Text("cd=0x64\r\nmlchkid=x\r\n"),
          Text("cd=-0144\n"),
          Text("cd=1=2\ncd=3"),
          Text("cd= 99999999999999999999 \n"),
          Text(std::string("cd=1\0002\n", 7))};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"cd", "passwd", "mlchkid", ""})
  {
    const std::string value = NetKDRequestDevice::FindCgiValue(reply, key);
    VELMORA_FUZZ_CHECK(value.find('\n') == std::string::npos);
    VELMORA_FUZZ_CHECK(value.find('=') == std::string::npos);
    VELMORA_FUZZ_CHECK(value.empty() ||
                       (!IsWhitespace(value.front()) && !IsWhitespace(value.back())));
    VELMORA_FUZZ_CHECK(value.empty() || reply.find(value) != std::string_view::npos);
  }

  // The code parser on the raw text too, NUL bytes and all.
  for (const std::string& text :
       {NetKDRequestDevice::FindCgiValue(reply, "cd"), std::string(reply)})
  {
    const std::optional<s32> code = NetKDRequestDevice::ParseCgiCode(text);
    if (!code || text.find('\0') != std::string::npos)
    {
      VELMORA_FUZZ_CHECK(!code || text.empty());
      continue;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 0);
    VELMORA_FUZZ_CHECK(errno == 0 && end == text.c_str() + text.size() && value == *code);
  }
  return 0;
}
