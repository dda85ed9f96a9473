/*
 * Keeps an image of the friend list in memory, filled when the object is made and again by each
 * complete ReadFriendList, with one mutex guarding it.
 */
#include "Core/IOS/Network/KD/Mail/WC24FriendList.h"

#include <string>

#include "Common/BigEndian.h"
#include "Common/Logging/Log.h"
#include "Core/IOS/Network/KD/WC24File.h"

namespace IOS::HLE::NWC24::Mail
{
namespace
{
const std::string kFriendListPath = "/shared2/wc24/nwc24fl.bin";
}

WC24FriendList::WC24FriendList(std::shared_ptr<FS::FileSystem> fs) : m_fs(std::move(fs))
{
  ReadFriendList();
}

void WC24FriendList::ReadFriendList()
{
  std::lock_guard lock(m_mutex);
  if (!ReadImage(*m_fs, kFriendListPath, m_data).complete)
    return;
  const u32 magic = Common::GetBE32(m_data.data());
  // A wrong magic is only logged: the bytes just read stay in use, and GetMagic reports what they
  // hold.
  if (magic == kMagic)
    return;
  ERROR_LOG_FMT(IOS_WC24, "Receive List magic mismatch ({} != {})", magic, kMagic);
  ERROR_LOG_FMT(IOS_WC24, "There is an error in the Receive List for WC24 mail");
}

u32 WC24FriendList::GetMagic() const
{
  std::lock_guard lock(m_mutex);
  return Common::GetBE32(m_data.data());
}
} // namespace IOS::HLE::NWC24::Mail
