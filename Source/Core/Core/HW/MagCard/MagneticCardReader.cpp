/*
 * Emulates a serial magnetic card reader together with the person who feeds it cards. Update
 * splits the received bytes into packets and status requests: a packet only loads a command, and
 * each status request then runs that command for one step, lets the person act and queues a reply.
 * m_step ties this together, with 0 meaning idle and 1 the first run. Handlers move the card,
 * change the P and S status and fill the reply data, while the tracks in memory are loaded from
 * the card file on capture and stored back on write.
 */
#include "Core/HW/MagCard/MagneticCardReader.h"

#include <algorithm>
#include <utility>

#include "Common/ChunkFile.h"
#include "Common/FileSystem/DirectIOFile.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Core/Core.h"

namespace MagCard
{
namespace
{
// ASCII control codes that frame the exchange: a packet is STX, a length byte and a body that ends
// with ETX and a checksum.
constexpr u8 STX = 0x02;
constexpr u8 ETX = 0x03;
constexpr u8 ENQ = 0x05;
constexpr u8 ACK = 0x06;
constexpr u8 NAK = 0x15;

// Reader time that one status request stands for.
constexpr s64 STATUS_REQUEST_NS = 50'000'000;
constexpr s64 PERSON_INSERT_AFTER_NS = 500'000'000;
constexpr s64 PERSON_REMOVE_AFTER_NS = 100'000'000;

constexpr int MESSAGE_MS = 4000;

constexpr std::string_view IDENTIFICATION = "AP:S1234-5678,OS:S9012-3456,0000";

// Indexed by the card position; its size is also the limit for positions accepted from a
// savestate.
constexpr std::array<std::string_view, 5> POSITION_NAMES{
    "NO_CARD", "READ_WRITE_HEAD", "THERMAL_HEAD", "DISPENSER_THERMAL", "ENTRY_SLOT"};
} // namespace

std::string_view GetPositionName(CardPosition position)
{
  const auto index = static_cast<std::size_t>(position);
  return index < POSITION_NAMES.size() ? POSITION_NAMES[index] : "?";
}

std::vector<u8> ParseTrackSelection(u8 selection)
{
  // The result is in transfer order, so '5' means track 1 followed by track 2. An empty result
  // marks an invalid selection, which the read and write commands answer with P error '8'.
  switch (selection)
  {
  case '0':
  case '1':
  case '2':
    return {static_cast<u8>(selection - '0')};
  case '3':
    return {0, 1};
  case '4':
    return {0, 2};
  case '5':
    return {1, 2};
  case '6':
    return {0, 1, 2};
  default:
    return {};
  }
}

// Only the pointer is kept, so the settings must outlive the reader; later changes to them take
// effect at the next use.
MagneticCardReader::MagneticCardReader(const CardReaderSettings* settings) : m_settings(settings) {}

MagneticCardReader::~MagneticCardReader()
{
  if (IsCardInside())
    WARN_LOG_FMT(SI_CARD, "Shutdown before ejecting card!");
}

void MagneticCardReader::Update()
{
  while (!m_receive_buffer.empty())
  {
    const u8 first = m_receive_buffer[0];
    if (first == ENQ)
    {
      // The order decides what the reply shows: the command runs first, then the person acts, and
      // the reply reports the outcome of both. A card inserted during this request is therefore
      // first seen by a command on the next one.
      HandlePacket(STATUS_REQUEST_NS);
      StepStatePerson(STATUS_REQUEST_NS);
      QueueStatusReply();
      ConsumeReceivedBytes(1);
    }
    else if (first == STX)
    {
      // An incomplete packet stays in the buffer until a later call finds the rest. The length
      // byte counts the body, including ETX and checksum, but not STX or itself.
      if (m_receive_buffer.size() < 2)
        return;
      const std::size_t length = m_receive_buffer[1];
      if (m_receive_buffer.size() - 2 < length)
        return;
      if (ReceivePacket(std::span<const u8>(m_receive_buffer).subspan(2, length)))
      {
        QueueSendByte(ACK);
      }
      else
      {
        WARN_LOG_FMT(SI_CARD, "Writing NACK");
        QueueSendByte(NAK);
      }
      // Comes after ReceivePacket because the body is a view into this buffer. Rejected packets
      // are dropped as well, so that a resent one starts cleanly.
      ConsumeReceivedBytes(length + 2);
    }
    else
    {
      ERROR_LOG_FMT(SI_CARD, "Process: Unexpected {:02x}", first);
      // Dropping one byte at a time finds the next ENQ or STX after noise.
      ConsumeReceivedBytes(1);
    }
  }
}

bool MagneticCardReader::ReceivePacket(std::span<const u8> body)
{
  const std::size_t length = body.size();
  // The smallest body has the command, three bytes that are skipped, ETX and the checksum.
  if (length < 6)
  {
    WARN_LOG_FMT(SI_CARD, "ReceivePacket: Bad packet size!");
    return false;
  }
  if (body[length - 2] != ETX)
  {
    WARN_LOG_FMT(SI_CARD, "ReceivePacket: Missing END_OF_TEXT!");
    return false;
  }
  // XOR over the length and the whole body, checksum included, must come to 0. For the body 40 00
  // 00 00 03 45, 06 ^ 40 ^ 03 ^ 45 = 0.
  u8 check = static_cast<u8>(length);
  for (const u8 byte : body)
    check ^= byte;
  if (check != 0)
  {
    WARN_LOG_FMT(SI_CARD, "ReceivePacket: Bad checksum!");
    return false;
  }

  const u8 command = body[0];
  // A new command replaces the running one whether or not it is a cancel; just the log line
  // differs.
  if (m_step > 0)
  {
    if (command == 0x40)
    {
      INFO_LOG_FMT(SI_CARD, "ReceivePacket: Cancelling command: {:02x}", m_current_command);
    }
    else
    {
      WARN_LOG_FMT(SI_CARD, "ReceivePacket: Running command: {:02x} interrupted by command: {:02x}",
                   m_current_command, command);
    }
  }
  m_current_command = command;
  // Leaves out the command, the three bytes after it, ETX and the checksum, so a six-byte body
  // gives empty data.
  m_command_data.assign(body.begin() + 4, body.end() - 2);
  m_status_p = '0';
  // S stays '3' while the command runs, unless a handler sets another value, and FinishCommand
  // turns it into '0'.
  m_status_s = '3';
  m_step = 1;
  m_reply_data.clear();
  return true;
}

void MagneticCardReader::QueueStatusReply()
{
  // The 6 in the length stands for command, R, P, S, ETX and checksum. The reply data is not
  // cleared here, so further status requests repeat it until a new packet is accepted.
  const std::array<u8, 6> header{STX,
                                 static_cast<u8>(m_reply_data.size() + 6),
                                 m_current_command,
                                 GetStatusR(),
                                 static_cast<u8>(m_status_p),
                                 static_cast<u8>(m_status_s)};
  // Starts with ETX because the checksum covers it too; the loop starts at 1 to leave out STX.
  u8 check = ETX;
  for (std::size_t i = 1; i < header.size(); ++i)
    check ^= header[i];
  for (const u8 byte : m_reply_data)
    check ^= byte;
  QueueSendBytes(header);
  QueueSendBytes(m_reply_data);
  QueueSendByte(ETX);
  QueueSendByte(check);
}

bool MagneticCardReader::CanInsertCard() const
{
  return m_position == CardPosition::NO_CARD;
}

void MagneticCardReader::Command_D0_Shutter()
{
  // This reader has no shutter, so the command is refused; a reader with one overrides this.
  SetSError('2');
}

void MagneticCardReader::MoveCard(CardPosition position)
{
  // Staying in place does not restart the move timer, which StepStatePerson uses to decide when an
  // ejected card is taken.
  if (position == m_position)
    return;
  INFO_LOG_FMT(SI_CARD, "MoveCard: {}", GetPositionName(position));
  m_position = position;
  m_time_since_move_ns = 0;
}

void MagneticCardReader::FinishCommand()
{
  m_step = 0;
  // Error '2' survives the end of a command, while passing values such as '4', '5' and '7' become
  // '0'.
  if (m_status_s != '2')
    m_status_s = '0';
}

void MagneticCardReader::SetPError(char error)
{
  WARN_LOG_FMT(SI_CARD, "SetPError: {:02x}", static_cast<u8>(error));
  m_status_p = error;
  FinishCommand();
}

void MagneticCardReader::SetSError(char error)
{
  WARN_LOG_FMT(SI_CARD, "SetSError: {:02x}", static_cast<u8>(error));
  m_status_s = error;
  m_step = 0;
  if (error != '2')
    m_status_s = '0';
}

bool MagneticCardReader::IsCardInside() const
{
  // A card in the entry slot counts as outside, since the person can still take it; HasCard does
  // count it.
  return m_position != CardPosition::NO_CARD && m_position != CardPosition::ENTRY_SLOT;
}

bool MagneticCardReader::HasCard() const
{
  return m_position != CardPosition::NO_CARD;
}

void MagneticCardReader::EjectCard()
{
  if (!IsCardInside())
    return;
  NOTICE_LOG_FMT(SI_CARD, "Ejecting card.");
  // The tracks in memory belong to the card inside, so they go when it leaves. A later capture
  // loads them from the file again.
  m_tracks = {};
  MoveCard(CardPosition::ENTRY_SLOT);
  Core::DisplayMessage("Ejected Magnetic Card", MESSAGE_MS);
}

void MagneticCardReader::DispenseCard()
{
  if (IsCardInside())
  {
    SetSError('2');
  }
  else if (m_settings->m_dispenser_empty)
  {
    // Does not end the command: this reply carries '5', and the next step finishes with '0'.
    m_status_s = '5';
  }
  else
  {
    NOTICE_LOG_FMT(SI_CARD, "Dispensing a new card.");
    Core::DisplayMessage("Created Magnetic Card", MESSAGE_MS);
    MoveCard(CardPosition::DISPENSER_THERMAL);
  }
}

std::string MagneticCardReader::GetCardPath() const
{
  // Plain joining, so the folder setting has to end with a path separator.
  return m_settings->m_card_folder + m_settings->m_card_name;
}

void MagneticCardReader::ReadCardFile()
{
  NOTICE_LOG_FMT(SI_CARD, "Reading card data from: {}", m_settings->m_card_name);
  m_tracks = {};

  File::DirectIOFile file(GetCardPath(), File::DirectAccess::ReadOnly,
                          File::DirectOpenMode::OpenExisting);
  const u64 size = file.IsOpen() ? file.GetSize() : 0;
  // A wrong size is logged but does not stop the read. Whole records are used up to the track
  // count, a partial one at the end is ignored, and tracks beyond the file stay empty.
  if (size == 0 || size % TRACK_SIZE != 0 || size > TRACK_COUNT * TRACK_SIZE)
    ERROR_LOG_FMT(SI_CARD, "ReadCardFile: Incorrect card file size: {}", size);

  const u64 records = std::min<u64>(size / TRACK_SIZE, TRACK_COUNT);
  for (u64 k = 0; k < records; ++k)
  {
    auto& track = m_tracks[k].emplace();
    track.fill(0);
    if (!file.Read(track.data(), track.size()))
    {
      ERROR_LOG_FMT(SI_CARD, "File read failed.");
      // The track was already created and zeroed, so it is removed again to keep a failed read
      // from passing as data. Earlier tracks are kept.
      m_tracks[k].reset();
      break;
    }
  }
}

void MagneticCardReader::WriteCardFile()
{
  NOTICE_LOG_FMT(SI_CARD, "Writing card data to: {}", m_settings->m_card_name);

  // The tracks go to a file beside the card file that then replaces it, so that a failed write
  // leaves the card as it was instead of a cut file.
  const std::string path = GetCardPath();
  const std::string temporary = File::GetTempFilenameForAtomicWrite(path);
  File::CreateFullPath(m_settings->m_card_folder);
  bool written = false;
  {
    File::DirectIOFile file(temporary, File::DirectAccess::WriteOnly,
                            File::DirectOpenMode::CreateOrTruncate);
    written = file.IsOpen();
    for (std::size_t k = 0; written && k < TRACK_COUNT; ++k)
    {
      // Each track has a fixed offset, so an absent one does not shift those after it.
      if (m_tracks[k])
        written = file.OffsetWrite(k * TRACK_SIZE, m_tracks[k]->data(), TRACK_SIZE);
    }
    // Close stands first so that it runs even after a failed write, and its own failure also
    // counts. The file must be closed before the rename below.
    written = file.Close() && written;
  }
  if (!written || !File::RenameSync(temporary, path))
  {
    ERROR_LOG_FMT(SI_CARD, "File write failed.");
    File::Delete(temporary, true);
  }
}

void MagneticCardReader::HandlePacket(s64 elapsed_ns)
{
  // Time advances even without a command, since the person's timing depends on it.
  m_time_since_move_ns += elapsed_ns;
  if (m_step < 1)
    return;

  using Handler = void (MagneticCardReader::*)();
  // The methods are virtual, so these base class pointers still reach a derived reader's
  // overrides.
  static constexpr std::array<std::pair<u8, Handler>, 19> HANDLERS{{
      {0x10, &MagneticCardReader::Command_10_Initialize},
      {0x20, &MagneticCardReader::Command_NoOp},
      {0x33, &MagneticCardReader::Command_33_ReadData},
      {0x35, &MagneticCardReader::Command_35_ReadAllTracks},
      {0x40, &MagneticCardReader::Command_NoOp},
      {0x53, &MagneticCardReader::Command_53_WriteData},
      {0x78, &MagneticCardReader::Command_NoOp},
      {0x7A, &MagneticCardReader::Command_NoOp},
      {0x7B, &MagneticCardReader::Command_7B_CheckCardPresent},
      {0x7C, &MagneticCardReader::Command_7C_ThermalPass},
      {0x7D, &MagneticCardReader::Command_7D_ThermalPass},
      {0x7E, &MagneticCardReader::Command_7E_CheckCard},
      {0x80, &MagneticCardReader::Command_80_Eject},
      {0xA0, &MagneticCardReader::Command_A0_CleaningCard},
      {0xB0, &MagneticCardReader::Command_B0_Dispense},
      {0xC0, &MagneticCardReader::Command_NoOp},
      {0xC1, &MagneticCardReader::Command_NoOp},
      {0xD0, &MagneticCardReader::Command_D0_Shutter},
      {0xF0, &MagneticCardReader::Command_F0_Identify},
  }};
  const auto handler =
      std::find_if(HANDLERS.begin(), HANDLERS.end(),
                   [this](const auto& entry) { return entry.first == m_current_command; });
  if (handler != HANDLERS.end())
  {
    (this->*handler->second)();
  }
  else
  {
    WARN_LOG_FMT(SI_CARD, "HandlePacket: Unhandled command {:02x}", m_current_command);
    SetSError('2');
  }

  // A handler that finished has set the step to 0 and stays idle. Otherwise the next status
  // request runs the next step, so an eject received now acts on the third request.
  if (m_step > 0)
    ++m_step;
}

void MagneticCardReader::StepStatePerson(s64 elapsed_ns)
{
  // This clock also runs while a card is inside, out of the person's reach.
  m_person_time_ns += elapsed_ns;
  if (IsCardInside())
    return;

  if (m_position == CardPosition::NO_CARD)
  {
    // At 50 ms per request, ten requests after a removal give exactly 500 ms, which is not enough,
    // so the card goes in on the eleventh at the earliest.
    if (m_settings->m_auto_insert && CanInsertCard() &&
        m_person_time_ns >= PERSON_INSERT_AFTER_NS + 1 && File::Exists(GetCardPath()))
    {
      NOTICE_LOG_FMT(SI_CARD, "Inserting card.");
      // Set directly instead of through MoveCard, so the move timer is not restarted. It then
      // never falls below the cleared person clock, and the test for taking the card fails until
      // the reader itself moves the card.
      m_position = CardPosition::ENTRY_SLOT;
      m_person_time_ns = 0;
    }
  }
  else if (m_position == CardPosition::ENTRY_SLOT)
  {
    // The card is taken if the reader moved it after the person last acted and more than 100 ms
    // have passed. After an eject, the next two requests reach 50 and 100 ms, so it goes on the
    // third. If the card file disappears, the card is removed without waiting.
    const bool taken =
        m_time_since_move_ns > PERSON_REMOVE_AFTER_NS && m_time_since_move_ns < m_person_time_ns;
    if (taken || !File::Exists(GetCardPath()))
    {
      NOTICE_LOG_FMT(SI_CARD, "Removing card.");
      m_position = CardPosition::NO_CARD;
      m_person_time_ns = 0;
    }
  }
}

void MagneticCardReader::Command_NoOp()
{
  m_status_p = '0';
  m_status_s = '0';
  FinishCommand();
}

bool MagneticCardReader::AppendTracks(std::span<const u8> tracks, std::string_view log_name)
{
  for (const u8 index : tracks)
  {
    // Reading an absent track ends the command with P error '1'; tracks appended before it stay in
    // the reply.
    if (!m_tracks[index])
    {
      SetPError('1');
      WARN_LOG_FMT(SI_CARD, "{}: Empty track {:02x}", log_name, index);
      return false;
    }
    m_reply_data.insert(m_reply_data.end(), m_tracks[index]->begin(), m_tracks[index]->end());
  }
  return true;
}

void MagneticCardReader::Command_33_ReadData()
{
  if (m_command_data.size() < 3)
  {
    SetPError('A');
    return;
  }
  // Mode '2' takes the card in and loads its file without returning data. Other modes return the
  // tracks selected by the third byte.
  const bool capture = m_command_data[0] == '2';
  if (m_step == 1 && capture)
    INFO_LOG_FMT(SI_CARD, "Command_33_ReadData: CardCapture");

  if (m_step == 2)
  {
    if (capture)
    {
      if (!HasCard())
      {
        // Step 2 repeats until the person has put a card into the slot.
        m_status_s = '4';
        // Back at 1, the finish check below is skipped and HandlePacket raises the step to 2
        // again.
        --m_step;
      }
      else if (m_position != CardPosition::READ_WRITE_HEAD)
      {
        NOTICE_LOG_FMT(SI_CARD, "Capturing Card.");
        MoveCard(CardPosition::READ_WRITE_HEAD);
        ReadCardFile();
        Core::DisplayMessage("Inserted Magnetic Card", MESSAGE_MS);
      }
    }
    else
    {
      const std::vector<u8> tracks = ParseTrackSelection(m_command_data[2]);
      if (!IsCardInside() || tracks.empty())
        SetPError('8');
      else
        AppendTracks(tracks, "Command_33_ReadData");
    }
  }
  // After an error the step is already 0, so this is skipped.
  if (m_step > 1)
    FinishCommand();
}

void MagneticCardReader::Command_35_ReadAllTracks()
{
  if (m_step == 2)
  {
    if (!IsCardInside())
      SetPError('8');
    else
      AppendTracks(std::array<u8, 3>{0, 1, 2}, "Command_35_ReadAllTracks");
  }
  if (m_step > 1)
    FinishCommand();
}

void MagneticCardReader::Command_53_WriteData()
{
  if (m_command_data.size() < 3)
  {
    SetPError('A');
    return;
  }
  if (m_step < 2)
    return;

  const std::vector<u8> tracks = ParseTrackSelection(m_command_data[2]);
  // The exact size check makes the copies below stay inside the data: selection '5' needs 3 bytes
  // plus two full tracks.
  const bool valid = m_command_data[0] == '0' && IsCardInside() && !tracks.empty() &&
                     m_command_data.size() == 3 + TRACK_SIZE * tracks.size();
  if (!valid)
  {
    WARN_LOG_FMT(SI_CARD, "Command_53_WriteData: Failed.");
    SetPError('8');
    return;
  }
  INFO_LOG_FMT(SI_CARD, "Command_53_WriteData: Writing {} track(s) to memory.", tracks.size());
  for (std::size_t k = 0; k < tracks.size(); ++k)
  {
    auto& track = m_tracks[tracks[k]].emplace();
    std::copy_n(m_command_data.begin() + static_cast<std::ptrdiff_t>(3 + k * TRACK_SIZE),
                TRACK_SIZE, track.begin());
  }
  Core::DisplayMessage("Writing Magnetic Card", MESSAGE_MS);
  // Stores all the tracks held in memory, so those not selected keep their contents in the file.
  WriteCardFile();
  FinishCommand();
}

void MagneticCardReader::Command_7B_CheckCardPresent()
{
  if (m_step != 1)
    return;
  // A card still in the entry slot counts as present.
  if (!HasCard())
  {
    SetPError('5');
    return;
  }
  m_status_p = '0';
  m_status_s = '0';
  FinishCommand();
}

void MagneticCardReader::Command_7C_ThermalPass()
{
  if (m_command_data.size() < 3)
  {
    SetPError('A');
    return;
  }
  // Differs from 7D in requiring three data bytes; the card movement is the same.
  Command_7D_ThermalPass();
}

void MagneticCardReader::Command_7D_ThermalPass()
{
  // Takes two status requests: the first moves the card to the thermal head, the second brings it
  // back to the read/write head and finishes.
  if (m_step == 1)
  {
    if (!HasCard())
      SetPError('5');
    else
      MoveCard(CardPosition::THERMAL_HEAD);
  }
  else if (m_step == 2)
  {
    MoveCard(CardPosition::READ_WRITE_HEAD);
  }
  if (m_step > 1)
    FinishCommand();
}

void MagneticCardReader::Command_7E_CheckCard()
{
  if (m_step == 2 && !HasCard())
    SetPError('8');
  if (m_step > 1)
    FinishCommand();
}

void MagneticCardReader::Command_80_Eject()
{
  // Steps 1 and 2 just report a running command. At step 3 the command succeeds even with no card
  // inside, as EjectCard then does nothing.
  if (m_step < 3)
    return;
  EjectCard();
  FinishCommand();
}

void MagneticCardReader::Command_A0_CleaningCard()
{
  // The cleaning card is in the reader from step 2 until the eject at step 3.
  if (m_step == 2 && !IsCardInside())
  {
    NOTICE_LOG_FMT(SI_CARD, "Inserting cleaning card.");
    Core::DisplayMessage("Inserting cleaning card", MESSAGE_MS);
    MoveCard(CardPosition::THERMAL_HEAD);
  }
  else if (m_step == 3)
  {
    EjectCard();
  }
  if (m_step > 2)
    FinishCommand();
}

void MagneticCardReader::Command_B0_Dispense()
{
  // Missing data means mode '1', which dispenses. Mode '2' asks about the stock and moves no card:
  // S is '5' for empty or '7' otherwise in one reply, then step 3 ends with '0'.
  const u8 mode = m_command_data.empty() ? '1' : m_command_data[0];
  if (m_step == 2)
  {
    if (mode == '2')
      m_status_s = m_settings->m_dispenser_empty ? '5' : '7';
    else
      DispenseCard();
  }
  else if (m_step == 3 && m_position == CardPosition::DISPENSER_THERMAL)
  {
    MoveCard(CardPosition::READ_WRITE_HEAD);
  }
  if (m_step > 2)
    FinishCommand();
}

void MagneticCardReader::Command_F0_Identify()
{
  // Answers in the first step; the reply data is empty beforehand because ReceivePacket cleared
  // it.
  m_reply_data.insert(m_reply_data.end(), IDENTIFICATION.begin(), IDENTIFICATION.end());
  m_status_p = '0';
  m_status_s = '0';
  FinishCommand();
}

void MagneticCardReader::DoState(PointerWrap& p)
{
  SerialDevice::DoState(p);

  // The three values travel as plain bytes, so a loaded position can be checked before it is used
  // as a table index.
  std::array<u8, 3> status{static_cast<u8>(m_position), static_cast<u8>(m_status_p),
                           static_cast<u8>(m_status_s)};
  p.Do(status);
  if (p.IsReadMode())
  {
    if (status[0] >= POSITION_NAMES.size())
    {
      // A position no reader can reach: the stream is damaged.
      p.SetMeasureMode();
      return;
    }
    m_position = static_cast<CardPosition>(status[0]);
    m_status_p = static_cast<char>(status[1]);
    m_status_s = static_cast<char>(status[2]);
  }
  p.Do(m_current_command);
  p.Do(m_reply_data);
  p.Do(m_command_data);
  p.Do(m_step);
  for (auto& track : m_tracks)
  {
    // The flag comes before the data, so loading creates or removes the track first and then reads
    // exactly the bytes that were saved.
    u8 present = track.has_value();
    p.Do(present);
    if (p.IsReadMode())
    {
      if (present)
        track.emplace().fill(0);
      else
        track.reset();
    }
    if (track)
      p.Do(*track);
  }
  p.Do(m_time_since_move_ns);
  p.Do(m_person_time_ns);
}
} // namespace MagCard
