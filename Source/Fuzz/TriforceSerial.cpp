/*
 * Feeds a serial device the polls cut from an input, collects its replies and sets up the user
 * folder and game ID the device runs under. A target calls StartTriforceInput before it builds a
 * device, then DrivePolls, then CheckStateRoundTrip with a second device.
 */
#include "TriforceSerial.h"

#include <algorithm>
#include <vector>

#include "Common/ChunkFile.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/ConfigManager.h"
#include "Core/HW/Triforce/SerialDevice.h"
#include "Core/System.h"

namespace Fuzz
{
namespace
{
// What the baseboard collects from a port in one poll.
constexpr std::size_t MAX_REPLY_BYTES = 31;
// Polls without input after the last record, so that queued replies leave.
constexpr int DRAIN_POLLS = 64;

void PollOnce(Triforce::SerialDevice& device, std::span<const u8> bytes)
{
  device.PushReceivedBytes(bytes);
  device.Update();
  std::vector<u8> reply(std::min(device.GetSendQueueSize(), MAX_REPLY_BYTES));
  device.PopSendBytes(reply);
}

} // namespace

std::string StartTriforceInput(const std::string& game_id)
{
  // SConfig::Init runs once per process; the game ID and the folder are set anew for every input.
  static const bool started = []
  {
    SConfig::Init(Core::System::GetInstance());
    return true;
  }();
  (void)started;
  SConfig::GetInstance().SetRunningGameMetadata(game_id);
  const std::string folder = (FreshScratchFolder() / "Triforce").string();
  File::CreateFullPath(folder + "/");
  File::SetUserPath(File::D_TRIUSER_IDX, folder);
  return File::GetUserPath(File::D_TRIUSER_IDX);
}

void DrivePolls(Triforce::SerialDevice& device, std::span<const u8> input)
{
  while (!input.empty())
  {
    // A count beyond the input is cut: 200 with 5 bytes left takes 5. A count of 0 is a poll
    // without input.
    const std::size_t count = std::min<std::size_t>(input[0], input.size() - 1);
    PollOnce(device, input.subspan(1, count));
    input = input.subspan(1 + count);
  }
  for (int i = 0; i < DRAIN_POLLS && device.GetSendQueueSize() != 0; ++i)
    PollOnce(device, {});
}

void CheckStateRoundTrip(Triforce::SerialDevice& device, Triforce::SerialDevice& fresh)
{
  CheckStateLoadsInto(device, fresh);
}

void AppendPoll(Bytes& input, std::span<const u8> bytes)
{
  // The count is one byte, so callers split anything longer than 255.
  input.push_back(static_cast<u8>(bytes.size()));
  input.insert(input.end(), bytes.begin(), bytes.end());
}
} // namespace Fuzz
