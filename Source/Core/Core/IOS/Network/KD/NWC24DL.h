#pragma once

// The WiiConnect24 download list "/shared2/wc24/nwc24dl.bin": the titles' periodic downloads,
// their URLs, schedules and flags. Times are minutes in the file and seconds here.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Common/CommonTypes.h"

namespace IOS::HLE::FS
{
class FileSystem;
}

namespace IOS::HLE::NWC24
{
// The title's "wc24pubk.mod", read whole; its bytes 512 to 527 are the payload key.
struct WC24PubkMod
{
  static constexpr size_t kSize = 544;
  static constexpr size_t kAesKeyOffset = 512;
  static constexpr size_t kAesKeySize = 16;
  std::array<u8, kSize> bytes{};
};

class NWC24Dl final
{
public:
  static constexpr size_t kFileSize = 63488;
  static constexpr u32 kMagic = 0x5763446c; // "WcDl"
  static constexpr u32 kVersion = 1;
  static constexpr u32 kMaxEntries = 120;
  static constexpr u32 kMaxSubtasks = 32;
  static constexpr size_t kUrlSize = 236;
  static constexpr size_t kContentNameSize = 96;

  // Loads the file; a list that cannot be read or checked is moved aside and disabled for the
  // life of the object.
  explicit NWC24Dl(std::shared_ptr<FS::FileSystem> fs);

  bool IsDisabled() const;
  bool ReadDlList();
  void WriteDlList() const;

  // Entries are 0 to 119 and subtasks 0 to 31; others answer nothing after an assertion.
  bool DoesEntryExist(u16 entry) const;
  u64 GetNextDownloadTime(u16 entry) const;
  u64 GetDownloadMargin(u16 entry) const;
  u64 GetRetryTime(u16 entry) const;
  u64 GetLastSubtaskDownloadTime(u16 entry, u8 subtask) const;
  void SetNextDownloadTime(u16 entry, u64 seconds, std::optional<u8> subtask);
  bool IsEncrypted(u16 entry) const;
  bool IsRSASigned(u16 entry) const;
  bool SkipSchedulerDownload(u16 entry) const;
  bool HasSubtask(u16 entry) const;
  bool IsSubtaskDownloadDisabled(u16 entry) const;
  bool IsValidSubtask(u16 entry, u8 subtask) const;
  std::string GetDownloadURL(u16 entry, std::optional<u8> subtask) const;
  std::string GetVFFContentName(u16 entry, std::optional<u8> subtask) const;
  std::string GetVFFPath(u16 entry) const;
  std::optional<WC24PubkMod> GetWC24PubkMod(u16 entry) const;

private:
  // The entry's first byte in the image, or none for an index out of range (asserted).
  std::optional<size_t> EntryStart(u16 entry) const;
  bool SubtaskInRange(u8 subtask) const;
  u32 EntryWord(u16 entry, size_t field) const;
  bool EntryFlag(u16 entry, u32 bit) const;
  // The text field, with ".{subtask:02d}" when a subtask is given and the bitmask bit is set.
  std::string EntryText(u16 entry, size_t field, size_t size, std::optional<u8> subtask,
                        u32 suffix_bit) const;
  std::string TitlePath(u16 entry, std::string_view file) const;

  std::array<u8, kFileSize> m_data{};
  std::shared_ptr<FS::FileSystem> m_fs;
  bool m_disabled = false;
  // The request handling and the scheduler thread share the list.
  mutable std::mutex m_mutex;
};
} // namespace IOS::HLE::NWC24
