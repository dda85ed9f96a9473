#pragma once

// The WiiConnect24 send list "/shared2/wc24/mbox/wc24send.ctl": which outgoing messages wait,
// their sizes and the slots they take.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/IOS/Network/KD/NWC24ErrorCode.h"

namespace IOS::HLE::FS
{
class FileSystem;
}

namespace IOS::HLE::NWC24::Mail
{
class WC24SendList final
{
public:
  static constexpr size_t kFileSize = 16384;
  static constexpr u32 kMagic = 0x57635466; // "WcTf"
  static constexpr u32 kVersion = 4;
  static constexpr u32 kMaxEntries = 127;
  static constexpr size_t kEntrySize = 128;
  static constexpr size_t kMailFlagSize = 40;
  // The most messages one send task takes.
  static constexpr u32 kMaxMailPerTask = 16;
  static constexpr const char* kOutboxPath = "/shared2/wc24/mbox/wc24send.mbx";

  // Loads the file; a file that cannot be read whole, or of the wrong size, is moved aside and
  // the list disabled for the life of the object.
  explicit WC24SendList(std::shared_ptr<FS::FileSystem> fs);

  bool IsDisabled() const;
  // True when the file was read whole and has the list's size; a wrong magic or version is
  // logged and the list used as read.
  bool ReadSendList();
  void WriteSendList() const;

  u32 GetNumberOfMail() const;
  u32 GetTotalMailSize() const;
  u32 GetNextEntryId() const;
  u32 GetNextEntryOffset() const;
  // Slots are 0 to 126; others answer 0 after an assertion.
  u32 GetEntryId(u32 slot) const;
  u32 GetMailSize(u32 slot) const;
  std::array<u8, kMailFlagSize> GetMailFlag() const;
  // The lowest used slots, at most min(number of mail, 16) of them.
  std::vector<u32> GetMailToSend() const;
  // The message's name inside the outbox image.
  std::string GetMailPath(u32 slot) const;
  std::optional<u32> GetNextFreeEntryIndex() const;
  // Deletes the slot's message from the outbox image, then frees the slot in the held list (the
  // caller writes the list). A failed delete leaves the list as it was and gives the image's
  // error.
  ErrorCode DeleteMessage(u32 slot);

private:
  void CheckEnabled() const;
  u32 GetEntryField(u32 slot, size_t field) const;
  std::optional<u32> GetNextFreeEntryIndexLocked() const;

  std::array<u8, kFileSize> m_data{};
  std::shared_ptr<FS::FileSystem> m_fs;
  bool m_disabled = false;
  // The CPU thread and the KD workers share the list.
  mutable std::mutex m_mutex;
};
} // namespace IOS::HLE::NWC24::Mail
