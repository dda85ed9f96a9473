#pragma once

// The WiiConnect24 account: the 1024-byte "WcCf" record of "/shared2/wc24/nwc24msg.cfg" with
// the user id, its creation stage, the mail password and check id and the service URLs.

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Common/CommonTypes.h"

namespace IOS::HLE::FS
{
class FileSystem;
}

namespace IOS::HLE::NWC24
{
class NWC24Config final
{
public:
  static constexpr size_t kRecordSize = 1024;
  static constexpr u32 kVersion = 8;
  static constexpr u32 kIdGenerations = 32;
  static constexpr size_t kMailDomainSize = 64;
  static constexpr size_t kPasswordSize = 32;
  static constexpr size_t kMlchkidSize = 36;
  static constexpr size_t kUrlSize = 128;
  static constexpr size_t kUrlSlots = 5;

  // The configuration check's results, only logged.
  static constexpr s32 kDamaged = -14;
  static constexpr s32 kWrongVersion = -27;

  enum class UrlSlot : u32
  {
    Account = 0,
    Check = 1,
    Receive = 2,
    Delete = 3,
    Send = 4,
  };

  // Loads the file (ReadConfig).
  explicit NWC24Config(std::shared_ptr<FS::FileSystem> fs);

  // Loads and checks the file; a missing or short one is replaced with the defaults, after a
  // short one is moved aside. Damaged content is logged and used as read.
  void ReadConfig();
  // Replaces the file and the record with the defaults.
  void ResetConfig();
  void WriteConfig(const std::string& path) const;
  void WriteCFG() const;
  void WriteCBK() const;

  // The sum of the record's big-endian words before the checksum field. The writers store the
  // record as it is: a caller that changes fields stores this first.
  u32 CalculateChecksum() const;
  u32 Checksum() const;
  void SetChecksum(u32 checksum);

  u32 Version() const;
  u64 Id() const;
  void SetId(u64 id);
  u32 IdGen() const;
  void IncrementIdGen();
  u32 CreationStage() const;
  void SetCreationStage(u32 stage);

  // The texts are cut at their first zero byte and at their field's size.
  std::string GetMailDomain() const;
  std::string GetPassword() const;
  // Stores at most 32 bytes, zero-filled; the field's last byte is always zero.
  void SetPassword(std::string_view password);
  std::string GetMlchkid() const;
  void SetMlchkid(std::string_view mlchkid);
  std::string GetURL(UrlSlot slot) const;
  std::string GetAccountURL() const { return GetURL(UrlSlot::Account); }
  std::string GetCheckURL() const { return GetURL(UrlSlot::Check); }
  std::string GetSendURL() const { return GetURL(UrlSlot::Send); }

  // The record in file byte order.
  std::array<u8, kRecordSize> GetRecord() const;

private:
  void ReadConfigLocked();
  void MakeDefaults();
  u32 CalculateChecksumLocked() const;
  void WriteConfigLocked(const std::string& path) const;
  std::string GetText(size_t offset, size_t size) const;
  void SetText(size_t offset, size_t size, std::string_view text);

  std::shared_ptr<FS::FileSystem> m_fs;
  // The CPU thread and the KD workers share the account.
  mutable std::mutex m_mutex;
  std::array<u8, kRecordSize> m_data{};
};
} // namespace IOS::HLE::NWC24
