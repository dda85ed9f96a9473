/*
 * Keeps the account record as the exact bytes of its file, and each getter and setter converts one
 * field at a fixed offset. Construction loads the file, or builds defaults from the configured
 * hosts when it cannot be read whole. Setters change memory only: to save, a caller recomputes the
 * checksum, stores it and then calls WriteCFG or WriteCBK. Public methods lock the mutex and hand
 * over to the Locked functions, MakeDefaults, GetText and SetText, which expect it to be held,
 * since locking twice would deadlock.
 */
#include "Core/IOS/Network/KD/NWC24Config.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "Common/BigEndian.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"
#include "Core/IOS/FS/FileSystem.h"
#include "Core/IOS/Network/KD/WC24File.h"

namespace IOS::HLE::NWC24
{
namespace
{
const std::string kConfigPath = "/shared2/wc24/nwc24msg.cfg";
const std::string kBackupPath = "/shared2/wc24/nwc24msg.cbk";

constexpr std::array<u8, 4> kMagic{'W', 'c', 'C', 'f'};

// Offsets in the record.
constexpr size_t kVersionOffset = 4;
constexpr size_t kIdOffset = 8;
constexpr size_t kIdGenOffset = 16;
constexpr size_t kCreationStageOffset = 20;
constexpr size_t kMailDomainOffset = 24;
constexpr size_t kPasswordOffset = 88;
constexpr size_t kMlchkidOffset = 120;
constexpr size_t kUrlsOffset = 156;
constexpr size_t kChecksumOffset = 1020;
// 156 + 5 * 128 = 796, and the 224 bytes after the URLs lead up to the checksum at 1020.
static_assert(kUrlsOffset + NWC24Config::kUrlSlots * NWC24Config::kUrlSize + 224 ==
              kChecksumOffset);
static_assert(kChecksumOffset + 4 == NWC24Config::kRecordSize);

// The defaults point at the configured hosts, every slot over HTTPS: the send slot carries the
// mail password.
struct DefaultUrl
{
  const Config::Info<std::string>* host;
  std::string_view path;
};
// The order must match UrlSlot, since the position here picks the slot in the record: the send
// URL, at index 4, is stored at 156 + 4 * 128 = 668.
const std::array<DefaultUrl, NWC24Config::kUrlSlots> kDefaultUrls{{
    {&Config::MAIN_WC24_ACCOUNT_HOST, "/cgi-bin/account.cgi"},
    {&Config::MAIN_WC24_CHECK_HOST, "/cgi-bin/check.cgi"},
    {&Config::MAIN_WC24_MAIL_HOST, "/cgi-bin/receive.cgi"},
    {&Config::MAIN_WC24_MAIL_HOST, "/cgi-bin/delete.cgi"},
    {&Config::MAIN_WC24_MAIL_HOST, "/cgi-bin/send.cgi"},
}};
} // namespace

NWC24Config::NWC24Config(std::shared_ptr<FS::FileSystem> fs) : m_fs(std::move(fs))
{
  ReadConfig();
}

void NWC24Config::ReadConfig()
{
  std::lock_guard lock(m_mutex);
  ReadConfigLocked();
}

void NWC24Config::ReadConfigLocked()
{
  const ImageRead read = ReadImage(*m_fs, kConfigPath, m_data);
  if (!read.complete)
  {
    // The read went straight into m_data, so whatever a short file left there is wiped by the
    // defaults.
    MakeDefaults();
    // A file that is there but cannot be read whole may hold the account still: it is kept
    // aside, and when that fails the defaults stay in memory only.
    if (read.exists && !SetFileAside(*m_fs, kConfigPath))
      return;
    WriteConfigLocked(kConfigPath);
    return;
  }

  // The checks run in order and the first to fail sets the result. It serves only the log: the
  // record is neither repaired nor replaced, so an account with a bad checksum keeps its id and
  // password.
  s32 result = 0;
  const u32 stored_checksum = Common::GetBE32(m_data.data() + kChecksumOffset);
  const u32 computed_checksum = CalculateChecksumLocked();
  if (!std::equal(kMagic.begin(), kMagic.end(), m_data.begin()))
  {
    ERROR_LOG_FMT(IOS_WC24, "Magic mismatch");
    result = kDamaged;
  }
  else if (stored_checksum != computed_checksum)
  {
    ERROR_LOG_FMT(IOS_WC24, "Checksum mismatch expected {:X} and got {:X}", computed_checksum,
                  stored_checksum);
    result = kDamaged;
  }
  else if (Common::GetBE32(m_data.data() + kIdGenOffset) >= kIdGenerations)
  {
    ERROR_LOG_FMT(IOS_WC24, "Id gen error");
    result = kDamaged;
  }
  else if (Common::GetBE32(m_data.data() + kVersionOffset) != kVersion)
  {
    result = kWrongVersion;
  }
  if (result != 0)
    ERROR_LOG_FMT(IOS_WC24, "There is an error in the config for for WC24: {}", result);
}

// The account in memory is lost along with the one in the main file; the backup file is not
// touched.
void NWC24Config::ResetConfig()
{
  std::lock_guard lock(m_mutex);
  MakeDefaults();
  WriteConfigLocked(kConfigPath);
}

// The caller holds the mutex. Clearing the record first leaves the user id, generation, creation
// stage, password and check id at zero, and provides the zero bytes that end the URLs copied
// below.
void NWC24Config::MakeDefaults()
{
  m_data.fill(0);
  std::copy(kMagic.begin(), kMagic.end(), m_data.begin());
  Common::PutBE32(m_data.data() + kVersionOffset, kVersion);
  const std::string mail_host = Config::Get(Config::MAIN_WC24_MAIL_HOST);
  // Without a mail host the domain stays empty instead of becoming a lone "@".
  if (!mail_host.empty())
    SetText(kMailDomainOffset, kMailDomainSize, "@" + mail_host);
  for (size_t slot = 0; slot < kUrlSlots; ++slot)
  {
    // A slot whose host is not configured stays zero, and GetURL then gives an empty string.
    const std::string host = Config::Get(*kDefaultUrls[slot].host);
    if (host.empty())
      continue;
    // Only the last byte of a URL slot is not forced to zero: the field ends at its size.
    const std::string url = fmt::format("https://{}{}", host, kDefaultUrls[slot].path);
    // A longer URL is cut at 128 bytes. One of exactly 128 fills the slot without a zero byte, and
    // GetText then stops at the slot's end.
    const size_t length = std::min(url.size(), kUrlSize);
    std::memcpy(m_data.data() + kUrlsOffset + slot * kUrlSize, url.data(), length);
  }
  // This comes last because the sum covers the fields set above; a later change would make it
  // stale.
  Common::PutBE32(m_data.data() + kChecksumOffset, CalculateChecksumLocked());
}

void NWC24Config::WriteConfig(const std::string& path) const
{
  std::lock_guard lock(m_mutex);
  WriteConfigLocked(path);
}

// The caller holds the mutex, so no setter can change the record during the write. The stored
// checksum goes out unchanged, whether or not it matches.
void NWC24Config::WriteConfigLocked(const std::string& path) const
{
  WriteImage(*m_fs, path, m_data,
             fmt::format("Failed to open or write WC24 config file at {}", path));
}

void NWC24Config::WriteCFG() const
{
  WriteConfig(kConfigPath);
}

void NWC24Config::WriteCBK() const
{
  WriteConfig(kBackupPath);
}

u32 NWC24Config::CalculateChecksum() const
{
  std::lock_guard lock(m_mutex);
  return CalculateChecksumLocked();
}

// Adds the 255 words at offsets 0 to 1016, leaving out the checksum itself. The unsigned sum wraps
// modulo 2^32: 0xFFFFFFFF plus 2 gives 1.
u32 NWC24Config::CalculateChecksumLocked() const
{
  u32 sum = 0;
  for (size_t offset = 0; offset < kChecksumOffset; offset += 4)
    sum += Common::GetBE32(m_data.data() + offset);
  return sum;
}

u32 NWC24Config::Checksum() const
{
  std::lock_guard lock(m_mutex);
  return Common::GetBE32(m_data.data() + kChecksumOffset);
}

void NWC24Config::SetChecksum(u32 checksum)
{
  std::lock_guard lock(m_mutex);
  Common::PutBE32(m_data.data() + kChecksumOffset, checksum);
}

u32 NWC24Config::Version() const
{
  std::lock_guard lock(m_mutex);
  return Common::GetBE32(m_data.data() + kVersionOffset);
}

u64 NWC24Config::Id() const
{
  std::lock_guard lock(m_mutex);
  return Common::GetBE64(m_data.data() + kIdOffset);
}

void NWC24Config::SetId(u64 id)
{
  std::lock_guard lock(m_mutex);
  Common::PutBE64(m_data.data() + kIdOffset, id);
}

u32 NWC24Config::IdGen() const
{
  std::lock_guard lock(m_mutex);
  return Common::GetBE32(m_data.data() + kIdGenOffset);
}

void NWC24Config::IncrementIdGen()
{
  std::lock_guard lock(m_mutex);
  // The read and the write share one lock, so two threads cannot both advance from the same value.
  // The generation after 31 is 0, which keeps it within the range ReadConfigLocked accepts.
  const u32 id_gen = Common::GetBE32(m_data.data() + kIdGenOffset);
  Common::PutBE32(m_data.data() + kIdGenOffset, (id_gen + 1) % kIdGenerations);
}

u32 NWC24Config::CreationStage() const
{
  std::lock_guard lock(m_mutex);
  return Common::GetBE32(m_data.data() + kCreationStageOffset);
}

void NWC24Config::SetCreationStage(u32 stage)
{
  std::lock_guard lock(m_mutex);
  Common::PutBE32(m_data.data() + kCreationStageOffset, stage);
}

std::string NWC24Config::GetMailDomain() const
{
  std::lock_guard lock(m_mutex);
  return GetText(kMailDomainOffset, kMailDomainSize);
}

std::string NWC24Config::GetPassword() const
{
  std::lock_guard lock(m_mutex);
  return GetText(kPasswordOffset, kPasswordSize);
}

void NWC24Config::SetPassword(std::string_view password)
{
  std::lock_guard lock(m_mutex);
  SetText(kPasswordOffset, kPasswordSize, password);
}

std::string NWC24Config::GetMlchkid() const
{
  std::lock_guard lock(m_mutex);
  return GetText(kMlchkidOffset, kMlchkidSize);
}

void NWC24Config::SetMlchkid(std::string_view mlchkid)
{
  std::lock_guard lock(m_mutex);
  SetText(kMlchkidOffset, kMlchkidSize, mlchkid);
}

std::string NWC24Config::GetURL(UrlSlot slot) const
{
  std::lock_guard lock(m_mutex);
  // A value outside the enumeration is held to the last slot, so 7 reads the send URL and not the
  // bytes behind the table.
  const size_t index = std::min(static_cast<size_t>(slot), kUrlSlots - 1);
  return GetText(kUrlsOffset + index * kUrlSize, kUrlSize);
}

std::array<u8, NWC24Config::kRecordSize> NWC24Config::GetRecord() const
{
  std::lock_guard lock(m_mutex);
  // Returns a copy made under the lock, so later setters do not alter what the caller holds.
  return m_data;
}

std::string NWC24Config::GetText(size_t offset, size_t size) const
{
  const char* begin = reinterpret_cast<const char*>(m_data.data() + offset);
  // When the field has no zero byte, find returns its end and the whole field is the text; the
  // next field is never read.
  return std::string(begin, std::find(begin, begin + size, '\0'));
}

void NWC24Config::SetText(size_t offset, size_t size, std::string_view text)
{
  u8* field = m_data.data() + offset;
  // A text as long as the field or longer loses its end: of a 40-byte password 32 bytes are
  // copied, and the last of these is then zeroed, leaving 31.
  const size_t length = std::min(text.size(), size);
  std::memcpy(field, text.data(), length);
  // Zeroing the rest removes what a longer earlier text left behind, which would otherwise still
  // count in the checksum.
  std::fill(field + length, field + size, u8(0));
  field[size - 1] = 0;
}
} // namespace IOS::HLE::NWC24
