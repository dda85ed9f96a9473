/*
 * Polls a serial device, and gets the frames to compare its replies with from a Python script.
 * Text lines go to the script through a scratch file, its output comes back as one hex string a
 * line, and FromHex turns that into bytes. TriforceFolder supplies the global state that devices
 * look up, the running game's ID and the user folder, and puts the folder back afterwards.
 */
#include "TestSupport/HW/SerialPortDriver.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/ConfigManager.h"
#include "Core/HW/Triforce/SerialDevice.h"
#include "Core/System.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

namespace TestSerial
{
Bytes Poll(Triforce::SerialDevice& device, std::span<const u8> bytes)
{
  device.PushReceivedBytes(bytes);
  device.Update();
  // A queue of 40 bytes gives 31 in this poll and leaves 9 for the next.
  Bytes collected(std::min(device.GetSendQueueSize(), MAX_REPLY_BYTES));
  device.PopSendBytes(collected);
  return collected;
}

Bytes Exchange(Triforce::SerialDevice& device, std::span<const u8> bytes)
{
  Bytes collected = Poll(device, bytes);
  // Stops at the first poll that collects nothing, so bytes queued only after an idle poll are not
  // part of the result.
  for (Bytes more = Poll(device); !more.empty(); more = Poll(device))
    collected.insert(collected.end(), more.begin(), more.end());
  return collected;
}

// The old path is saved in the initializer list, before the body replaces it. The path and the
// SConfig instance are global, so the lifetimes of two such objects must not overlap.
TriforceFolder::TriforceFolder(const std::string& game_id)
    : m_folder(std::make_unique<TempFolder>()),
      m_saved_folder(File::GetUserPath(File::D_TRIUSER_IDX))
{
  File::SetUserPath(File::D_TRIUSER_IDX, m_folder->Path().string());
  SConfig::Init(Core::System::GetInstance());
  SConfig::GetInstance().SetRunningGameMetadata(game_id);
}

TriforceFolder::~TriforceFolder()
{
  SConfig::Shutdown();
  File::SetUserPath(File::D_TRIUSER_IDX, m_saved_folder);
}

std::string TriforceFolder::operator/(const std::string& name) const
{
  return *m_folder / name;
}

const std::filesystem::path& TriforceFolder::Path() const
{
  return m_folder->Path();
}

std::vector<std::string> RunScript(const std::string& script, const std::vector<std::string>& lines)
{
  TestPeer::ScratchDir dir;
  const std::string input = dir.File("lines.txt");
  {
    // The inner scope closes the stream, which flushes the lines to disk before the script opens
    // them.
    std::ofstream file(input);
    for (const std::string& line : lines)
      file << line << '\n';
  }
  bool ok = false;
  const std::string out = TestPeer::Run(
      "/usr/bin/python3 " +
          TestPeer::ShellQuote(std::string(VELMORA_TEST_SOURCE_DIR "/Core/HW/Triforce/") + script) +
          " < " + TestPeer::ShellQuote(input),
      &ok);
  EXPECT_TRUE(ok) << out;
  std::vector<std::string> results;
  std::istringstream stream(out);
  for (std::string result; std::getline(stream, result);)
    results.push_back(std::move(result));
  EXPECT_EQ(results.size(), lines.size());
  // Callers index the results by line, so a short output is padded with empty strings after the
  // failure is reported: three lines with two results still give three entries.
  results.resize(lines.size());
  return results;
}

Bytes FromHex(std::string_view hex)
{
  Bytes bytes;
  // Takes whole pairs only: "0a1" gives the single byte 0x0a, and the "-" that Hex writes for no
  // bytes gives none. A pair that does not start with a hex digit can make std::stoul throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<u8>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

std::vector<Bytes> Frames(const std::vector<std::string>& lines)
{
  std::vector<Bytes> frames;
  for (const std::string& hex : RunScript("serial_frames.py", lines))
    frames.push_back(FromHex(hex));
  return frames;
}

Bytes Frame(const std::string& line)
{
  // Each call starts a Python process; Frames handles many lines with one.
  return Frames({line})[0];
}

std::string Hex(std::span<const u8> bytes)
{
  if (bytes.empty())
    return "-";
  std::string text;
  for (const u8 byte : bytes)
    text += fmt::format("{:02x}", byte);
  return text;
}

std::string Hex(std::string_view text)
{
  return Hex(std::span(reinterpret_cast<const u8*>(text.data()), text.size()));
}

Bytes Concat(std::initializer_list<std::span<const u8>> parts)
{
  Bytes all;
  for (const auto part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}
} // namespace TestSerial
