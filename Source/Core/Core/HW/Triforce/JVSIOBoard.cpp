/*
 * Runs the device end of a framed serial protocol: Update takes bytes from the inherited receive
 * buffer, unescapes and checks one frame at a time, and queues the replies. Broadcast frames reset
 * the board or give it its node address. A frame sent to that address may carry several commands,
 * which go one by one to the virtual HandleCommand; the board classes answer the identification
 * and feature requests and leave the shared commands to the base. m_response outlives the call,
 * because a retransmit request sends it again.
 */
#include "Core/HW/Triforce/JVSIOBoard.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/HW/Triforce/IOPorts.h"

namespace Triforce
{
namespace
{
// Adds up as unsigned int and keeps the low byte, so the result is the sum modulo 256: 0xFF + 0x03
// gives 0x02.
u8 Sum(std::span<const u8> bytes)
{
  return static_cast<u8>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

// Reads unescaped bytes from the receive buffer; none when it ends first.
class FrameReader
{
public:
  FrameReader(const std::vector<u8>& buffer, std::size_t position)
      : m_buffer(buffer), m_position(position)
  {
  }
  // An escape byte is dropped and the byte after it comes back plus one: D0 DF reads as E0, and D0
  // CF as D0. An escape at the very end yields none, because its second half has not arrived yet.
  std::optional<u8> Next()
  {
    if (m_position >= m_buffer.size())
      return std::nullopt;
    const u8 byte = m_buffer[m_position++];
    if (byte != JVSIOBoard::ESCAPE)
      return byte;
    if (m_position >= m_buffer.size())
      return std::nullopt;
    return static_cast<u8>(m_buffer[m_position++] + 1);
  }
  // Counts raw bytes, escapes included, which is the unit ConsumeReceivedBytes works in. The
  // unescaped payload size would be too small for any frame with an escape in it.
  std::size_t Position() const { return m_position; }

private:
  // Held by reference, so the buffer must not be changed between reads; Update consumes bytes only
  // once it has finished reading the frame.
  const std::vector<u8>& m_buffer;
  std::size_t m_position;
};

constexpr u8 STATUS_SWITCH_RESET_BIT = 0x01;
} // namespace

JVSIOBoard::JVSIOBoard(IOPorts* io_ports) : m_io_ports(io_ports) {}

JVSIOBoard::~JVSIOBoard() = default;

void JVSIOBoard::UpdateCoins()
{
  for (std::size_t slot = 0; slot < m_coin_counters.size(); ++slot)
  {
    const u8 flag = m_io_ports->m_coin_flags[slot];
    // Counts the change from zero to nonzero, not the level: flags sampled as 0, 1, 1, 0, 1 add
    // two coins, however long the first stays set.
    if (m_previous_coin_flags[slot] == 0 && flag != 0)
      ++m_coin_counters[slot];
    m_previous_coin_flags[slot] = flag;
  }
}

// Handles frames until the buffer is empty or holds only the start of one. An incomplete frame
// returns with none of its bytes consumed, so a later Update parses it again from its sync byte
// once more has arrived.
void JVSIOBoard::Update()
{
  // Comes before parsing so that a coin request in this same call already sees the new count.
  UpdateCoins();
  while (!m_receive_buffer.empty())
  {
    if (m_receive_buffer[0] != SYNC)
    {
      ERROR_LOG_FMT(SI_JVS, "Expected JVSIO_SYNC");
      // Dropping a single byte and looking again finds the next sync byte wherever it lies.
      ConsumeReceivedBytes(1);
      continue;
    }
    FrameReader reader(m_receive_buffer, 1);
    const std::optional<u8> destination = reader.Next();
    const std::optional<u8> length = destination ? reader.Next() : std::nullopt;
    if (!length)
      return;
    // The length includes the checksum, so even a frame without commands has length 1. With 0 the
    // payload would stay empty and back() below would have nothing to return.
    if (*length == 0)
    {
      ERROR_LOG_FMT(SI_JVS, "Empty payload");
      ConsumeReceivedBytes(reader.Position());
      continue;
    }
    std::vector<u8> payload;
    payload.reserve(*length);
    while (payload.size() < *length)
    {
      const std::optional<u8> byte = reader.Next();
      if (!byte)
        return;
      payload.push_back(*byte);
    }
    const u8 checksum = payload.back();
    payload.pop_back();
    // The sum covers destination, length and payload, but not the sync byte. For E0 FF 03 F0 D9 CB
    // it is FF + 03 + F0 + D9 = 0x2CB, and the cast keeps 0xCB, which matches.
    if (static_cast<u8>(*destination + *length + Sum(payload)) != checksum)
    {
      ERROR_LOG_FMT(SI_JVS, "Bad checksum");
      // Length 2 counts the status and the checksum; the checksum is 0 + 2 + 3 = 5.
      m_response = {0x00, 0x02, STATUS_CHECKSUM_ERROR, 0x05};
      SendFrame(m_response);
    }
    else
    {
      RequestCursor request(payload);
      if (*destination == BROADCAST)
        ProcessBroadcastFrame(request);
      else if (*destination == m_node_address)
        ProcessCommandFrame(request);
      else
        WARN_LOG_FMT(SI_JVS, "Unexpected destination node: {:#04x}", *destination);
      if (request.Remaining() != 0 && (*destination == BROADCAST || *destination == m_node_address))
        WARN_LOG_FMT(SI_JVS, "Excess request bytes: {}", request.Remaining());
    }
    // Reached for good, bad and foreign frames alike; a frame left in the buffer would be parsed
    // again without end.
    ConsumeReceivedBytes(reader.Position());
  }
}

// Handles one command per frame, and only the address command queues a reply. The caller logs
// parameters that are left unread.
void JVSIOBoard::ProcessBroadcastFrame(RequestCursor& request)
{
  if (request.Remaining() == 0)
    return;
  const u8 command = request.Read();
  switch (command)
  {
  case 0xF0:
  {
    if (request.Remaining() == 0)
    {
      ERROR_LOG_FMT(SI_JVS, "Reset: ParameterSizeError");
      return;
    }
    if (request.Read() == 0xD9)
    {
      NOTICE_LOG_FMT(SI_JVS, "Reset");
      m_node_address = 0;
      // Stays set until an address is assigned, where the same bit is cleared.
      m_io_ports->m_status_switches[1] |= STATUS_SWITCH_RESET_BIT;
    }
    m_io_ports->ResetGenericOutputs();
    m_response.clear();
    return;
  }
  case 0xF1:
  {
    if (request.Remaining() == 0)
    {
      ERROR_LOG_FMT(SI_JVS, "SetAddress: ParameterSizeError");
      return;
    }
    const u8 address = request.Read();
    INFO_LOG_FMT(SI_JVS, "SetAddress: {}", address);
    m_node_address = address;
    m_io_ports->m_status_switches[1] &= static_cast<u8>(~STATUS_SWITCH_RESET_BIT);
    // Length 3 counts status, report and checksum, and the checksum is 0 + 3 + 1 + 1 = 5. Changing
    // one of the bytes means working out the last one again.
    static constexpr u8 ANSWER[] = {0x00, 0x03, STATUS_NORMAL, REPORT_NORMAL, 0x05};
    SendFrame(ANSWER);
    return;
  }
  default:
    ERROR_LOG_FMT(SI_JVS, "ProcessBroadcastFrame: UnknownCommand: {:02x}", command);
    return;
  }
}

void JVSIOBoard::ProcessCommandFrame(RequestCursor& request)
{
  // Checked before m_response is rebuilt below, since the old reply is what has to go out. The
  // code counts as a retransmit request only at the start of a frame; later in a frame it goes to
  // HandleCommand.
  if (request.Remaining() != 0 && request.Rest()[0] == 0x2F)
  {
    INFO_LOG_FMT(SI_JVS, "DataRetransmit");
    request.Read();
    SendFrame(m_response);
    return;
  }
  // Header of the reply: destination 0, then the length and the status, which are filled in after
  // the commands have run.
  m_response.assign(3, 0x00);
  m_response.reserve(MAX_PAYLOAD + 2);
  u8 status = STATUS_NORMAL;
  while (request.Remaining() != 0)
  {
    // An index and not a pointer, because HandleCommand appends to the vector and may move its
    // storage. The zero pushed here holds the place of the command's report code.
    const std::size_t report_position = m_response.size();
    m_response.push_back(0x00);
    const u8 command = request.Read();
    const Result result = HandleCommand(command, request, m_response);
    // A Status result goes into the status byte of the whole frame, a Report result into the
    // command's own byte. Either kind of failure ends the loop, so the commands behind it are not
    // run.
    if (result.kind == ResultKind::Status)
    {
      ERROR_LOG_FMT(SI_JVS, "HandleCommand: cmd:{:02x} StatusCode:{}", command, result.code);
      status = result.code;
      break;
    }
    m_response[report_position] = result.code;
    if (result.code != REPORT_NORMAL)
    {
      ERROR_LOG_FMT(SI_JVS, "HandleCommand: cmd:{:02x} ReportCode:{}", command, result.code);
      break;
    }
  }
  // Destination and length are not counted but the coming checksum is, hence size minus 1. Command
  // 0x11 alone makes 00 04 01 01 11: five bytes, length 4, checksum 0x17.
  const std::size_t length = m_response.size() - 1;
  if (length > MAX_PAYLOAD)
  {
    // Too long for its length byte: only the sync and three zero bytes go out.
    m_response.resize(3);
    m_response[0] = m_response[1] = m_response[2] = 0;
  }
  else
  {
    m_response[1] = static_cast<u8>(length);
    m_response[2] = status;
    // The sum is worked out before the push, so it covers the bytes from the destination to the
    // last data byte.
    m_response.push_back(Sum(m_response));
  }
  SendFrame(m_response);
}

// Takes a frame without sync byte and with its checksum in place; escaping happens only on the way
// out, so sums and lengths refer to plain bytes.
void JVSIOBoard::SendFrame(std::span<const u8> frame)
{
  QueueSendByte(SYNC);
  for (const u8 byte : frame)
  {
    // E0 goes out as D0 DF and D0 as D0 CF, so a raw E0 in the output marks the start of a frame
    // and nothing else.
    if (byte == SYNC || byte == ESCAPE)
    {
      QueueSendByte(ESCAPE);
      QueueSendByte(static_cast<u8>(byte - 1));
    }
    else
    {
      QueueSendByte(byte);
    }
  }
}

// Runs one command whose code has already been read: takes its parameters from the request and
// appends its data behind the report byte. The parameters must be consumed exactly, as the next
// byte is taken for the next command.
JVSIOBoard::Result JVSIOBoard::HandleCommand(u8 command, RequestCursor& request,
                                             std::vector<u8>& response)
{
  const Result too_few = Report(REPORT_PARAMETER_SIZE);
  switch (command)
  {
  case 0x11:
    response.push_back(0x11);
    INFO_LOG_FMT(SI_JVS, "CommandRevision");
    return Report(REPORT_NORMAL);
  case 0x12:
    response.push_back(0x20);
    INFO_LOG_FMT(SI_JVS, "JVSRevision");
    return Report(REPORT_NORMAL);
  case 0x13:
    response.push_back(0x10);
    INFO_LOG_FMT(SI_JVS, "CommVersion");
    return Report(REPORT_NORMAL);
  case 0x15:
  {
    const std::span<const u8> rest = request.Rest();
    const auto end = std::ranges::find(rest, u8{0});
    if (end == rest.end())
      return Report(REPORT_PARAMETER_DATA);
    INFO_LOG_FMT(SI_JVS, "MainID: {}", std::string(rest.begin(), end));
    // The extra 1 steps over the terminator: for "ABC" and its zero, end is at offset 3 and 4
    // bytes are skipped.
    request.Skip(static_cast<std::size_t>(end - rest.begin()) + 1);
    return Report(REPORT_NORMAL);
  }
  case 0x20:
  {
    if (request.Remaining() < 2)
      return too_few;
    const u8 players = request.Read();
    const u8 bytes_per_player = request.Read();
    response.push_back(m_io_ports->m_system_switches);
    for (std::size_t player = 0; player < players; ++player)
    {
      const std::span<u8, 2> switches = m_io_ports->GetSwitchInputs(player);
      // The host chooses the width; bytes beyond the two that exist per player are sent as zero,
      // so the reply has the size it asked for.
      for (std::size_t i = 0; i < bytes_per_player; ++i)
        response.push_back(i < switches.size() ? switches[i] : 0);
    }
    return Report(REPORT_NORMAL);
  }
  case 0x21:
  {
    if (request.Remaining() < 1)
      return too_few;
    const u8 slots = request.Read();
    for (std::size_t slot = 0; slot < slots; ++slot)
    {
      // Counts go out high byte first in 14 bits, leaving the top two bits clear. A slot the board
      // lacks answers 0x8000, which no count can equal.
      const u16 value =
          slot < m_coin_counters.size() ? static_cast<u16>(m_coin_counters[slot] & 0x3FFF) : 0x8000;
      response.push_back(static_cast<u8>(value >> 8));
      response.push_back(static_cast<u8>(value));
    }
    return Report(REPORT_NORMAL);
  }
  case 0x22:
  {
    if (request.Remaining() < 1)
      return too_few;
    const u8 channels = request.Read();
    for (std::size_t channel = 0; channel < channels; ++channel)
    {
      // Channels beyond ANALOG_COUNT still take up two bytes, 0x8000, so the data behind them
      // keeps its place.
      const u16 value =
          channel < IOPorts::ANALOG_COUNT ? m_io_ports->m_analog_inputs[channel] : u16{0x8000};
      response.push_back(static_cast<u8>(value >> 8));
      response.push_back(static_cast<u8>(value));
    }
    return Report(REPORT_NORMAL);
  }
  case 0x30:
  case 0x35:
  {
    if (request.Remaining() < 3)
      return too_few;
    const u8 slot = request.Read();
    const u8 high = request.Read();
    const u8 low = request.Read();
    // Signed int, so that a subtraction can go below zero before the clamp: with a count of 5,
    // command 0x30 and bytes 00 0A give 5 - 10 = -5, stored as 0.
    int amount = high * 256 + low;
    if (command == 0x30)
      amount = -amount;
    NOTICE_LOG_FMT(SI_JVS, "CoinCounter: slot:{} adjustment:{}", slot, amount);
    // A slot out of range changes nothing, yet the command still reports normal.
    if (slot < m_coin_counters.size())
      m_coin_counters[slot] =
          static_cast<u16>(std::clamp(m_coin_counters[slot] + amount, 0, 0x3FFF));
    return Report(REPORT_NORMAL);
  }
  case 0x32:
  {
    if (request.Remaining() < 1)
      return too_few;
    const u8 count = request.Read();
    // Must come before first(count), which requires that many bytes to be left in the span.
    if (request.Remaining() < count)
      return too_few;
    m_io_ports->SetGenericOutputs(request.Rest().first(count));
    request.Skip(count);
    return Report(REPORT_NORMAL);
  }
  default:
    // The parameter count of an unknown command is not known either, so the rest of the frame
    // cannot be split into commands; the Status kind makes the caller stop.
    return {STATUS_UNKNOWN_COMMAND, ResultKind::Status};
  }
}

// The view carries no terminator, so the closing zero is added here.
JVSIOBoard::Result JVSIOBoard::Identify(std::string_view text, std::vector<u8>& response) const
{
  response.insert(response.end(), text.begin(), text.end());
  response.push_back(0);
  INFO_LOG_FMT(SI_JVS, "IOIdentify");
  return Report(REPORT_NORMAL);
}

// Copies the table as it stands and, unlike Identify, appends nothing; a closing byte has to be
// part of the table.
JVSIOBoard::Result JVSIOBoard::FeatureCheck(std::span<const u8> features,
                                            std::vector<u8>& response) const
{
  response.insert(response.end(), features.begin(), features.end());
  INFO_LOG_FMT(SI_JVS, "FeatureCheck");
  return Report(REPORT_NORMAL);
}

// Base state comes first, and loading reads the fields in this same order, so a reordering or a
// new field changes the save state layout. The I/O ports pointer is not written here.
void JVSIOBoard::DoState(PointerWrap& p)
{
  SerialDevice::DoState(p);
  p.Do(m_node_address);
  p.Do(m_response);
  p.Do(m_coin_counters);
  p.Do(m_previous_coin_flags);
}

// Answers 0x10 and 0x14, which the base would reject as unknown, and hands on the rest.
JVSIOBoard::Result SegaJVSIOBoard::HandleCommand(u8 command, RequestCursor& request,
                                                 std::vector<u8>& response)
{
  static constexpr u8 FEATURES[] = {0x01, 0x02, 0x0D, 0x00, 0x02, 0x02, 0x00, 0x00, 0x03,
                                    0x08, 0x00, 0x00, 0x12, 0x06, 0x00, 0x00, 0x00};
  if (command == 0x10)
    return Identify("SEGA ENTERPRISES,LTD.;I/O BD JVS;837-13551 ;Ver1.00;98/10", response);
  if (command == 0x14)
    return FeatureCheck(FEATURES, response);
  return JVSIOBoard::HandleCommand(command, request, response);
}

// Works as the other Sega board does, with its own identification text and table.
JVSIOBoard::Result SegaIOControlBoard::HandleCommand(u8 command, RequestCursor& request,
                                                     std::vector<u8>& response)
{
  static constexpr u8 FEATURES[] = {0x01, 0x02, 0x0C, 0x00, 0x02, 0x02, 0x00, 0x00, 0x03,
                                    0x08, 0x00, 0x00, 0x12, 0x16, 0x00, 0x00, 0x00};
  if (command == 0x10)
    return Identify("SEGA ENTERPRISES,LTD.;837-13844-01 I/O CNTL BD2 ;Ver1.00;99/07", response);
  if (command == 0x14)
    return FeatureCheck(FEATURES, response);
  return JVSIOBoard::HandleCommand(command, request, response);
}

// Adds command 0x70 to the two identity commands. Its parameters are a sub-command byte and, for
// 0x18, four more bytes, so the whole request is six bytes long.
JVSIOBoard::Result NamcoFCA1IOBoard::HandleCommand(u8 command, RequestCursor& request,
                                                   std::vector<u8>& response)
{
  static constexpr u8 FEATURES[] = {0x01, 0x01, 0x10, 0x00, 0x02, 0x02, 0x00,
                                    0x00, 0x03, 0x07, 0x00, 0x00, 0x12, 0x06,
                                    0x00, 0x00, 0x13, 0x04, 0x00, 0x00, 0x00};
  if (command == 0x10)
    return Identify("namco ltd.;FCA-1;Ver1.01;JPN,Multipurpose + Rotary Encoder", response);
  if (command == 0x14)
    return FeatureCheck(FEATURES, response);
  if (command != 0x70)
    return JVSIOBoard::HandleCommand(command, request, response);

  if (request.Remaining() < 1)
    return Report(REPORT_PARAMETER_SIZE);
  const u8 sub_command = request.Read();
  if (sub_command != 0x18)
  {
    ERROR_LOG_FMT(SI_JVS, "Unknown NAMCO_COMMAND: {:02x}", sub_command);
    return Report(REPORT_PARAMETER_DATA);
  }
  // The sub-command has been read by now, so this counts only the bytes behind it.
  if (request.Remaining() < 4)
    return Report(REPORT_PARAMETER_SIZE);
  INFO_LOG_FMT(SI_JVS, "NAMCO_COMMAND({:02x}): {:02x}", sub_command,
               fmt::join(request.Rest().first(4), " "));
  // Rest() does not advance the cursor, so the four logged bytes still have to be skipped.
  request.Skip(4);
  response.push_back(0xFF);
  return Report(REPORT_NORMAL);
}
} // namespace Triforce
