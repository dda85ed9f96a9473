#include "Core/IOS/Network/KD/NWC24DL.h"

#include <algorithm>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/BigEndian.h"
#include "Common/Logging/Log.h"
#include "Core/IOS/Network/KD/WC24File.h"

namespace IOS::HLE::NWC24
{
namespace
{
const std::string kDlListPath = "/shared2/wc24/nwc24dl.bin";

constexpr size_t kVersionOffset = 4;
constexpr size_t kRecordsOffset = 128;
constexpr size_t kRecordSize = 16;
constexpr size_t kEntriesOffset = 2048;
constexpr size_t kEntrySize = 512;
static_assert(kRecordsOffset + NWC24Dl::kMaxEntries * kRecordSize == kEntriesOffset);
static_assert(kEntriesOffset + NWC24Dl::kMaxEntries * kEntrySize == NWC24Dl::kFileSize);

// Offsets in a record.
constexpr size_t kNextDownloadTimeField = 4;

// Offsets in an entry.
constexpr size_t kFlagsField = 4;
constexpr size_t kLowTitleIdField = 8;
constexpr size_t kHighTitleIdField = 12;
constexpr size_t kMarginField = 28;
constexpr size_t kRetryField = 30;
constexpr size_t kSubtaskTypeField = 37;
constexpr size_t kSubtaskFlagsField = 38;
constexpr size_t kSubtaskBitmaskField = 40;
constexpr size_t kBaseTimeField = 44;
constexpr size_t kSubtaskTimesField = 52;
constexpr size_t kUrlField = 180;
constexpr size_t kContentNameField = 416;
static_assert(kSubtaskTimesField + 4 * NWC24Dl::kMaxSubtasks == kUrlField);
static_assert(kUrlField + NWC24Dl::kUrlSize == kContentNameField);
static_assert(kContentNameField + NWC24Dl::kContentNameSize == kEntrySize);

// Bits of the flags word.
constexpr u32 kRSASignedBit = 2;
constexpr u32 kEncryptedBit = 3;
constexpr u32 kSkipSchedulerBit = 5;
// Bit of the 16-bit subtask flags.
constexpr u32 kSubtaskDownloadDisabledBit = 9;
// Bits of the subtask bitmask that also name the suffixed fields.
constexpr u32 kUrlSuffixBit = 1;
constexpr u32 kContentNameSuffixBit = 0;

constexpr u64 kSecondsPerMinute = 60;
constexpr u64 kDefaultRetrySeconds = 86400;
} // namespace

NWC24Dl::NWC24Dl(std::shared_ptr<FS::FileSystem> fs) : m_fs(std::move(fs))
{
  if (ReadDlList())
    return;
  std::lock_guard lock(m_mutex);
  m_disabled = true;
  SetListAside(*m_fs, kDlListPath,
               "There is an error in the DL list for WC24. WiiConnect24 downloading will be "
               "unavailable for this current IOS session.",
               "Failed to delete the DL list.");
}

bool NWC24Dl::IsDisabled() const
{
  std::lock_guard lock(m_mutex);
  return m_disabled;
}

bool NWC24Dl::ReadDlList()
{
  std::lock_guard lock(m_mutex);
  // Checked beside the held list, so that a bad file read again leaves the list as it was.
  std::array<u8, kFileSize> bytes;
  if (!ReadImage(*m_fs, kDlListPath, bytes).complete)
  {
    ERROR_LOG_FMT(IOS_WC24, "Failed to read the DL list");
    return false;
  }
  if (Common::GetBE32(bytes.data()) != kMagic)
  {
    ERROR_LOG_FMT(IOS_WC24, "DL list magic mismatch");
    return false;
  }
  if (Common::GetBE32(bytes.data() + kVersionOffset) != kVersion)
  {
    ERROR_LOG_FMT(IOS_WC24, "DL list version mismatch");
    return false;
  }
  m_data = bytes;
  return true;
}

void NWC24Dl::WriteDlList() const
{
  std::lock_guard lock(m_mutex);
  ASSERT_MSG_WHERE(IOS_WC24, !m_disabled, "!IsDisabled()");
  // A disabled list is never written over the user's file.
  if (m_disabled)
    return;
  WriteImage(*m_fs, kDlListPath, m_data, "Failed to open or write WC24 DL list file");
}

std::optional<size_t> NWC24Dl::EntryStart(u16 entry) const
{
  ASSERT_MSG_WHERE(IOS_WC24, !m_disabled, "!IsDisabled()");
  ASSERT_MSG_WHERE(IOS_WC24, entry < kMaxEntries, "download list entry {} out of range", entry);
  if (entry >= kMaxEntries)
    return std::nullopt;
  return kEntriesOffset + kEntrySize * entry;
}

bool NWC24Dl::SubtaskInRange(u8 subtask) const
{
  ASSERT_MSG_WHERE(IOS_WC24, subtask < kMaxSubtasks, "download subtask {} out of range", subtask);
  return subtask < kMaxSubtasks;
}

u32 NWC24Dl::EntryWord(u16 entry, size_t field) const
{
  const std::optional<size_t> start = EntryStart(entry);
  return start ? Common::GetBE32(m_data.data() + *start + field) : 0;
}

bool NWC24Dl::EntryFlag(u16 entry, u32 bit) const
{
  return (EntryWord(entry, kFlagsField) >> bit) & 1;
}

bool NWC24Dl::DoesEntryExist(u16 entry) const
{
  std::lock_guard lock(m_mutex);
  return EntryWord(entry, kHighTitleIdField) != 0;
}

u64 NWC24Dl::GetNextDownloadTime(u16 entry) const
{
  std::lock_guard lock(m_mutex);
  if (!EntryStart(entry))
    return 0;
  const u32 minutes = Common::GetBE32(m_data.data() + kRecordsOffset + kRecordSize * entry +
                                      kNextDownloadTimeField);
  return u64(minutes) * kSecondsPerMinute;
}

u64 NWC24Dl::GetDownloadMargin(u16 entry) const
{
  std::lock_guard lock(m_mutex);
  const std::optional<size_t> start = EntryStart(entry);
  return start ? Common::GetBE16(m_data.data() + *start + kMarginField) * kSecondsPerMinute : 0;
}

u64 NWC24Dl::GetRetryTime(u16 entry) const
{
  std::lock_guard lock(m_mutex);
  const std::optional<size_t> start = EntryStart(entry);
  if (!start)
    return 0;
  const u16 minutes = Common::GetBE16(m_data.data() + *start + kRetryField);
  return minutes == 0 ? kDefaultRetrySeconds : minutes * kSecondsPerMinute;
}

u64 NWC24Dl::GetLastSubtaskDownloadTime(u16 entry, u8 subtask) const
{
  std::lock_guard lock(m_mutex);
  const std::optional<size_t> start = EntryStart(entry);
  if (!start || !SubtaskInRange(subtask))
    return 0;
  const u8* bytes = m_data.data() + *start;
  const u64 minutes = u64(Common::GetBE32(bytes + kSubtaskTimesField + 4 * subtask)) +
                      Common::GetBE32(bytes + kBaseTimeField);
  return minutes * kSecondsPerMinute;
}

void NWC24Dl::SetNextDownloadTime(u16 entry, u64 seconds, std::optional<u8> subtask)
{
  std::lock_guard lock(m_mutex);
  const std::optional<size_t> start = EntryStart(entry);
  if (!start)
    return;
  const u32 minutes = u32(seconds / kSecondsPerMinute);
  if (subtask && SubtaskInRange(*subtask))
    Common::PutBE32(m_data.data() + *start + kSubtaskTimesField + 4 * *subtask, minutes);
  Common::PutBE32(m_data.data() + kRecordsOffset + kRecordSize * entry + kNextDownloadTimeField,
                  minutes);
}

bool NWC24Dl::IsEncrypted(u16 entry) const
{
  std::lock_guard lock(m_mutex);
  return EntryFlag(entry, kEncryptedBit);
}

bool NWC24Dl::IsRSASigned(u16 entry) const
{
  std::lock_guard lock(m_mutex);
  return EntryFlag(entry, kRSASignedBit);
}

bool NWC24Dl::SkipSchedulerDownload(u16 entry) const
{
  std::lock_guard lock(m_mutex);
  return EntryFlag(entry, kSkipSchedulerBit);
}

bool NWC24Dl::HasSubtask(u16 entry) const
{
  std::lock_guard lock(m_mutex);
  const std::optional<size_t> start = EntryStart(entry);
  if (!start)
    return false;
  const u8 type = m_data[*start + kSubtaskTypeField];
  return type >= 1 && type <= 4;
}

bool NWC24Dl::IsSubtaskDownloadDisabled(u16 entry) const
{
  std::lock_guard lock(m_mutex);
  const std::optional<size_t> start = EntryStart(entry);
  if (!start)
    return false;
  return (Common::GetBE16(m_data.data() + *start + kSubtaskFlagsField) >>
          kSubtaskDownloadDisabledBit) &
         1;
}

bool NWC24Dl::IsValidSubtask(u16 entry, u8 subtask) const
{
  std::lock_guard lock(m_mutex);
  const u32 bitmask = EntryWord(entry, kSubtaskBitmaskField);
  return SubtaskInRange(subtask) && ((bitmask >> subtask) & 1);
}

std::string NWC24Dl::EntryText(u16 entry, size_t field, size_t size, std::optional<u8> subtask,
                               u32 suffix_bit) const
{
  const std::optional<size_t> start = EntryStart(entry);
  if (!start)
    return {};
  // A field without a zero byte ends at its size.
  const char* begin = reinterpret_cast<const char*>(m_data.data() + *start + field);
  std::string text(begin, std::find(begin, begin + size, '\0'));
  const u32 bitmask = Common::GetBE32(m_data.data() + *start + kSubtaskBitmaskField);
  if (subtask && SubtaskInRange(*subtask) && ((bitmask >> suffix_bit) & 1))
    text += fmt::format(".{:02d}", *subtask);
  return text;
}

std::string NWC24Dl::GetDownloadURL(u16 entry, std::optional<u8> subtask) const
{
  std::lock_guard lock(m_mutex);
  return EntryText(entry, kUrlField, kUrlSize, subtask, kUrlSuffixBit);
}

std::string NWC24Dl::GetVFFContentName(u16 entry, std::optional<u8> subtask) const
{
  std::lock_guard lock(m_mutex);
  return EntryText(entry, kContentNameField, kContentNameSize, subtask, kContentNameSuffixBit);
}

std::string NWC24Dl::TitlePath(u16 entry, std::string_view file) const
{
  return fmt::format("/title/{:08x}/{:08x}/data/{}", EntryWord(entry, kHighTitleIdField),
                     EntryWord(entry, kLowTitleIdField), file);
}

std::string NWC24Dl::GetVFFPath(u16 entry) const
{
  std::lock_guard lock(m_mutex);
  return TitlePath(entry, "wc24dl.vff");
}

std::optional<WC24PubkMod> NWC24Dl::GetWC24PubkMod(u16 entry) const
{
  std::string path;
  {
    std::lock_guard lock(m_mutex);
    path = TitlePath(entry, "wc24pubk.mod");
  }
  WC24PubkMod mod;
  if (!ReadImage(*m_fs, path, mod.bytes).complete)
    return std::nullopt;
  return mod;
}
} // namespace IOS::HLE::NWC24
