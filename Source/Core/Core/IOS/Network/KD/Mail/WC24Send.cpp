/*
 * Keeps the whole send list file as one byte image and reads or changes its big-endian fields in
 * place. The constructor loads the image or disables the list; after that, changes such as
 * DeleteMessage stay in memory until WriteSendList stores them. A sender takes slots from
 * GetMailToSend and uses them to ask for each message's path and size. An entry id of zero marks a
 * free slot. Public methods take the mutex, which is not recursive, so code that already holds it
 * must use GetEntryField and GetNextFreeEntryIndexLocked.
 */
#include "Core/IOS/Network/KD/Mail/WC24Send.h"

#include <algorithm>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/BigEndian.h"
#include "Common/Logging/Log.h"
#include "Core/IOS/Network/KD/VFF/VFFUtil.h"
#include "Core/IOS/Network/KD/WC24File.h"

namespace IOS::HLE::NWC24::Mail
{
namespace
{
const std::string kSendListPath = "/shared2/wc24/mbox/wc24send.ctl";

// Offsets in the header.
constexpr size_t kVersionOffset = 4;
constexpr size_t kNumberOfMailOffset = 8;
constexpr size_t kTotalMailSizeOffset = 16;
constexpr size_t kNextEntryIdOffset = 24;
constexpr size_t kNextEntryOffsetOffset = 28;
constexpr size_t kMailFlagOffset = 88;
constexpr size_t kHeaderSize = 128;
// Offsets in an entry.
constexpr size_t kEntryIdField = 0;
constexpr size_t kMailSizeField = 8;

// The header and the entries fill the file exactly: 128 + 127 * 128 = 16384.
static_assert(kHeaderSize + WC24SendList::kMaxEntries * WC24SendList::kEntrySize ==
              WC24SendList::kFileSize);
static_assert(kMailFlagOffset + WC24SendList::kMailFlagSize == kHeaderSize);

// Turns a slot into its byte offset in the file: slot 0 gives 128 and slot 126, the last, gives
// 16256.
constexpr u32 EntryOffset(u32 slot)
{
  return u32(kHeaderSize + WC24SendList::kEntrySize * slot);
}
} // namespace

WC24SendList::WC24SendList(std::shared_ptr<FS::FileSystem> fs) : m_fs(std::move(fs))
{
  if (ReadSendList())
    return;
  // ReadSendList has released the mutex by now, so it can be taken here. Nothing in the class
  // clears m_disabled again, not even a later ReadSendList that succeeds.
  std::lock_guard lock(m_mutex);
  m_disabled = true;
  SetListAside(*m_fs, kSendListPath,
               "There is an error in the Send List for WC24 mail. Mail will be unavailable for "
               "this IOS session.",
               "Failed to delete the Send list.");
}

bool WC24SendList::IsDisabled() const
{
  std::lock_guard lock(m_mutex);
  return m_disabled;
}

bool WC24SendList::ReadSendList()
{
  std::lock_guard lock(m_mutex);
  // Checked beside the held list, so that a bad file read again leaves the list as it was.
  std::array<u8, kFileSize> bytes;
  const ImageRead read = ReadImage(*m_fs, kSendListPath, bytes);
  if (!read.complete)
  {
    ERROR_LOG_FMT(IOS_WC24, "Failed to read the Send list");
    return false;
  }
  // Size is tested apart from completeness, so a file longer than the list is refused too.
  if (read.file_size != kFileSize)
  {
    ERROR_LOG_FMT(IOS_WC24, "The WC24 Send list file is not the correct size.");
    return false;
  }
  m_data = bytes;

  const u32 next_offset = Common::GetBE32(m_data.data() + kNextEntryOffsetOffset);
  // The offset must be a multiple of 128 and at most 16256, where the last slot starts. Any other
  // value is replaced with the first free slot, or slot 0 when the list is full: with slots 0 to 2
  // used, it becomes 128 + 3 * 128 = 512. The scan reads m_data, so the new bytes must already be
  // in place. The repair reaches the file only with the next WriteSendList.
  if (next_offset % kEntrySize != 0 || next_offset > EntryOffset(kMaxEntries - 1))
  {
    Common::PutBE32(m_data.data() + kNextEntryOffsetOffset,
                    EntryOffset(GetNextFreeEntryIndexLocked().value_or(0)));
  }

  const u32 magic = Common::GetBE32(m_data.data());
  const bool version_ok = Common::GetBE32(m_data.data() + kVersionOffset) == kVersion;
  if (magic != kMagic)
    ERROR_LOG_FMT(IOS_WC24, "Send List magic mismatch ({} != {})", magic, kMagic);
  else if (!version_ok)
    ERROR_LOG_FMT(IOS_WC24, "Send List version mismatch");
  if (magic != kMagic || !version_ok)
    ERROR_LOG_FMT(IOS_WC24, "There is an error in the Send List for WC24 mail");
  return true;
}

void WC24SendList::WriteSendList() const
{
  std::lock_guard lock(m_mutex);
  CheckEnabled();
  // A disabled list holds what a bad file left: never written over the user's file.
  if (m_disabled)
    return;
  WriteImage(*m_fs, kSendListPath, m_data, "Failed to open or write WC24 Send list file");
}

// Only asserts and does not return a result, so a caller that must not go on with a disabled list
// tests m_disabled itself, as WriteSendList does.
void WC24SendList::CheckEnabled() const
{
  ASSERT_MSG_WHERE(IOS_WC24, !m_disabled, "!IsDisabled()");
}

u32 WC24SendList::GetNumberOfMail() const
{
  std::lock_guard lock(m_mutex);
  CheckEnabled();
  return Common::GetBE32(m_data.data() + kNumberOfMailOffset);
}

u32 WC24SendList::GetTotalMailSize() const
{
  std::lock_guard lock(m_mutex);
  CheckEnabled();
  return Common::GetBE32(m_data.data() + kTotalMailSizeOffset);
}

u32 WC24SendList::GetNextEntryId() const
{
  std::lock_guard lock(m_mutex);
  CheckEnabled();
  return Common::GetBE32(m_data.data() + kNextEntryIdOffset);
}

u32 WC24SendList::GetNextEntryOffset() const
{
  std::lock_guard lock(m_mutex);
  CheckEnabled();
  return Common::GetBE32(m_data.data() + kNextEntryOffsetOffset);
}

// The caller holds the mutex. field is a byte offset inside the entry: the mail size of slot 2 is
// read at 128 + 2 * 128 + 8 = 392.
u32 WC24SendList::GetEntryField(u32 slot, size_t field) const
{
  ASSERT_MSG_WHERE(IOS_WC24, slot < kMaxEntries, "send list slot {} out of range", slot);
  if (slot >= kMaxEntries)
    return 0;
  return Common::GetBE32(m_data.data() + EntryOffset(slot) + field);
}

u32 WC24SendList::GetEntryId(u32 slot) const
{
  std::lock_guard lock(m_mutex);
  CheckEnabled();
  return GetEntryField(slot, kEntryIdField);
}

u32 WC24SendList::GetMailSize(u32 slot) const
{
  std::lock_guard lock(m_mutex);
  CheckEnabled();
  return GetEntryField(slot, kMailSizeField);
}

std::array<u8, WC24SendList::kMailFlagSize> WC24SendList::GetMailFlag() const
{
  std::lock_guard lock(m_mutex);
  CheckEnabled();
  // The flag's 40 bytes are copied as stored, with no terminator added.
  std::array<u8, kMailFlagSize> flag;
  std::copy_n(m_data.begin() + kMailFlagOffset, kMailFlagSize, flag.begin());
  return flag;
}

std::vector<u32> WC24SendList::GetMailToSend() const
{
  std::lock_guard lock(m_mutex);
  CheckEnabled();
  // The header's count caps the scan but does not say where the mail is. With a count of 3 and
  // slots 0, 5, 9 and 12 used, the result is 0, 5 and 9; a count above the used slots gives just
  // those in use.
  const u32 limit = std::min(Common::GetBE32(m_data.data() + kNumberOfMailOffset), kMaxMailPerTask);
  std::vector<u32> slots;
  for (u32 slot = 0; slot < kMaxEntries && slots.size() < limit; ++slot)
  {
    if (GetEntryField(slot, kEntryIdField) != 0)
      slots.push_back(slot);
  }
  return slots;
}

std::string WC24SendList::GetMailPath(u32 slot) const
{
  std::lock_guard lock(m_mutex);
  CheckEnabled();
  // The id is padded to seven digits: 42 gives "mb/s0000042.msg".
  return fmt::format("mb/s{:07d}.msg", GetEntryField(slot, kEntryIdField));
}

std::optional<u32> WC24SendList::GetNextFreeEntryIndex() const
{
  std::lock_guard lock(m_mutex);
  CheckEnabled();
  return GetNextFreeEntryIndexLocked();
}

ErrorCode WC24SendList::DeleteMessage(u32 slot)
{
  std::lock_guard lock(m_mutex);
  CheckEnabled();
  ASSERT_MSG_WHERE(IOS_WC24, slot < kMaxEntries, "send list slot {} out of range", slot);
  if (slot >= kMaxEntries)
    return InvalidValue;
  // The id is needed for the file name here and for the header further down, after which the entry
  // is wiped. The name is formatted in place because GetMailPath would lock the mutex a second
  // time.
  const u32 entry_id = GetEntryField(slot, kEntryIdField);
  const ErrorCode result =
      DeleteFileFromVFF(kOutboxPath, fmt::format("mb/s{:07d}.msg", entry_id), *m_fs);
  // The header and the entry are still untouched at this point, so a failed delete leaves the
  // message listed.
  if (result != Success)
    return result;
  const auto put = [this](size_t offset, u32 value)
  { Common::PutBE32(m_data.data() + offset, value); };
  const auto get = [this](size_t offset) { return Common::GetBE32(m_data.data() + offset); };
  put(kNumberOfMailOffset, get(kNumberOfMailOffset) - 1);
  // The freed id and slot become the next ones to use: deleting slot 3 sets the next offset to
  // 512.
  put(kNextEntryIdOffset, entry_id);
  put(kNextEntryOffsetOffset, EntryOffset(slot));
  // The size must be subtracted before the entry is cleared, or it would read as zero and the
  // total would stay too high.
  put(kTotalMailSizeOffset, get(kTotalMailSizeOffset) - GetEntryField(slot, kMailSizeField));
  // Clearing the id is what makes the slot free for GetNextFreeEntryIndexLocked and hides it from
  // GetMailToSend.
  std::fill_n(m_data.begin() + EntryOffset(slot), kEntrySize, u8{0});
  return Success;
}

// The caller holds the mutex. Gives the lowest slot with id zero, or nothing when all 127 are
// taken.
std::optional<u32> WC24SendList::GetNextFreeEntryIndexLocked() const
{
  for (u32 slot = 0; slot < kMaxEntries; ++slot)
  {
    if (GetEntryField(slot, kEntryIdField) == 0)
      return slot;
  }
  return std::nullopt;
}
} // namespace IOS::HLE::NWC24::Mail
