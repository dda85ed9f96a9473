// Replies of the WiiConnect24 mail service as the KD request device reads them: a check reply's
// values, its proof and mail flag, the span headers, and a send reply's per-mail codes.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "Core/IOS/Network/KD/Mail/MailParser.h"
#include "Core/IOS/Network/KD/NetKDRequest.h"
#include "FuzzSupport.h"

namespace
{
using IOS::HLE::NetKDRequestDevice;
namespace Mail = IOS::HLE::NWC24::Mail;

Fuzz::Bytes Text(std::string_view text)
{
  return Fuzz::Bytes(text.begin(), text.end());
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  return {
      Text("cd=100\nres=0123456789abcdef0123456789abcdef01234567\nmail.flag=abc\ninterval=15\n"),
      Text("cd=100\r\ncd1=100\r\ncd2=203\r\ncd4294967295=-5\r\n"),
      Text("cd=100\ncd5=4294967396\ncd7=0x64\n"),
      Text("span=0x3c\n"),
      Text("span=-1\nmail.flag=0123456789012345678901234\n"),
      Text(std::string_view("cd1=1\0002\nmail.flag=a\0b\n", 22))};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view reply(reinterpret_cast<const char*>(data), size);

  // The proof is 40 lowercase hexadecimal digits whatever the values and the key are.
  const std::string flag = NetKDRequestDevice::FindCgiValue(reply, "mail.flag");
  const std::string interval = NetKDRequestDevice::FindCgiValue(reply, "interval");
  const std::span<const u8> key(data, std::min<size_t>(size, 20));
  const std::optional<std::string> proof =
      Mail::CheckProof(key, size, 1234567890123, flag, interval);
  VELMORA_FUZZ_CHECK(proof && proof->size() == 40 &&
                     proof->find_first_not_of("0123456789abcdef") == std::string::npos);

  // A flag equals itself, and differs from the reply when any of its first 22 bytes differs
  // before a NUL.
  std::vector<u8> stored(flag.begin(), flag.end());
  stored.resize(40, 0);
  VELMORA_FUZZ_CHECK(!Mail::MailFlagChanged(flag, stored));
  std::vector<u8> raw(reply.begin(), reply.end());
  raw.resize(40, 0);
  const bool changed = Mail::MailFlagChanged(flag, raw);
  bool differs = false;
  for (size_t i = 0; i < Mail::kMailFlagCompareLength; ++i)
  {
    const u8 ours = static_cast<u8>(stored[i]);
    if (ours != raw[i])
    {
      differs = true;
      break;
    }
    if (ours == 0)
      break;
  }
  VELMORA_FUZZ_CHECK(changed == differs);

  // A span reads only as the whole text in some C base, unsigned and within 32 bits.
  for (const std::string& text :
       {NetKDRequestDevice::FindCgiValue(reply, "span"), std::string(reply)})
  {
    const std::optional<u32> span = Mail::ParseSpanHeader(text);
    if (text.empty())
    {
      VELMORA_FUZZ_CHECK(span == 0u);
      continue;
    }
    if (!span)
      continue;
    VELMORA_FUZZ_CHECK(text.find('\0') == std::string::npos && text.front() != '-');
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    VELMORA_FUZZ_CHECK(errno == 0 && end == text.c_str() + text.size() && value == *span);
  }

  // Each mail's code is the "cd{id}" value read as a reply code.
  const std::vector<u32> ids{1, 2, 5, 0xFFFFFFFF};
  const std::vector<Mail::SendResult> results = Mail::ParseSendReply(reply, ids);
  VELMORA_FUZZ_CHECK(results.size() == ids.size());
  for (size_t i = 0; i < ids.size(); ++i)
  {
    VELMORA_FUZZ_CHECK(results[i].entry_id == ids[i]);
    VELMORA_FUZZ_CHECK(results[i].code ==
                       NetKDRequestDevice::ParseCgiCode(
                           NetKDRequestDevice::FindCgiValue(reply, fmt::format("cd{}", ids[i]))));
  }
  return 0;
}
