/*
 * Hashes a game file with SHA-1 on a thread of its own, so that players can compare their copies.
 * A request leads to ComputeGameDigest, which finds the path and starts the thread; the thread
 * then queues progress packets and the final text. What arrives about other runs is passed on to
 * the user interface. The flag m_should_compute_game_digest ties this together: it is set when a
 * request is taken up, and clearing it makes the hash stop after the block in hand.
 */
#include "Core/NetPlay/GameDigest.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Common/CommonTypes.h"
#include "Common/Crypto/SHA1.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Thread/Thread.h"
#include "Core/NetPlay/NetPlayClient.h"
#include "Core/NetPlay/NetPlayUI.h"
#include "DiscIO/Blob/Blob.h"
#include "UICommon/GameFile.h"

namespace NetPlay
{
namespace
{
constexpr u64 kReadSize = 8 * 1024 * 1024;
}

// Reads the image block by block and returns an empty string when it cannot be opened, a read
// fails or `progress` answers false.
std::string HashGameFile(const std::string& path, const std::function<bool(int)>& progress)
{
  std::vector<u8> buffer(kReadSize);
  const std::unique_ptr<DiscIO::BlobReader> reader = DiscIO::CreateBlobReader(path);
  if (!reader)
    return {};

  const u64 size = reader->GetDataSize();
  const std::unique_ptr<Common::SHA1::Context> context = Common::SHA1::CreateContext();
  for (u64 offset = 0; offset < size;)
  {
    // The last block may be shorter: 20 MiB is read as 8, 8 and 4 MiB, reported as 40, 80 and 100
    // percent.
    const u64 count = std::min(size - offset, kReadSize);
    if (!reader->Read(offset, count, buffer.data()))
      return {};
    context->Update(buffer.data(), count);
    offset += count;
    const int percent =
        static_cast<int>(static_cast<float>(offset) / static_cast<float>(size) * 100);
    if (!progress(percent))
      return {};
  }
  // Lower case, unlike the hash's usual upper-case text: the players compare these texts.
  const Common::SHA1::Digest digest = context->Finish();
  return fmt::format("{:02x}", fmt::join(digest, ""));
}

void NetPlayClient::OnComputeGameDigest(MessageID, sf::Packet& packet)
{
  SyncIdentifier sync_identifier;
  ReadSyncIdentifier(packet, sync_identifier);
  ComputeGameDigest(sync_identifier);
}

void NetPlayClient::ComputeGameDigest(const SyncIdentifier& sync_identifier)
{
  // A request is ignored while the flag is set; an abort or StopGameDigest clears it.
  if (m_should_compute_game_digest)
    return;
  m_ui->ShowGameDigestDialog(sync_identifier.game_id);
  m_should_compute_game_digest = true;

  std::string path;
  // The SD card's identifier names the image even when a game with its id is in the list.
  if (sync_identifier == SDCardSyncIdentifier())
  {
    path = File::GetUserPath(File::F_WIISDCARDIMAGE_IDX);
  }
  else if (const std::shared_ptr<const UICommon::GameFile> game =
               m_ui->FindGameFile(sync_identifier, nullptr))
  {
    path = game->GetFilePath();
  }

  if (path.empty() || !File::Exists(path))
  {
    sf::Packet error = MessagePacket(MessageID::GameDigestError);
    error << std::string("file not found");
    SendNow(error);
    return;
  }
  // A thread that has finished still counts as joinable, and assigning over a joinable std::thread
  // ends the program, so it is joined first.
  if (m_game_digest_thread.joinable())
    m_game_digest_thread.join();
  m_game_digest_thread = std::thread(&NetPlayClient::GameDigestThread, this, std::move(path));
}

void NetPlayClient::GameDigestThread(std::string path)
{
  Common::SetCurrentThreadName("Digest thread");
  const std::string digest = HashGameFile(path,
                                          [this](int percent)
                                          {
                                            sf::Packet progress =
                                                MessagePacket(MessageID::GameDigestProgress);
                                            progress << static_cast<u32>(percent);
                                            QueuePacket(std::move(progress));
                                            // The answer is read after each block, which is how an
                                            // abort on another thread reaches the loop.
                                            return m_should_compute_game_digest.load();
                                          });
  // The result is queued even after an abort or a failed read, with an empty digest.
  sf::Packet result = MessagePacket(MessageID::GameDigestResult);
  result << digest;
  QueuePacket(std::move(result));
}

void NetPlayClient::OnGameDigestProgress(MessageID, sf::Packet& packet)
{
  PlayerId pid = 0;
  u32 percent = 0;
  // The client sends the percentage alone; here the player's id comes in front of it.
  packet >> pid >> percent;
  m_ui->SetGameDigestProgress(pid, static_cast<int>(percent));
}

// Errors reach the user interface as results.
void NetPlayClient::OnGameDigestResult(MessageID, sf::Packet& packet)
{
  PlayerId pid = 0;
  std::string result;
  packet >> pid >> result;
  m_ui->SetGameDigestResult(pid, result);
}

void NetPlayClient::OnGameDigestAbort(MessageID, sf::Packet&)
{
  // Does not wait for the thread, which notices the cleared flag at its next progress call.
  m_should_compute_game_digest = false;
  m_ui->AbortGameDigest();
}

void NetPlayClient::StopGameDigest()
{
  // The flag has to be cleared before the join, or the join would last until the whole file is
  // hashed. The join matters because the thread keeps using this object.
  m_should_compute_game_digest = false;
  m_ui->AbortGameDigest();
  if (m_game_digest_thread.joinable())
    m_game_digest_thread.join();
}
} // namespace NetPlay
