#pragma once

// The mail service's side of a check and a send: the proof a check reply carries, the mail flag
// it reports, its span headers and the per-mail codes of a send reply. Pure text work, so that
// the device's tasks and the fuzzer share it.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

namespace IOS::HLE::NWC24::Mail
{
// Mail longer than this is dropped instead of sent.
constexpr u32 kMaxMailSize = 208952;
// How many characters of the mail flag decide whether it changed.
constexpr size_t kMailFlagCompareLength = 22;

// The request body of a check.
std::string CheckRequestBody(std::string_view mlchkid, u64 challenge);
// The text the service signs: challenge, user id, mail flag and interval, one per line.
std::string CheckProofMessage(u64 challenge, u64 user_id, std::string_view mail_flag,
                              std::string_view interval);
// The proof with the key (GetMailCheckKey) as 40 lowercase hexadecimal digits, or nothing when
// the digest failed.
std::optional<std::string> CheckProof(std::span<const u8> key, u64 challenge, u64 user_id,
                                      std::string_view mail_flag, std::string_view interval);
// Whether the reply's flag differs from the stored one in its first 22 characters, the
// comparison also ending at the first NUL.
bool MailFlagChanged(std::string_view reply_flag, std::span<const u8> stored_flag);
// A span header as an unsigned 32-bit number in any C base; empty text reads as 0.
std::optional<u32> ParseSpanHeader(std::string_view text);
// The "mlid" part of a send form.
std::string SendLoginPart(u64 user_id, std::string_view password);

// One mail's code in a send reply: nothing when the "cd{id}" value does not read.
struct SendResult
{
  u32 entry_id;
  std::optional<s32> code;
};
std::vector<SendResult> ParseSendReply(std::string_view reply, std::span<const u32> entry_ids);
} // namespace IOS::HLE::NWC24::Mail
