/*
 * Emulates the Triforce baseboard by walking the sub-commands of a 0x70 packet and building one
 * checksummed reply frame from their answers. The constructor picks the JVS board, input adapters
 * and serial devices from the game type, and the adapters borrow pointers to devices that this
 * object owns. During a packet, JVS traffic is answered at once, while serial port bytes are only
 * queued and the devices' output is collected after the last sub-command. Two reply buffers
 * alternate, so each packet is answered with the frame built by the packet before it.
 */
#include "Core/HW/SI/SI_DeviceAMBaseboard.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <span>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Common/ChunkFile.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/ConfigManager.h"
#include "Core/HW/DVD/AMMediaboard.h"
#include "Core/HW/MagCard/C1231BR.h"
#include "Core/HW/MagCard/StandardCardReader.h"
#include "Core/HW/Triforce/DeckReader.h"
#include "Core/HW/Triforce/GameControls.h"
#include "Core/HW/Triforce/ICCardReader.h"
#include "Core/HW/Triforce/JVSIOBoard.h"

namespace SerialInterface
{
namespace
{
// The request's packet and the frame being built, with the room checks between them.
class PacketCursor
{
public:
  // The end is an index into the buffer that counts the two header bytes, and reading and writing
  // both start just past such a header.
  PacketCursor(const u8* buffer, std::size_t end, u8* frame)
      : m_buffer(buffer), m_end(end), m_frame(frame)
  {
  }

  bool AtEnd() const { return m_cursor >= m_end; }
  // Read, Peek and Take do no bounds check of their own, so a successful Check for the same bytes
  // must come first.
  u8 Read() { return m_buffer[m_cursor++]; }
  u8 Peek(std::size_t offset) const { return m_buffer[m_cursor + offset]; }
  // The span points into the request buffer, which RunBuffer later overwrites with the reply, so
  // it must be used before then.
  std::span<const u8> Take(std::size_t count)
  {
    const std::span<const u8> bytes(m_buffer + m_cursor, count);
    m_cursor += count;
    return bytes;
  }

  // Tests for room but reserves nothing. The last frame byte is kept for the checksum: with 120
  // bytes written, 7 more fit and 8 fail.
  bool Check(std::size_t in, std::size_t out, std::string_view name)
  {
    if (m_cursor + in > m_end)
      ERROR_LOG_FMT(SI_AMBB, "GC-AM: data_in overflow in {}", name);
    else if (m_write + out > FRAME_LAST)
      ERROR_LOG_FMT(SI_AMBB, "GC-AM: data_out overflow in {}", name);
    else
      return true;
    ERROR_LOG_FMT(SI_AMBB,
                  "Overflow details:\n - data_in(begin={}, current={}, end={}, n_in={})\n - "
                  "data_out(offset={}, size={}, n_out={})",
                  BEGIN, m_cursor, m_end, in, m_write, CSIDevice_AMBaseboard::FRAME_SIZE, out);
    // Jumping to the end stops the packet loop, because the start of the next sub-command is no
    // longer known. Answers already written stay in the frame.
    m_cursor = m_end;
    return false;
  }

  void Write(u8 byte) { m_frame[m_write++] = byte; }
  void Write(std::span<const u8> bytes)
  {
    for (const u8 byte : bytes)
      Write(byte);
  }
  // Moves up to the count bytes of the device's send queue into the frame.
  void WriteFrom(Triforce::SerialDevice& device, std::size_t count)
  {
    // The write position moves by the full count even if the queue holds less, so callers must not
    // ask for more than GetSendQueueSize reports.
    device.PopSendBytes(std::span(m_frame + m_write, count));
    m_write += count;
  }

  void Finish()
  {
    // This nonzero byte also marks the buffer as filled: RunBuffer takes a zero here to mean that
    // no frame was built yet.
    m_frame[0] = 0x01;
    m_frame[1] = static_cast<u8>(m_write - BEGIN);
    // The buffers are reused, so bytes left from a longer earlier frame must be cleared.
    std::fill(m_frame + m_write, m_frame + FRAME_LAST, u8{0});
    // The complement makes all 128 bytes add up to 0xFF modulo 256. An empty frame starts 01 00,
    // sums to 1 and gets the checksum 0xFE.
    m_frame[FRAME_LAST] = static_cast<u8>(~std::accumulate(m_frame, m_frame + m_write, 0u));
  }

  static constexpr std::size_t BEGIN = 2;
  static constexpr std::size_t FRAME_LAST = CSIDevice_AMBaseboard::FRAME_SIZE - 1;

private:
  const u8* m_buffer;
  std::size_t m_cursor = BEGIN;
  std::size_t m_end;
  u8* m_frame;
  std::size_t m_write = BEGIN;
};

// The sub-commands whose whole answer is an entry of fixed bytes and one log line.
struct FixedReply
{
  u8 command;
  const char* name;
  // Number of request bytes that follow the command byte and are consumed with it.
  u8 arguments;
  std::array<u8, 2> data;
  u8 data_size;
  // The log's text after the command and its arguments; none for no log line.
  const char* log_suffix;
};
// Looked up before the switch in RunBuffer, so an entry here takes precedence over a case with the
// same command.
constexpr FixedReply FIXED_REPLIES[] = {
    {0x12, "Unknown_12", 2, {}, 0, ""},
    {0x14, "Unknown_14", 2, {}, 0, ""},
    {0x15, "FirmVersion", 1, {0x00, 0x26}, 2, " (READ FIRM VERSION)"},
    {0x16, "FPGAVersion", 1, {0x07, 0x06}, 2, " (READ FPGA VERSION)"},
    {0x23, "Unknown_23", 2, {}, 0, nullptr},
    {0x24, "Unknown_24", 2, {}, 0, nullptr},
};
} // namespace

CSIDevice_AMBaseboard::CSIDevice_AMBaseboard(Core::System& system, SIDeviceType device,
                                             int device_number)
    : ISIDevice(system, device, device_number)
{
  using namespace Triforce;
  m_card_settings.m_card_name = fmt::format("tricard_{}.bin", SConfig::GetInstance().GetGameID());
  m_card_settings.m_card_folder = File::GetUserPath(File::D_TRIUSER_IDX);

  m_io_ports.AddAdapter(std::make_unique<SystemSwitchAdapter>(system));
  const auto add_ic_card_readers = [this]
  {
    auto reader_a = std::make_unique<ICCardReader>(0);
    auto reader_b = std::make_unique<ICCardReader>(1);
    // The plain pointers are taken before the moves empty the unique_ptrs. They stay valid because
    // moving ownership does not move the readers themselves.
    const std::pair readers{reader_a.get(), reader_b.get()};
    m_serial_a = std::move(reader_a);
    m_serial_b = std::move(reader_b);
    return readers;
  };
  switch (AMMediaboard::GetGameType())
  {
  case 1:
  case 2:
  {
    auto wheel = std::make_unique<FZeroAXSteeringWheel>();
    // The adapter must be built before the wheel is moved into m_serial_a, since wheel.get() would
    // be null afterwards.
    m_io_ports.AddAdapter(std::make_unique<FZeroAXControlsAdapter>(wheel.get()));
    m_serial_a = std::move(wheel);
    if (AMMediaboard::GetGameType() == 1)
    {
      m_jvs_io_board = std::make_unique<SegaIOControlBoard>(&m_io_ports);
      m_io_ports.AddAdapter(std::make_unique<FZeroAXFeedbackAdapter>());
      auto reader = std::make_unique<MagCard::C1231BR>(&m_card_settings);
      reader->m_shutter_open = true;
      m_serial_b = std::move(reader);
    }
    else
    {
      // Game type 2 leaves m_serial_b null; code that uses GetSerialDevice has to allow for an
      // empty port.
      m_jvs_io_board = std::make_unique<SegaJVSIOBoard>(&m_io_ports);
      m_io_ports.AddAdapter(std::make_unique<FZeroAXFixedSwitchAdapter>());
    }
    break;
  }
  // Neither serial port gets a device here, so bytes sent to them are consumed and dropped.
  case 5:
    m_jvs_io_board = std::make_unique<SegaJVSIOBoard>(&m_io_ports);
    m_io_ports.AddAdapter(std::make_unique<DefaultControlsAdapter>());
    break;
  case 6:
  case 7:
  {
    m_jvs_io_board = std::make_unique<SegaJVSIOBoard>(&m_io_ports);
    const auto [reader_a, reader_b] = add_ic_card_readers();
    m_io_ports.AddAdapter(std::make_unique<DualCardSlotAdapter>(reader_a, reader_b));
    if (AMMediaboard::GetGameType() == 7)
      m_io_ports.AddAdapter(std::make_unique<CardEjectOutputAdapter>(reader_a, reader_b));
    break;
  }
  case 8:
  {
    m_jvs_io_board = std::make_unique<SegaJVSIOBoard>(&m_io_ports);
    const auto [reader_a, reader_b] = add_ic_card_readers();
    m_io_ports.AddAdapter(std::make_unique<CardReaderControlsAdapter>(reader_a, reader_b));
    break;
  }
  case 9:
  {
    m_jvs_io_board = std::make_unique<SegaJVSIOBoard>(&m_io_ports);
    auto deck_reader = std::make_unique<DeckReader>();
    // Borrows the card reader inside the deck reader, so this too has to come before the move
    // below.
    m_io_ports.AddAdapter(
        std::make_unique<DeckReaderControlsAdapter>(&deck_reader->GetICCardReader()));
    m_serial_a = std::move(deck_reader);
    m_serial_b = std::make_unique<Touchscreen>(&m_io_ports);
    break;
  }
  // Catches every game type not listed above, which means an unknown one also gets this setup.
  default:
  {
    m_jvs_io_board = std::make_unique<NamcoFCA1IOBoard>(&m_io_ports);
    auto wheel = std::make_unique<MarioKartGPSteeringWheel>();
    m_io_ports.AddAdapter(std::make_unique<MarioKartGPControlsAdapter>(wheel.get()));
    m_serial_a = std::move(wheel);
    m_serial_b = std::make_unique<MagCard::StandardCardReader>(&m_card_settings);
    break;
  }
  }
}

CSIDevice_AMBaseboard::~CSIDevice_AMBaseboard() = default;

int CSIDevice_AMBaseboard::RunBuffer(u8* buffer, int request_length)
{
  // Refreshes the ports first, so that the switches and JVS answers below reflect the current
  // input.
  m_io_ports.Update();

  if (buffer[0] == 0x00)
  {
    buffer[0] = 0x10;
    buffer[1] = 0x11;
    buffer[2] = 0x09;
    return 3;
  }
  if (buffer[0] != 0x70)
  {
    ERROR_LOG_FMT(SI, "Unknown SI command (0x{:08x})", buffer[0]);
    PanicAlertFmt("SI: Unknown command");
    return -1;
  }
  const u8 length = buffer[1];
  // The length byte leaves out the command and itself: a length of 10 needs a request of at least
  // 12 bytes. A rejected packet leaves the reply buffers and their index alone.
  if (request_length < length + 2)
  {
    ERROR_LOG_FMT(SI_AMBB, "Bad command_length: {} for request_length: {}", length, request_length);
    return -1;
  }

  std::array<u8, FRAME_SIZE>& frame = m_reply_buffers[m_reply_index];
  PacketCursor packet(buffer, std::size_t{length} + 2, frame.data());
  while (!packet.AtEnd())
  {
    const u8 command = packet.Read();
    const auto fixed = std::ranges::find(FIXED_REPLIES, command, &FixedReply::command);
    if (fixed != std::end(FIXED_REPLIES))
    {
      // After a failed check the cursor is at the end, so this continue leaves the loop.
      if (!packet.Check(fixed->arguments, 2u + fixed->data_size, fixed->name))
        continue;
      const std::span<const u8> arguments = packet.Take(fixed->arguments);
      packet.Write(command);
      packet.Write(fixed->data_size);
      packet.Write(std::span(fixed->data).first(fixed->data_size));
      if (fixed->log_suffix)
      {
        NOTICE_LOG_FMT(SI_AMBB, "GC-AM: Command 0x{:02x}, {:02x}{}", command,
                       fmt::join(arguments, " "), fixed->log_suffix);
      }
      continue;
    }
    switch (command)
    {
    case 0x10:
      if (!packet.Check(1, 4, "StatusSwitches"))
        break;
      packet.Take(1);
      packet.Write(0x10);
      packet.Write(0x02);
      packet.Write(m_io_ports.m_status_switches);
      break;
    case 0x11:
    {
      // The answer is 18 bytes: command, length 0x10 and the 16 characters of SERIAL_NUMBER. A
      // serial number of another length would need both constants changed.
      if (!packet.Check(1, 18, "SerialNumber"))
        break;
      const u8 argument = packet.Read();
      NOTICE_LOG_FMT(SI_AMBB, "GC-AM: Command 0x11, {:02x} (READ SERIAL NR)", argument);
      packet.Write(0x11);
      packet.Write(0x10);
      for (const char c : SERIAL_NUMBER)
        packet.Write(static_cast<u8>(c));
      break;
    }
    case 0x1F:
    {
      static constexpr u8 REGION[] = {0x1F, 0x14, 0x00, 0x00, 0x30, 0x00, 0x02, 0xFD,
                                      0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      if (!packet.Check(5, sizeof(REGION), "RegionSettings"))
        break;
      NOTICE_LOG_FMT(SI_AMBB, "GC-AM: Command 0x1F, {:02x} (REGION)",
                     fmt::join(packet.Take(5), " "));
      packet.Write(REGION);
      break;
    }
    case 0x21:
      if (packet.Check(4, 0, "Unknown_21"))
        packet.Take(4);
      break;
    case 0x22:
    {
      if (!packet.Check(7, 0, "Unknown_22"))
        break;
      const u8 count = packet.Read();
      if (packet.Check(count, 0, "Unknown_22"))
        packet.Take(count);
      break;
    }
    case 0x31:
    case 0x32:
    {
      const char* const name = command == 0x31 ? "SerialA" : "SerialB";
      if (!packet.Check(1, 0, name))
        break;
      const u8 count = packet.Read();
      if (!packet.Check(count, 0, name))
        break;
      const std::span<const u8> bytes = packet.Take(count);
      // No answer is written here. The device only receives the bytes, and its output is picked up
      // after the whole packet has been parsed.
      if (Triforce::SerialDevice* const device = GetSerialDevice(command - 0x31))
        device->PushReceivedBytes(bytes);
      break;
    }
    case 0x40:
    case 0x41:
    {
      if (!packet.Check(1, 0, "JVSIO"))
        break;
      const u8 count = packet.Read();
      if (!packet.Check(count, 0, "JVSIO"))
        break;
      m_jvs_io_board->PushReceivedBytes(packet.Take(count));
      // The board has to process the new bytes before its queue is measured, so that its answer
      // can go into this same frame.
      m_jvs_io_board->Update();
      const std::size_t reply_size = m_jvs_io_board->GetSendQueueSize();
      // With no room the answer stays in the board's queue. The check also keeps the size within
      // the one length byte.
      if (reply_size > 0 && packet.Check(0, reply_size + 2, "SerialDevice"))
      {
        packet.Write(command);
        packet.Write(static_cast<u8>(reply_size));
        packet.WriteFrom(*m_jvs_io_board, reply_size);
      }
      break;
    }
    case 0x60:
    {
      if (!packet.Check(3, 0, "Unknown_60"))
        break;
      // Peeking leaves the cursor on the count byte, which is read again just below.
      NOTICE_LOG_FMT(SI_AMBB, "GC-AM: Command 0x60, {:02x} {:02x} {:02x}", packet.Peek(0),
                     packet.Peek(1), packet.Peek(2));
      const u8 count = packet.Read();
      if (packet.Check(count, 0, "Unknown_60"))
        packet.Take(count);
      break;
    }
    default:
      if (!packet.Check(5, 0, fmt::format("Unknown_{}", command)))
        break;
      ERROR_LOG_FMT(SI_AMBB, "GC-AM: Command {:02x} (unknown) {:02x} {:02x} {:02x} {:02x} {:02x}",
                    command, packet.Peek(0), packet.Peek(1), packet.Peek(2), packet.Peek(3),
                    packet.Peek(4));
      break;
    }
  }

  // Runs even when parsing stopped early, as a check for zero input bytes still passes with the
  // cursor at the end.
  for (int port = 0; port < 2; ++port)
  {
    Triforce::SerialDevice* const device = GetSerialDevice(port);
    if (!device)
      continue;
    device->Update();
    // Each port sends at most 31 bytes a frame and the rest stays queued: 40 waiting bytes go out
    // as 31 now and 9 in a later frame.
    const std::size_t count = std::min<std::size_t>(device->GetSendQueueSize(), 31);
    if (count > 0 && packet.Check(0, count + 2, "SerialDevice"))
    {
      packet.Write(static_cast<u8>(0x31 + port));
      packet.Write(static_cast<u8>(count));
      packet.WriteFrom(*device, count);
    }
  }
  packet.Finish();

  // Switches to the other buffer, which holds the previous packet's frame. The first packet fills
  // buffer 0, finds buffer 1 still zeroed and returns 0; the second fills buffer 1 and returns
  // frame 0.
  m_reply_index ^= 1;
  const std::array<u8, FRAME_SIZE>& ready = m_reply_buffers[m_reply_index];
  if (ready[0] == 0)
    return 0;
  // Writes a full frame over the request whatever its length was, so the caller's buffer must hold
  // at least 128 bytes.
  std::copy(ready.begin(), ready.end(), buffer);
  return static_cast<int>(FRAME_SIZE);
}

int CSIDevice_AMBaseboard::TransferDelay()
{
  return 0;
}

// Leaves both output words untouched, since input from this device travels in the packet replies
// instead.
PollResult CSIDevice_AMBaseboard::GetData(u32&, u32&)
{
  return PollResult::NothingNew;
}

void CSIDevice_AMBaseboard::SendCommand(u32 command, u8 poll)
{
  WARN_LOG_FMT(SI_AMBB, "Unhandled SendCommand(0x{:08x}, 0x{:02x})", command, poll);
}

void CSIDevice_AMBaseboard::DoState(PointerWrap& p)
{
  p.Do(m_reply_buffers);
  p.Do(m_reply_index);
  // Keeps a loaded index within the two buffers; a stored 3 would become 1.
  m_reply_index &= 1;
  m_io_ports.DoState(p);
  m_jvs_io_board->DoState(p);
  // No marker is saved for an empty port, so a state only lines up when it is loaded into a
  // baseboard built with the same set of devices.
  if (m_serial_a)
    m_serial_a->DoState(p);
  if (m_serial_b)
    m_serial_b->DoState(p);
}
} // namespace SerialInterface
