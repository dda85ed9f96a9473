#pragma once

// Drives a Triforce serial device the way the baseboard does: bytes pushed, one Update a poll,
// at most 31 bytes collected a poll. The expected frames come from a Python script that knows
// only the protocol's rules.

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

class TempFolder;
namespace Triforce
{
class SerialDevice;
}

namespace TestSerial
{
using Bytes = std::vector<u8>;

// Bytes the baseboard takes from a device's send queue in one poll.
constexpr std::size_t MAX_REPLY_BYTES = 31;

// One poll: the bytes delivered, Update, then what the baseboard collects.
Bytes Poll(Triforce::SerialDevice& device, std::span<const u8> bytes = {});
// A poll with the bytes, then polls without bytes until one collects nothing; everything
// collected in order.
Bytes Exchange(Triforce::SerialDevice& device, std::span<const u8> bytes = {});

// Runs a script of the Triforce test folder with the lines as its input: one result a line.
std::vector<std::string> RunScript(const std::string& script,
                                   const std::vector<std::string>& lines);
Bytes FromHex(std::string_view hex);
// One frame per line of the script's input language (see serial_frames.py).
std::vector<Bytes> Frames(const std::vector<std::string>& lines);
Bytes Frame(const std::string& line);

// The running game's ID and the Triforce user folder in a scratch folder, for as long as it
// lives; the devices find their card files there.
class TriforceFolder
{
public:
  explicit TriforceFolder(const std::string& game_id);
  ~TriforceFolder();
  TriforceFolder(const TriforceFolder&) = delete;
  TriforceFolder& operator=(const TriforceFolder&) = delete;

  // The path of a file in the folder.
  std::string operator/(const std::string& name) const;
  const std::filesystem::path& Path() const;

private:
  std::unique_ptr<TempFolder> m_folder;
  std::string m_saved_folder;
};

// Byte strings for the script: hex, "-" when empty.
std::string Hex(std::span<const u8> bytes);
std::string Hex(std::string_view text);
Bytes Concat(std::initializer_list<std::span<const u8>> parts);
} // namespace TestSerial
