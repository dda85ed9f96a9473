#pragma once

// The WiiConnect24 friend list "/shared2/wc24/nwc24fl.bin": loaded and its magic checked.

#include <array>
#include <memory>
#include <mutex>

#include "Common/CommonTypes.h"

namespace IOS::HLE::FS
{
class FileSystem;
}

namespace IOS::HLE::NWC24::Mail
{
class WC24FriendList final
{
public:
  static constexpr size_t kFileSize = 32864;
  static constexpr u32 kMagic = 0x5763466c; // "WcFl"

  explicit WC24FriendList(std::shared_ptr<FS::FileSystem> fs);

  // A missing or short file leaves the image as it was (zero-filled at first).
  void ReadFriendList();
  // The magic as stored, a big-endian number.
  u32 GetMagic() const;

private:
  std::array<u8, kFileSize> m_data{};
  std::shared_ptr<FS::FileSystem> m_fs;
  mutable std::mutex m_mutex;
};
} // namespace IOS::HLE::NWC24::Mail
