/*
 * Builds the texts that go to the mail service and reads those that come back. For a check,
 * CheckRequestBody carries the challenge and CheckProof computes a keyed digest over that
 * challenge and the values of the reply. For a send, SendLoginPart names the account and
 * ParseSendReply picks out one code per mail. The functions keep no state between calls.
 */
#include "Core/IOS/Network/KD/Mail/MailParser.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "Common/Crypto/HMAC.h"
#include "Common/Text/StringUtil.h"
#include "Core/IOS/Network/KD/NetKDRequest.h"

namespace IOS::HLE::NWC24::Mail
{
std::string CheckRequestBody(std::string_view mlchkid, u64 challenge)
{
  return fmt::format("mlchkid={}&chlng={}", mlchkid, challenge);
}

std::string CheckProofMessage(u64 challenge, u64 user_id, std::string_view mail_flag,
                              std::string_view interval)
{
  // Challenge 5 and user id 42 start the message with "5", then "w0000000000000042" on the next
  // line; no line break follows the interval.
  return fmt::format("{}\nw{:016}\n{}\n{}", challenge, user_id, mail_flag, interval);
}

std::optional<std::string> CheckProof(std::span<const u8> key, u64 challenge, u64 user_id,
                                      std::string_view mail_flag, std::string_view interval)
{
  const std::string message = CheckProofMessage(challenge, user_id, mail_flag, interval);
  std::array<u8, 20> digest{};
  if (!Common::HMACSHA1(key, std::span(reinterpret_cast<const u8*>(message.data()), message.size()),
                        digest.data()))
  {
    return std::nullopt;
  }
  return Common::BytesToHexDigits(digest);
}

bool MailFlagChanged(std::string_view reply_flag, std::span<const u8> stored_flag)
{
  // Characters past either end count as zero, so "abc" equals a stored "abc" padded with zeros,
  // while "ab" differs from it at index 2.
  for (size_t i = 0; i < kMailFlagCompareLength; ++i)
  {
    const u8 ours = i < reply_flag.size() ? static_cast<u8>(reply_flag[i]) : 0;
    const u8 stored = i < stored_flag.size() ? stored_flag[i] : 0;
    if (ours != stored)
      return true;
    if (ours == 0)
      return false;
  }
  return false;
}

std::optional<u32> ParseSpanHeader(std::string_view text)
{
  if (text.empty())
    return 0;
  // strtoul would take a sign and wrap a negative number.
  if (text.front() == '-' || text.front() == '+' || text.front() == ' ')
    return std::nullopt;
  // A string_view need not end in a NUL, which strtoull relies on.
  const std::string copy(text);
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would be
  // taken for a new one.
  errno = 0;
  const unsigned long long value = std::strtoull(copy.c_str(), &end, 0);
  // Base 0 reads "0x10" as 16 and "010" as 8. Trailing text such as "12a" leaves end short of the
  // copy's end, and 4294967296 is one above the largest value accepted.
  if (errno != 0 || end != copy.c_str() + copy.size() || value > std::numeric_limits<u32>::max())
    return std::nullopt;
  return static_cast<u32>(value);
}

std::string SendLoginPart(u64 user_id, std::string_view password)
{
  return fmt::format("mlid=w{:016}\r\npasswd={}", user_id, password);
}

std::vector<SendResult> ParseSendReply(std::string_view reply, std::span<const u32> entry_ids)
{
  std::vector<SendResult> results;
  results.reserve(entry_ids.size());
  // Results keep the order of entry_ids, with one for each id even when its code does not read: id
  // 7 is looked up as "cd7".
  for (const u32 id : entry_ids)
  {
    results.push_back({id, NetKDRequestDevice::ParseCgiCode(
                               NetKDRequestDevice::FindCgiValue(reply, fmt::format("cd{}", id)))});
  }
  return results;
}
} // namespace IOS::HLE::NWC24::Mail
