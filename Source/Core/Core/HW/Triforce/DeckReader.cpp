/*
 * Answers the one-byte commands of a serial card deck unit and passes IC card frames on the same
 * line to a nested reader. Each Update takes at most one command or frame from the receive buffer,
 * except during a firmware download, when whatever has arrived goes to the firmware file; a
 * nonzero m_firmware_countdown marks that mode. Update puts the lead byte and the command before a
 * reply and an end byte after it, while RunCommand supplies the payload from a fixed table or the
 * deck file. The nested reader runs in every call, and its output is queued behind the unit's own.
 */
#include "Core/HW/Triforce/DeckReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include <fmt/format.h>
#include <picojson.h>

#include "Common/BigEndian.h"
#include "Common/ChunkFile.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/JsonUtil.h"
#include "Common/Logging/Log.h"
#include "Core/ConfigManager.h"

namespace Triforce
{
namespace
{
constexpr u8 REPLY_LEAD = 0xAA;
constexpr u8 REPLY_END = 0x00;
// Polls without data that end a firmware download.
constexpr u8 FIRMWARE_IDLE_POLLS = 240;
// Lead byte, command, two length bytes and the check byte of a forwarded IC card frame.
constexpr std::size_t IC_FRAME_OVERHEAD = 5;

constexpr std::array<u8, 4> SHUTTER_STATE{0x49, 0x96, 0x02, 0xD2};
constexpr std::array<u8, 4> PROGRAM_CHECKSUM{0x5A, 0x1E, 0x3C, 0x87};
constexpr std::array<u8, 4> BOOT_CHECKSUM{0x0F, 0x62, 0xB4, 0x19};
constexpr std::string_view BOOT_VERSION = "Version 1.04,2003/06/17,171-8213B";
constexpr std::string_view PROGRAM_VERSION = "Version 1.22,2003/09/19,171-8213B";
// Zero bytes after each version text.
constexpr std::size_t VERSION_PADDING = 15;

// The commands whose answer never changes.
struct FixedAnswer
{
  u8 command;
  const char* name;
  std::vector<u8> reply;
};

// The version texts have 33 characters, so the answers are 48 bytes long; resize fills the added
// ones with zeros.
std::vector<u8> VersionAnswer(std::string_view version)
{
  std::vector<u8> reply(version.begin(), version.end());
  reply.resize(reply.size() + VERSION_PADDING);
  return reply;
}

// The table is built once, on first use. An entry with an empty reply is still a known command,
// answered with just the framing bytes. 'f' and 'r' are absent because RunCommand handles them
// before the lookup.
const std::vector<FixedAnswer>& FixedAnswers()
{
  static const std::vector<FixedAnswer> answers{
      {'a', "ShutterAuto", {SHUTTER_STATE.begin(), SHUTTER_STATE.end()}},
      {'b', "BootVersion", VersionAnswer(BOOT_VERSION)},
      {'c', "SensLock", {0x01}},
      {'e', "SensCard", {0x01}},
      {'g', "ShutterGet", {SHUTTER_STATE.begin(), SHUTTER_STATE.end()}},
      {'h', "CameraCheck", std::vector<u8>(10)},
      {'i', "Shutter", {}},
      {'k', "ProgramChecksum", {PROGRAM_CHECKSUM.begin(), PROGRAM_CHECKSUM.end()}},
      {'l', "Shutter", {}},
      {'m', "BootChecksum", {BOOT_CHECKSUM.begin(), BOOT_CHECKSUM.end()}},
      {'o', "ShutterLoad", {}},
      {'s', "ShutterSave", {}},
      {'t', "SelfTest", {0x00}},
      {'v', "ProgramVersion", VersionAnswer(PROGRAM_VERSION)},
  };
  return answers;
}

std::string GetTriforcePath(std::string_view name)
{
  return File::GetUserPath(File::D_TRIUSER_IDX) + std::string(name);
}

// The low bits of a JSON number truncated toward zero, as a 32-bit integer would hold them; a
// value beyond that range wraps instead of being undefined.
u32 TruncatedBits(double value)
{
  constexpr double RANGE = 4294967296.0;
  // fmod keeps the sign of its input, so a negative result is moved up by the range: -1 becomes
  // 0xFFFFFFFF, while 4294967301 becomes 5.
  double wrapped = std::fmod(std::trunc(value), RANGE);
  if (wrapped < 0)
    wrapped += RANGE;
  return static_cast<u32>(wrapped);
}

// The member's number, or the default when the member is missing or no number.
double NumberOr(const picojson::object& object, const std::string& key, double fallback)
{
  const auto it = object.find(key);
  return it != object.end() && it->second.is<double>() ? it->second.get<double>() : fallback;
}
} // namespace

DeckReader::DeckReader() = default;
DeckReader::~DeckReader() = default;

// A fault in the document's outer structure gives no deck, but a bad element is skipped and the
// others are kept. An empty "cards" array is a valid, empty deck.
std::optional<std::vector<DeckReader::CardRecord>>
DeckReader::LoadCardDeckFromFile(const std::string& path)
{
  // A missing file reads as empty text, which then fails to parse.
  std::string text;
  File::ReadFileToString(path, text);

  picojson::value root;
  std::string error;
  if (!Common::JsonFromString(text, &root, &error))
  {
    ERROR_LOG_FMT(SI_CARD, "LoadCardDeckFromFile: {}", error);
    return std::nullopt;
  }
  if (!root.is<picojson::object>())
  {
    ERROR_LOG_FMT(SI_CARD, "LoadCardDeckFromFile: Invalid JSON root object.");
    return std::nullopt;
  }
  const picojson::object& object = root.get<picojson::object>();
  const auto cards = object.find("cards");
  if (cards == object.end() || !cards->second.is<picojson::array>())
  {
    ERROR_LOG_FMT(SI_CARD, "LoadCardDeckFromFile: Invalid \"cards\" array.");
    return std::nullopt;
  }

  std::vector<CardRecord> deck;
  for (const picojson::value& element : cards->second.get<picojson::array>())
  {
    if (!element.is<picojson::object>())
      continue;
    const picojson::object& card = element.get<picojson::object>();
    const auto index = card.find("index");
    // The index is the one required member; a missing table counts as 0 and a missing quantity as
    // 1.
    if (index == card.end() || !index->second.is<double>())
    {
      ERROR_LOG_FMT(SI_CARD, "LoadCardDeckFromFile: Invalid \"index\" field.");
      continue;
    }
    const CardRecord record{static_cast<u8>(TruncatedBits(NumberOr(card, "table", 0))),
                            static_cast<u16>(TruncatedBits(index->second.get<double>()))};
    // The quantity is one byte, so one element adds at most 255 records.
    const u8 quantity = static_cast<u8>(TruncatedBits(NumberOr(card, "quantity", 1)));
    // Quantities wrap at one byte, so 256 adds nothing and 300 adds 44 copies.
    deck.insert(deck.end(), quantity, record);
  }
  return deck;
}

void DeckReader::Update()
{
  // Download mode comes first because firmware data can hold any byte value and must not be taken
  // for commands.
  if (m_firmware_countdown != 0)
  {
    UpdateFirmware();
  }
  else if (!m_receive_buffer.empty())
  {
    const u8 command = m_receive_buffer[0];
    if (command == 0x00)
    {
      // The length sits in bytes 2 and 3, so four bytes are needed before the frame's size is
      // known. A length of 3 makes a frame of 8 bytes. An incomplete frame stays in the buffer for
      // a later call.
      if (m_receive_buffer.size() >= 4)
      {
        const std::size_t frame_size = Common::GetBE16(&m_receive_buffer[2]) + IC_FRAME_OVERHEAD;
        if (m_receive_buffer.size() >= frame_size)
        {
          // The span looks into the receive buffer, so the push has to come before the bytes are
          // consumed.
          m_ic_card_reader.PushReceivedBytes(
              std::span<const u8>(m_receive_buffer).first(frame_size));
          ConsumeReceivedBytes(frame_size);
        }
      }
    }
    else
    {
      QueueSendByte(REPLY_LEAD);
      QueueSendByte(command);
      RunCommand(command);
      QueueSendByte(REPLY_END);
      // Just the command byte is removed. Bytes that already follow an 'f' are therefore written
      // as firmware by the next call.
      ConsumeReceivedBytes(1);
    }
  }

  m_ic_card_reader.Update();
  AppendSendQueue(m_ic_card_reader);
}

void DeckReader::UpdateFirmware()
{
  if (m_receive_buffer.empty())
  {
    // Empty calls count down and arriving data sets the count back to 240, so it takes 240 empty
    // calls in a row to finish. The closing reply repeats 0x66, the 'f' that started the download.
    if (--m_firmware_countdown == 0)
    {
      QueueSendBytes(std::array<u8, 3>{REPLY_LEAD, 0x66, REPLY_END});
      INFO_LOG_FMT(SI_CARD, "Fake FirmwareUpdate done.");
      m_firmware_file.Close();
    }
    return;
  }
  // Without an open file, or after a failed write, the bytes are still consumed, so the download
  // runs to its end for the guest.
  if (m_firmware_file.IsOpen() &&
      !m_firmware_file.Write(m_receive_buffer.data(), m_receive_buffer.size()))
  {
    ERROR_LOG_FMT(SI_CARD, "Failed to write {} bytes to firmware.", m_receive_buffer.size());
  }
  ConsumeReceivedBytes(m_receive_buffer.size());
  m_firmware_countdown = FIRMWARE_IDLE_POLLS;
}

void DeckReader::StartFirmwareUpdate()
{
  // Set before the file is opened, so the unit enters download mode even when opening fails.
  m_firmware_countdown = FIRMWARE_IDLE_POLLS;
  const std::string path = GetTriforcePath("card_deck_reader_firmware.bin");
  File::CreateFullPath(path);
  if (m_firmware_file.Open(path, File::DirectAccess::WriteOnly,
                           File::DirectOpenMode::CreateOrTruncate))
  {
    NOTICE_LOG_FMT(SI_CARD, "Writing firmware to: {}", path);
  }
  else
  {
    ERROR_LOG_FMT(SI_CARD, "Failed to open: {}", path);
  }
}

void DeckReader::RunCommand(u8 command)
{
  if (command == 'f')
  {
    INFO_LOG_FMT(SI_CARD, "FirmwareUpdate");
    StartFirmwareUpdate();
    return;
  }
  if (command == 'r')
  {
    INFO_LOG_FMT(SI_CARD, "ReadCard");
    QueueSendReadCard();
    return;
  }
  const auto& answers = FixedAnswers();
  const auto answer =
      std::find_if(answers.begin(), answers.end(),
                   [command](const auto& entry) { return entry.command == command; });
  // An unknown command adds no payload, yet Update still sends its framing bytes.
  if (answer == answers.end())
  {
    ERROR_LOG_FMT(SI_CARD, "Unknown command: {:02x}", command);
    return;
  }
  INFO_LOG_FMT(SI_CARD, "{}", answer->name);
  QueueSendBytes(answer->reply);
}

void DeckReader::QueueSendReadCard()
{
  QueueSendByte(REPLY_LEAD);
  QueueSendByte('r');
  // The file is read anew for each command, so an edited deck counts from the next read on. A
  // missing or invalid file sends a length of zero, as an empty deck does.
  const auto deck = LoadCardDeckFromFile(
      GetTriforcePath(fmt::format("tricard_{}_deck.json", SConfig::GetInstance().GetGameID())));
  if (!deck)
  {
    QueueSendByte(0x00);
    return;
  }
  // The length is in bytes, three for each record: two cards give 6.
  QueueSendByte(static_cast<u8>(deck->size() * 3));
  for (const CardRecord& record : *deck)
  {
    // Table 2 with index 0x0105 goes out as 02 01 05.
    std::array<u8, 3> bytes{record.table};
    Common::PutBE16(&bytes[1], record.index);
    QueueSendBytes(bytes);
  }
}

void DeckReader::DoState(PointerWrap& p)
{
  SerialDevice::DoState(p);
  m_ic_card_reader.DoState(p);
  p.Do(m_firmware_countdown);
  // The open file is not part of the state. If a loaded state is in the middle of a download,
  // UpdateFirmware finds the file closed and drops the remaining data while the countdown goes on.
  if (p.IsReadMode())
    m_firmware_file.Close();
}
} // namespace Triforce
