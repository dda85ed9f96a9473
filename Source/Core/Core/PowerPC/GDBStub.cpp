/*
 * Serves the GDB remote protocol for the emulated PowerPC to one TCP client at a time. Init blocks
 * until a client connects, then schedules a repeating CoreTiming event that polls ProcessCommands
 * without lingering; calling it with loop set keeps the caller there until the client resumes,
 * steps or leaves. Each pass asks DataWaiting, has ReadCommand cut one packet from s_received into
 * s_command, and picks a handler by the first character, which answers through Reply. A failed
 * receive or reply calls Deinit from deep inside a pass, so the loop checks IsActive again before
 * going on.
 */
#include "Core/PowerPC/GDBStub.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Network/SocketContext.h"
#include "Common/Network/SocketHeaders.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/CPU.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/BreakPoints.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace GDBStub
{
namespace
{
constexpr size_t kBufferSize = 10000;
// Framing costs four characters ($, # and two checksum digits), so a reply of this size fills
// exactly kBufferSize.
constexpr size_t kMaxReply = kBufferSize - 4;
// Each byte read takes two hexadecimal digits: (9996 - 1) / 2 = 4997 bytes, or 9994 digits, which
// stays within kMaxReply.
constexpr u32 kMaxReadLength = (kMaxReply - 1) / 2;
// Interval, in CoreTiming cycles, between two polls by UpdateCallback while the guest runs.
constexpr s64 kUpdatePeriod = 100000;
constexpr u32 kSignalTrap = 5;
constexpr u32 kSignalTerm = 15;

// Other threads only ask whether a socket is open.
std::atomic<Common::HostSocket> s_listen_socket{Common::kInvalidHostSocket};
std::atomic<Common::HostSocket> s_client_socket{Common::kInvalidHostSocket};
// Held while the stub has sockets (Winsock's start-up).
std::unique_ptr<Common::SocketContext> s_socket_context;
// Set by Init, TakeControl and a break request, cleared by a continue command and by Deinit. A
// step command leaves it set.
bool s_has_control = false;
// True from Init until the first ProcessCommands call.
bool s_just_connected = false;
CoreTiming::EventType* s_update_event = nullptr;
std::string s_command;
// Bytes received and not yet taken as a command, and when the packet they start began.
std::string s_received;
// Set only while an unfinished packet is at the front of s_received; it must be reset with that
// packet, or the next one would inherit its age.
std::optional<std::chrono::steady_clock::time_point> s_packet_started;

void CloseSocket(std::atomic<Common::HostSocket>& socket)
{
  // The exchange hands the descriptor to one caller only, so a second call finds the invalid value
  // and does nothing rather than closing a number the host may have reused.
  const Common::HostSocket fd = socket.exchange(Common::kInvalidHostSocket);
  if (fd != Common::kInvalidHostSocket)
  {
    Common::ShutdownHostSocket(fd);
    Common::CloseHostSocket(fd);
  }
}

// Whether the socket has bytes (or its end) to read at once, or within the wait.
int WaitReadable(Common::HostSocket fd, long microseconds)
{
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  // The seconds field is fixed at 0, so the wait has to stay below one second (1000000
  // microseconds). A wait of 0 makes select a pure poll.
  timeval timeout{0, microseconds};
  // Positive means readable, 0 means the wait ran out and negative means failure. A closed
  // connection also counts as readable, and recv then tells the two apart.
  return select(static_cast<int>(fd + 1), &set, nullptr, nullptr, &timeout);
}

// Accepts both cases, so 'c' and 'C' give 12. Other characters give nothing rather than 0, which
// keeps a bad digit distinct from a real zero.
std::optional<u8> HexNibble(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return std::nullopt;
}

// The whole text as one hexadecimal number of at most max_digits digits.
std::optional<u64> ParseHex(std::string_view text, size_t max_digits = 16)
{
  // Sixteen digits fill a u64, so with a limit up to that no shift below loses bits. Empty text is
  // an error, not zero.
  if (text.empty() || text.size() > max_digits)
    return std::nullopt;
  u64 value = 0;
  for (char c : text)
  {
    const auto nibble = HexNibble(c);
    if (!nibble)
      return std::nullopt;
    // Most significant digit first: "1F" gives 1, then 1 * 16 + 15 = 31.
    value = (value << 4) | *nibble;
  }
  return value;
}

// Moves whatever the client has sent so far into s_received, without waiting for more. False
// (after closing the connection) when the client has gone.
bool ReceiveAvailable()
{
  // Reads up to 4096 bytes a pass until select reports nothing more, so one call can gather
  // several packets, or part of one.
  while (true)
  {
    const Common::HostSocket fd = s_client_socket.load();
    if (fd == Common::kInvalidHostSocket)
      return false;
    const int readable = WaitReadable(fd, 0);
    if (readable == 0 || (readable < 0 && Common::LastSocketErrorIsTransient()))
      return true;
    char buffer[4096];
    // A select failure that is not transient is treated like a failed recv. A result of 0 is the
    // client's orderly close; it skips both tests below and ends in Deinit.
    const auto result = readable > 0 ? recv(fd, buffer, sizeof(buffer), 0) : -1;
    if (result > 0)
    {
      s_received.append(buffer, static_cast<size_t>(result));
      continue;
    }
    if (result < 0 && Common::LastSocketErrorIsTransient())
      return true;
    ERROR_LOG_FMT(GDB_STUB, "recv failed : {}", result);
    Deinit();
    return false;
  }
}

// send may take only part of the data, so the loop continues from the first unsent byte. False can
// therefore follow a partial send.
bool SendBytes(const char* data, size_t size)
{
  while (size > 0)
  {
    const Common::HostSocket fd = s_client_socket.load();
    if (fd == Common::kInvalidHostSocket)
      return false;
    // Replies are far below the host's limit of one call.
    const auto sent = send(fd, data, static_cast<int>(size), Common::kSendWithoutSignal);
    if (sent <= 0)
      return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void SendAck(char ack)
{
  if (!SendBytes(&ack, 1))
    ERROR_LOG_FMT(GDB_STUB, "send failed");
}

// Sum of the bytes modulo 256, as the protocol defines it. For "OK", 0x4F + 0x4B = 0x9A, so the
// packet reads $OK#9A.
u8 Checksum(std::string_view text)
{
  u8 sum = 0;
  for (char c : text)
    sum = static_cast<u8>(sum + static_cast<u8>(c));
  return sum;
}

// Does not wait for the client's acknowledgement; ReadCommand discards the '+' when it arrives.
// Without a client the text is dropped silently, and a failed send closes the connection, so a
// handler must not assume the client is still there afterwards.
void Reply(std::string_view text)
{
  if (s_client_socket.load() == Common::kInvalidHostSocket)
    return;
  if (text.size() > kMaxReply)
  {
    ERROR_LOG_FMT(GDB_STUB, "cmd_bfr overflow in gdb_reply");
    return;
  }
  const std::string packet = fmt::format("${}#{:02X}", text, Checksum(text));
  if (!SendBytes(packet.data(), packet.size()))
  {
    ERROR_LOG_FMT(GDB_STUB, "gdb: send failed");
    Deinit();
  }
}

// A packet whose end has not arrived this long after its start is dropped: the stub never
// waits inside a packet, and a client that stops halfway must not hold it for ever.
constexpr auto kPartialPacketLimit = std::chrono::seconds(2);

// Discards everything received, including bytes after the bad packet, since without a complete
// packet there is no reliable place to resume. The '-' asks the client to send again.
void DropReceived(std::string_view why)
{
  ERROR_LOG_FMT(GDB_STUB, "gdb: {}", why);
  s_received.clear();
  s_packet_started.reset();
  SendAck('-');
}

// One command into s_command; empty for acknowledgements, break requests, bad packets and
// packets whose end has not arrived yet (they stay in s_received for the next call).
void ReadCommand()
{
  s_command.clear();
  if (!ReceiveAvailable() || s_received.empty())
    return;
  const u8 first = static_cast<u8>(s_received[0]);
  if (first == '+')
  {
    s_received.erase(0, 1);
    return;
  }
  if (first == 0x03)
  {
    s_received.erase(0, 1);
    CPU::CPUManager& cpu = Core::System::GetInstance().GetCPU();
    const bool was_stepping = cpu.IsStepping();
    cpu.Break();
    // A running CPU reports its stop itself when it enters the stepping loop; one stop reply
    // per stop, or the client takes the second as the answer to its next command.
    if (was_stepping)
      SendSignal(kSignalTrap);
    s_has_control = true;
    INFO_LOG_FMT(GDB_STUB, "gdb: CPU::Break due to break command");
    return;
  }
  if (first != '$')
  {
    WARN_LOG_FMT(GDB_STUB, "gdb: read invalid byte {:02x}", first);
    s_received.erase(0, 1);
    return;
  }

  const size_t hash = s_received.find('#');
  const size_t body_end = hash == std::string::npos ? s_received.size() : hash;
  // The first byte is '$', so body_end is at least 1 and the subtraction cannot wrap. The
  // difference is the body length without the '$', counted up to the '#' or to the last byte so
  // far.
  if (body_end - 1 >= kBufferSize)
  {
    DropReceived("cmd_bfr overflow");
    return;
  }
  // The '#' needs two checksum digits behind it. In "$g#67" it is at index 2, so the packet is
  // complete at 5 bytes.
  if (hash == std::string::npos || s_received.size() < hash + 3)
  {
    // The first sight of an unfinished packet starts the clock and later calls compare against it.
    // The bytes stay in place, so the next call resumes with whatever has arrived since.
    const auto now = std::chrono::steady_clock::now();
    if (!s_packet_started)
      s_packet_started = now;
    else if (now - *s_packet_started > kPartialPacketLimit)
      DropReceived("incomplete packet dropped");
    return;
  }
  // The packet is complete, so the clock stops here and a later partial packet gets its own full
  // limit.
  s_packet_started.reset();
  s_command = s_received.substr(1, hash - 1);
  u8 received = 0;
  for (size_t i = hash + 1; i < hash + 3; ++i)
  {
    const char c = s_received[i];
    const auto nibble = HexNibble(c);
    if (!nibble)
      ERROR_LOG_FMT(GDB_STUB, "Invalid nibble: {} ({:02x})", c, static_cast<u8>(c));
    // An invalid digit counts as 0 and the packet still goes through the comparison below.
    received = static_cast<u8>((received << 4) | nibble.value_or(0));
  }
  // Exactly this packet is removed, before the checksum verdict, so commands queued behind it
  // survive either way.
  s_received.erase(0, hash + 3);
  const u8 computed = Checksum(s_command);
  if (computed != received)
  {
    ERROR_LOG_FMT(GDB_STUB,
                  "gdb: invalid checksum: calculated {:02x} and read {:02x} for ${}# (length: {})",
                  computed, received, s_command, s_command.size());
    // Clearing the command makes ProcessCommands skip it; the '-' asks the client to repeat the
    // packet.
    s_command.clear();
    SendAck('-');
    return;
  }
  SendAck('+');
}

// Tells ProcessCommands whether ReadCommand has work. It must also answer true for leftovers in
// s_received, because select sees only bytes still in the socket and would never report a second
// command that came with the first.
bool DataWaiting()
{
  const Common::HostSocket fd = s_client_socket.load();
  if (fd == Common::kInvalidHostSocket)
    return false;
  // What was received already needs ReadCommand now unless it is a packet still arriving.
  if (!s_received.empty())
  {
    const size_t hash = s_received.find('#');
    const bool complete = hash != std::string::npos && s_received.size() >= hash + 3;
    // An overdue packet counts as work even if the client sends nothing more; otherwise
    // ReadCommand would not get the chance to drop it.
    const bool timed_out =
        s_packet_started &&
        std::chrono::steady_clock::now() - *s_packet_started > kPartialPacketLimit;
    if (s_received[0] != '$' || complete || timed_out || s_received.size() > kBufferSize)
      return true;
  }
  // The short wait of 20 microseconds keeps a looping ProcessCommands from spinning without pause.
  // A closed connection also returns true here, and ReadCommand then shuts the stub down.
  const int result = WaitReadable(fd, 20);
  if (result < 0)
  {
    ERROR_LOG_FMT(GDB_STUB, "select failed");
    return false;
  }
  return result > 0;
}

// Maps the client's register numbers to SPR indices. The result 0 means "no such SPR", which both
// callers turn into an error; registers kept outside the spr array must be handled before this is
// called.
u32 SPRForRegister(u32 id)
{
  switch (id)
  {
  case 67:
    return SPR_LR;
  case 68:
    return SPR_CTR;
  case 87:
    return SPR_PVR;
  case 104:
    return SPR_SDR;
  case 105:
    return 280;
  case 106:
    return SPR_DAR;
  case 107:
    return SPR_DSISR;
  case 112:
    return SPR_SRR0;
  case 113:
    return SPR_SRR1;
  case 114:
    return SPR_TL;
  case 115:
    return SPR_TU;
  case 116:
    return SPR_DEC;
  // Two numbers name the same register, so a write through 117 is also seen through 122.
  case 117:
  case 122:
    return SPR_DABR;
  case 118:
    return SPR_EAR;
  case 119:
    return SPR_HID0;
  case 120:
    return SPR_HID1;
  case 121:
    return SPR_IABR;
  case 138:
    return SPR_L2CR;
  case 139:
    return SPR_ICTC;
  default:
    break;
  }
  // Sixteen consecutive SPRs follow SPR_IBAT0U: 88 is the first and 103 is SPR_IBAT0U + 15. The
  // ranges below work alike, so 124 to 130 give 936 to 942, and 131 to 137 give 952 to 958.
  if (id >= 88 && id <= 103)
    return SPR_IBAT0U + (id - 88);
  if (id >= 108 && id <= 111)
    return SPR_SPRG0 + (id - 108);
  if (id >= 124 && id <= 130)
    return 936 + (id - 124);
  if (id >= 131 && id <= 137)
    return 952 + (id - 131);
  if (id >= 140 && id <= 142)
    return SPR_THRM1 + (id - 140);
  return 0;
}

// Registers sent as 16 digits instead of 8. Reading and writing both use this test, so the widths
// the client sees and must send stay the same.
bool IsWideRegister(u32 id)
{
  return (id >= 32 && id <= 63) || id == 105;
}

std::optional<u64> ReadRegister(u32 id)
{
  const PowerPC::PowerPCState& s = Core::System::GetInstance().GetPPCState();
  if (id < 32)
    return s.gpr[id];
  // Only the first half of a paired-single register is exposed; WriteRegister likewise leaves the
  // second half alone.
  if (id < 64)
    return s.ps[id - 32].first;
  switch (id)
  {
  case 64:
    return s.pc;
  case 65:
    return s.msr;
  case 66:
    // The condition register is assembled from its fields on request, as XER is below, so neither
    // can be read as a plain member.
    return s.cr_fields.Get();
  case 69:
    return s.GetXER();
  case 70:
    return s.fpscr;
  default:
    break;
  }
  if (id >= 71 && id <= 86)
    return s.sr[id - 71];
  const u32 spr = SPRForRegister(id);
  if (spr == 0)
    return std::nullopt;
  return s.spr[spr];
}

// Several registers have state derived from them, so storing the value is not enough: a register
// added here needs the matching update call too. False means the number is unknown and nothing was
// changed.
bool WriteRegister(u32 id, u64 value)
{
  Core::System& system = Core::System::GetInstance();
  PowerPC::PowerPCState& s = system.GetPPCState();
  const u32 word = static_cast<u32>(value);
  if (id < 32)
  {
    s.gpr[id] = word;
    return true;
  }
  if (id < 64)
  {
    s.ps[id - 32].first = value;
    return true;
  }
  switch (id)
  {
  case 64:
    // npc has to move with pc so that the pair stays consistent: writing 80003100 sets npc to
    // 80003104.
    s.pc = word;
    s.npc = word + 4;
    return true;
  case 65:
    s.msr = word;
    system.GetPowerPC().MSRUpdated();
    return true;
  case 66:
    s.cr_fields.Set(word);
    return true;
  case 69:
    s.SetXER(word);
    return true;
  case 70:
    s.fpscr = word;
    return true;
  default:
    break;
  }
  if (id >= 71 && id <= 86)
  {
    s.sr[id - 71] = word;
    system.GetMMU().SRUpdated();
    return true;
  }
  const u32 spr = SPRForRegister(id);
  if (spr == 0)
    return false;
  s.spr[spr] = word;
  if (spr == SPR_SDR)
    system.GetMMU().SDRUpdated();
  else if (spr == SPR_MMCR0 || spr == SPR_MMCR1)
    PowerPC::UpdatePerfMonitorFlag(s);
  return true;
}

void HandleReadRegister()
{
  // At most two digits, so the number is below 256. "p40" is register 64, the pc, and is answered
  // with 8 digits.
  const auto id = ParseHex(std::string_view(s_command).substr(1), 2);
  const auto value = id ? ReadRegister(static_cast<u32>(*id)) : std::nullopt;
  if (!value)
    return Reply("E01");
  Reply(IsWideRegister(static_cast<u32>(*id)) ? fmt::format("{:016X}", *value)
                                              : fmt::format("{:08X}", *value));
}

void HandleWriteRegister()
{
  const std::string_view command(s_command);
  const size_t equals = command.find('=');
  if (equals == std::string_view::npos)
    return Reply("E01");
  const auto id = ParseHex(command.substr(1, equals - 1), 2);
  if (!id)
    return Reply("E01");
  const std::string_view digits = command.substr(equals + 1);
  // The digits must match the register's width exactly: "P1=00000005" is accepted, while "P1=5"
  // gets E01 and leaves the register alone.
  const size_t width = IsWideRegister(static_cast<u32>(*id)) ? 16 : 8;
  const auto value = digits.size() == width ? ParseHex(digits) : std::nullopt;
  if (!value || !WriteRegister(static_cast<u32>(*id), *value))
    return Reply("E01");
  Reply("OK");
}

void HandleReadGPRs()
{
  const PowerPC::PowerPCState& s = Core::System::GetInstance().GetPPCState();
  std::string reply;
  for (u32 value : s.gpr)
    reply += fmt::format("{:08X}", value);
  Reply(reply);
}

void HandleWriteGPRs()
{
  const std::string_view digits = std::string_view(s_command).substr(1);
  if (digits.size() != 32 * 8)
    return Reply("E01");
  // Everything is parsed into this copy first, so a bad digit in the last register does not leave
  // the earlier ones already overwritten.
  u32 values[32];
  for (u32 i = 0; i < 32; ++i)
  {
    const auto value = ParseHex(digits.substr(i * 8, 8));
    if (!value)
      return Reply("E01");
    values[i] = static_cast<u32>(*value);
  }
  PowerPC::PowerPCState& s = Core::System::GetInstance().GetPPCState();
  std::copy(std::begin(values), std::end(values), std::begin(s.gpr));
  Reply("OK");
}

struct MemoryRange
{
  u32 address;
  u32 length;
};

// "ADDR,LEN" with both in hexadecimal.
std::optional<MemoryRange> ParseRange(std::string_view text)
{
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos)
    return std::nullopt;
  const auto address = ParseHex(text.substr(0, comma), 8);
  const auto length = ParseHex(text.substr(comma + 1), 8);
  if (!address || !length)
    return std::nullopt;
  return MemoryRange{static_cast<u32>(*address), static_cast<u32>(*length)};
}

// The host bytes behind a guest range, or null when any of it is not RAM.
u8* GuestBytes(const Core::CPUThreadGuard& guard, u32 address, u32 length)
{
  Core::System& system = guard.GetSystem();
  if (!PowerPC::MMU::HostIsRAMAddress(guard, address))
    return nullptr;
  u32 physical = address;
  if ((system.GetPPCState().msr & MSR::DR) != 0)
  {
    const auto translated = system.GetMMU().GetTranslatedAddress(address);
    if (!translated)
      return nullptr;
    physical = *translated;
  }
  // A length of 0 is looked up as one byte, so an empty request still gets a valid pointer if its
  // address is RAM. The callers keep their guard alive for as long as they use the pointer.
  return system.GetMemory().GetPointerForRange(physical, length == 0 ? 1 : length);
}

// For "m80003100,4" the reply is 8 digits. E01 means a malformed or oversized request, E00 memory
// that cannot be reached.
void HandleReadMemory()
{
  ASSERT(Core::IsCPUThread());
  const auto range = ParseRange(std::string_view(s_command).substr(1));
  if (!range)
    return Reply("E01");
  INFO_LOG_FMT(GDB_STUB, "gdb: read memory: {:08x} bytes from {:08x}", range->length,
               range->address);
  // Tested before memory is touched, so an excessive length costs neither a lookup nor a reply
  // that Reply would refuse to send.
  if (range->length > kMaxReadLength)
    return Reply("E01");
  Core::CPUThreadGuard guard(Core::System::GetInstance());
  const u8* bytes = GuestBytes(guard, range->address, range->length);
  if (bytes == nullptr)
    return Reply("E00");
  std::string reply;
  reply.reserve(range->length * 2);
  for (u32 i = 0; i < range->length; ++i)
    reply += fmt::format("{:02X}", bytes[i]);
  Reply(reply);
}

void HandleWriteMemory()
{
  ASSERT(Core::IsCPUThread());
  const std::string_view command(s_command);
  const size_t colon = command.find(':');
  const auto range =
      colon == std::string_view::npos ? std::nullopt : ParseRange(command.substr(1, colon - 1));
  if (!range)
    return Reply("E01");
  INFO_LOG_FMT(GDB_STUB, "gdb: write memory: {:08x} bytes to {:08x}", range->length,
               range->address);
  // The data must be exactly the bytes announced.
  const std::string_view data = command.substr(colon + 1);
  // The product is taken in 64 bits: in 32 bits a length of 80000000 would wrap to 0 and match
  // empty data.
  if (data.size() != u64{range->length} * 2)
    return Reply("E01");
  Core::System& system = Core::System::GetInstance();
  {
    Core::CPUThreadGuard guard(system);
    u8* bytes = GuestBytes(guard, range->address, range->length);
    if (bytes == nullptr)
      return Reply("E00");
    // A first pass over all digits, so that a bad one is reported before any guest byte has
    // changed. The second pass may then dereference each result without a test.
    for (u32 i = 0; i < range->length; ++i)
    {
      const auto value = ParseHex(data.substr(i * 2, 2));
      if (!value)
        return Reply("E01");
    }
    for (u32 i = 0; i < range->length; ++i)
      bytes[i] = static_cast<u8>(*ParseHex(data.substr(i * 2, 2)));
  }
  // The written bytes may be code; without the reset the CPU could go on executing the
  // instructions it had cached.
  system.GetPPCState().instruction_cache.Reset(system.GetJitInterface());
  Reply("OK");
}

// Handles "Z0,80003100,4" and its 'z' counterpart. Types 0 and 1 are execution breakpoints, 2
// watches writes, 3 reads and 4 both.
void HandleBreakpoint(bool add)
{
  const std::string_view command(s_command);
  const size_t comma = command.find(',');
  // The comma must be at index 2, which forces a type of exactly one digit and puts the address at
  // index 3.
  const auto type = comma == 2 ? ParseHex(command.substr(1, 1)) : std::nullopt;
  const auto range = comma == 2 ? ParseRange(command.substr(3)) : std::nullopt;
  if (!type || !range || *type > 4)
    return Reply("E01");
  const u32 address = range->address;
  const u32 length = range->length;
  PowerPC::PowerPCManager& power_pc = Core::System::GetInstance().GetPowerPC();
  // Both execution types become the same kind of breakpoint, and the length only reaches the log.
  // Removing one that does not exist still answers OK.
  if (*type <= 1)
  {
    if (add)
    {
      power_pc.GetBreakPoints().Add(address);
      INFO_LOG_FMT(GDB_STUB, "gdb: added {} breakpoint: {:08x} bytes at {:08x}", *type, length,
                   address);
    }
    else if (power_pc.GetBreakPoints().Remove(address))
    {
      INFO_LOG_FMT(GDB_STUB, "gdb: removed a breakpoint: {:08x} bytes at {:08x}", length, address);
    }
    return Reply("OK");
  }
  // The end address is inclusive, so an empty range would end before its start.
  if (length == 0)
    return Reply("E01");
  PowerPC::MemoryChecks& checks = power_pc.GetMemChecks();
  if (add)
  {
    PowerPC::MemoryCheck check;
    check.start = address;
    // Inclusive: 4 bytes at 1000 (hexadecimal) end at 1003, and a single byte has equal start and
    // end and is not marked as ranged.
    check.end = address + length - 1;
    check.enabled = true;
    check.ranged = length > 1;
    check.on_read = *type == 3 || *type == 4;
    check.on_write = *type == 2 || *type == 4;
    check.log_hits = false;
    check.stop_on_hit = true;
    check.hit_count = 0;
    auto update = checks.Add(std::move(check));
    INFO_LOG_FMT(GDB_STUB, "gdb: added {} memcheck: {:08x} bytes at {:08x}", *type, length,
                 address);
    return Reply("OK");
  }
  // Only the check starting at the address is removed, so the loop ends.
  bool changed = false;
  while (checks.FindOverlapping(address, length) != nullptr)
  {
    auto guard = checks.Remove(address);
    if (!guard.TakeChanged())
      break;
    changed = true;
    INFO_LOG_FMT(GDB_STUB, "gdb: removed a memcheck: {:08x} bytes at {:08x}", length, address);
  }
  // One update after the loop covers all the removals; it is skipped if nothing was removed.
  if (changed)
    checks.Update();
  Reply("OK");
}

// The guest appears as a single thread with id 1, and the thread replies here must agree with the
// ids that the 'H' and 'T' commands accept.
void HandleQuery()
{
  const std::string_view command(s_command);
  if (command.starts_with("qAttached"))
    return Reply("1");
  if (command == "qC")
    return Reply("QC1");
  if (command == "qfThreadInfo")
    return Reply("m1");
  // The whole list fits in the "m1" answer above, so the follow-up request gets "l", the end of
  // the list.
  if (command == "qsThreadInfo")
    return Reply("l");
  if (command.starts_with("qThreadExtraInfo"))
    return Reply("00");
  if (command.starts_with("qHostInfo"))
  {
    return Reply(fmt::format(
        "cputype:{};cpusubtype:{};ostype:unknown;vendor:unknown;endian:big;ptrsize:4", 18, 9));
  }
  if (command.starts_with("qSupported"))
    return Reply("swbreak+;hwbreak+");
  // An empty reply is the protocol's way of saying that a request is not supported.
  Reply("");
}

void UpdateCallback(CoreTiming::CoreTimingManager& core_timing)
{
  ProcessCommands(false);
  // ProcessCommands may have shut the stub down; not rescheduling then ends the polling.
  if (IsActive())
    core_timing.ScheduleEvent(kUpdatePeriod, s_update_event);
}
} // namespace

void Init(u32 port)
{
  // Ends an earlier session first, so no old client, leftover bytes or half-received packet
  // carries over.
  Deinit();
  s_socket_context = std::make_unique<Common::SocketContext>();
  const Common::HostSocket fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd == Common::kInvalidHostSocket)
    ERROR_LOG_FMT(GDB_STUB, "Failed to create gdb socket");
  // Stored before the wait below, so IsActive already reports true while no client has connected
  // yet.
  s_listen_socket = fd;

  const int on = 1;
  const char* const on_option = reinterpret_cast<const char*>(&on);
  // Lets a new session bind the port while connections of the previous one are still winding down
  // in the host.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, on_option, sizeof(on)) < 0)
    ERROR_LOG_FMT(GDB_STUB, "Failed to setsockopt");

  // Whoever reaches the port controls the guest: listen on loopback unless told otherwise.
  const std::string bind_address = Config::Get(Config::MAIN_GENERAL_GDB_ADDRESS);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u16>(port));
  if (inet_pton(AF_INET, bind_address.c_str(), &address.sin_addr) != 1)
  {
    ERROR_LOG_FMT(GDB_STUB, "Invalid gdb bind address \"{}\", using 127.0.0.1", bind_address);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0)
    ERROR_LOG_FMT(GDB_STUB, "Failed to bind gdb socket");
  if (listen(fd, 1) < 0)
    ERROR_LOG_FMT(GDB_STUB, "Failed to listen to gdb socket");

  INFO_LOG_FMT(GDB_STUB, "Waiting for gdb to connect...");
  // A signal on this thread (a terminal resize, a profiler's timer) interrupts the wait only.
  Common::HostSocket client;
  do
    client = accept(fd, nullptr, nullptr);
  while (client == Common::kInvalidHostSocket && Common::LastSocketErrorIsTransient());
  if (client == Common::kInvalidHostSocket)
    ERROR_LOG_FMT(GDB_STUB, "Failed to accept gdb client");
  else
    INFO_LOG_FMT(GDB_STUB, "Client connected.");
  // Acknowledgement and reply go out as separate small writes; do not hold the second back.
  if (client != Common::kInvalidHostSocket)
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, on_option, sizeof(on));
  // Stored before the listening socket is closed, so other threads calling IsActive see no gap
  // between the two.
  s_client_socket = client;

  s_just_connected = true;
  // One client per Init: later connection attempts are refused until Init runs again.
  CloseSocket(s_listen_socket);
  CoreTiming::CoreTimingManager& core_timing = Core::System::GetInstance().GetCoreTiming();
  // The event must be registered before it is scheduled, since UpdateCallback reschedules itself
  // through s_update_event.
  s_update_event = core_timing.RegisterEvent("GDBStubUpdate", [&timing = core_timing](u64, s64)
                                             { UpdateCallback(timing); });
  core_timing.ScheduleEvent(kUpdatePeriod, s_update_event);
  s_has_control = true;
}

// May be called repeatedly and without a prior Init. The sockets are closed before
// s_socket_context is released, because they depend on it.
void Deinit()
{
  CloseSocket(s_listen_socket);
  CloseSocket(s_client_socket);
  s_socket_context.reset();
  s_received.clear();
  s_packet_started.reset();
  s_has_control = false;
}

bool IsActive()
{
  return s_listen_socket.load() != Common::kInvalidHostSocket ||
         s_client_socket.load() != Common::kInvalidHostSocket;
}

bool HasControl()
{
  return s_has_control;
}

void TakeControl()
{
  s_has_control = true;
}

bool JustConnected()
{
  return s_just_connected;
}

// Reports a stop along with registers 64 (pc) and 1 (the stack pointer), sparing the client two
// reads. Signal 5 with pc 80003100 starts "T0540:80003100;01:", as the numbers are hexadecimal.
void SendSignal(u32 signal)
{
  const PowerPC::PowerPCState& s = Core::System::GetInstance().GetPPCState();
  Reply(fmt::format("T{:02x}{:02x}:{:08x};{:02x}:{:08x};", signal, 64, s.pc, 1, s.gpr[1]));
}

// With loop false it works through what is waiting and returns, so the guest is not held up. With
// loop true it returns only on continue, step, kill, power down or a lost connection.
void ProcessCommands(bool loop)
{
  s_just_connected = false;
  Core::System& system = Core::System::GetInstance();
  while (true)
  {
    if (!IsActive())
      return;
    if (system.GetCPU().GetState() == CPU::State::PowerDown)
    {
      Deinit();
      INFO_LOG_FMT(GDB_STUB, "killed by power down");
      return;
    }
    if (!DataWaiting())
    {
      if (!loop)
        return;
      // Going round again also repeats the power-down test, so an idle client cannot keep the
      // emulator from shutting down.
      continue;
    }
    ReadCommand();
    // Nothing to dispatch: an acknowledgement, a break request, a rejected or partial packet, or a
    // lost connection, which the test at the top of the loop catches.
    if (s_command.empty())
      continue;

    switch (s_command[0])
    {
    case '?':
      SendSignal(kSignalTerm);
      break;
    case 'c':
    // A signal number or address after the letter is ignored. No reply is sent now, because the
    // protocol expects the answer only when the guest next stops.
    case 'C':
      system.GetCPU().Continue();
      s_has_control = false;
      return;
    case 's':
      // Stepping gives no immediate reply either, but unlike continue it leaves s_has_control set.
      system.GetCPU().SetStepping(true);
      return;
    case 'k':
      Deinit();
      INFO_LOG_FMT(GDB_STUB, "killed by gdb");
      return;
    case 'g':
      HandleReadGPRs();
      // Without loop the call ends here; further commands stay in s_received or the socket until
      // the next poll.
      if (!loop)
        return;
      break;
    case 'G':
      HandleWriteGPRs();
      break;
    case 'p':
      HandleReadRegister();
      break;
    case 'P':
      HandleWriteRegister();
      break;
    case 'm':
      HandleReadMemory();
      break;
    case 'M':
      HandleWriteMemory();
      if (!loop)
        return;
      break;
    case 'H':
    {
      const std::string_view command(s_command);
      const bool ok = command.starts_with("Hg-1") || command.starts_with("Hc-1") ||
                      command.starts_with("Hg0") || command.starts_with("Hc0") ||
                      command.starts_with("Hg1") || command.starts_with("Hc1");
      Reply(ok ? "OK" : "E01");
      break;
    }
    case 'T':
    {
      const std::string_view command(s_command);
      Reply(command.starts_with("T1") || command.starts_with("T-1") ? "OK" : "E01");
      break;
    }
    case 'q':
      HandleQuery();
      break;
    case 'Z':
      HandleBreakpoint(true);
      break;
    case 'z':
      HandleBreakpoint(false);
      break;
    default:
      Reply("");
      break;
    }
  }
}
} // namespace GDBStub
