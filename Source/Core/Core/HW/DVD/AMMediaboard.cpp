/*
 * Emulates the media board of a Triforce cabinet behind the disc drive's commands. ExecuteCommand
 * decrypts a command with three rolling keys and passes it to Read, Write or ExecuteRegisterBlock;
 * the first two choose a backing file, a board buffer, the firmware image or the DIMM disc by
 * offset. Board commands wait in blocks inside the media buffer. A handler builds its answer in
 * the first 32 bytes of that buffer, keeps a copy for a later read and, when a read or write
 * started it, raises a baseboard interrupt. The state sits in a static Board that Init prepares
 * and Shutdown detaches from the console.
 */
#include "Core/HW/DVD/AMMediaboard.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/CommonTypes.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Network/SocketHeaders.h"
#include "Common/Swap.h"
#include "Core/ConfigManager.h"
#include "Core/CoreTiming.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/DVD/AMMediaboardNetwork.h"
#include "Core/HW/EXI/EXI_DeviceBaseboard.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/SystemTimers.h"
#include "Core/System.h"
#include "DiscIO/Blob/Blob.h"
#include "DiscIO/Blob/CachedBlob.h"
#include "DiscIO/Volume/Volume.h"

namespace AMMediaboard
{
namespace
{
// Packs two characters into one number, the first one high: Key("12") is 0x3132. The array of
// three counts the terminator, so a literal of another length does not compile.
constexpr u16 Key(const char (&text)[3])
{
  return static_cast<u16>((static_cast<u8>(text[0]) << 8) | static_cast<u8>(text[1]));
}

// Second and third characters of the game ID, and the game type they stand for.
constexpr std::array<std::pair<u16, int>, 23> kGameTypes{{
    {Key("GG"), 1}, {Key("HA"), 2}, {Key("KP"), 3}, {Key("KZ"), 3}, {Key("NJ"), 4},  {Key("NL"), 4},
    {Key("EJ"), 5}, {Key("EY"), 5}, {Key("SB"), 5}, {Key("12"), 5}, {Key("EL"), 5},  {Key("HJ"), 6},
    {Key("HN"), 6}, {Key("HZ"), 6}, {Key("JA"), 6}, {Key("JJ"), 6}, {Key("LJ"), 7},  {Key("LK"), 7},
    {Key("LL"), 7}, {Key("GX"), 8}, {Key("FX"), 9}, {Key("JN"), 9}, {Key("00"), 10},
}};

// Everything below the disc size that no rule claims reads the game from DIMM memory.
constexpr u32 kDiscSize = 0x57058000;
constexpr u32 kFirmwareSize = 0x200000;
constexpr u32 kAllNetTextSize = 230;

// The All.Net reply: 230 characters, as the board's network service answers a query. The
// service's address is a reserved name: nothing outside answers it.
constexpr std::string_view kAllNetText =
    "uri=http://ann.test/&host=ann.test"
    "&nickname=sega&name=sega&year=2025&month=08&day=16&hour=21&minute=10&second=12"
    "&place_id=1234&setting=0x123&region0=jap&region_name0=japan&region_name1=usa"
    "&region_name2=asia&region_name3=export&end";
// Read copies kAllNetTextSize bytes out of this text, so an edit that changes its length has to
// change the constant too.
static_assert(kAllNetText.size() == kAllNetTextSize);

// The board's serial number, as command 0x0103 reports it.
constexpr std::string_view kBoardSerial = "VLMR-01A00000001";
// The sixteen characters fill bytes 4 to 19 of the 32-byte reply, with no terminator added.
static_assert(kBoardSerial.size() == 16);

constexpr std::array<u8, 8> kTestBytes{0x54, 0x53, 0x45, 0x54, 0x00, 0x4B, 0x4F, 0x20};

// The values index Board::files, and OpenBackingFiles lists its names in the same order: a new
// entry needs its place in both and a larger kBackingFileCount.
enum class BackingFile
{
  NetworkConfig,
  NetworkControl,
  Extra,
  Dimm,
  Backup,
};
constexpr std::size_t kBackingFileCount = 5;

// The buffers are refilled in place and not resized, because the ranges keep raw pointers into
// them.
struct Board
{
  // Shared by both command paths: the answer at +0x00, the register block at +0x20 and the network
  // block at +0x200, each 0x20 bytes long.
  std::array<u8, 0x300> media{};
  std::vector<u8> network = std::vector<u8>(0x4FFE00);
  std::vector<u8> work = std::vector<u8>(0x80000);
  std::vector<u8> auxiliary = std::vector<u8>(0x8500);
  std::array<u8, 0x1000> allnet{};
  std::vector<u8> firmware = std::vector<u8>(kFirmwareSize, 0xFF);
  // Both paths build their answer in the same 32 bytes of the media buffer. Each keeps its last
  // one in a copy of its own, where the other path cannot overwrite it before the guest reads it.
  std::array<u8, 32> register_reply{};
  std::array<u8, 32> network_reply{};

  // XORed into the three words of a command, then multiplied for the next one. Zero keys, as after
  // Init, leave a command unchanged.
  std::array<u32, 3> keys{};
  // While set, reads below the disc size that no earlier rule claims come from the firmware image
  // instead of the DIMM disc, and writes from 0x400000 on fill that image.
  bool firmware_mode = false;
  // Set by network command 0x0104 and used up by the next 128-byte read from a buffer window,
  // which then gets the network configuration file.
  bool network_config_pending = false;
  u32 boot_status = 4;
  u32 boot_progress = 80;
  NetworkState net;

  std::array<File::IOFile, kBackingFileCount> files;
  std::unique_ptr<DiscIO::BlobReader> dimm_disc;
  CoreTiming::EventType* test_event = nullptr;

  std::vector<MediaBoardRange> ranges;
  // The console the board sits in, from Init to Shutdown.
  Core::System* system = nullptr;
};

// Built on first use, so a function that runs before Init, such as FindRange, still finds
// allocated buffers.
Board& GetBoard()
{
  static Board board;
  return board;
}

bool s_test_menu_available = false;

File::IOFile& FileOf(BackingFile file)
{
  return GetBoard().files[static_cast<std::size_t>(file)];
}

// Several windows show one buffer: 0x84000020 and 0x89000020 are both media +0x20. Of the three
// media windows only the one at 0x89000000 is long enough to reach the network block, at
// 0x89000200. The end offsets are exclusive.
void BuildRanges(Board& board)
{
  const auto range = [&](u32 start, u32 end, u8* buffer, std::size_t size)
  { board.ranges.emplace_back(start, end - start, buffer, size); };
  board.ranges.clear();
  range(0x1F900000, 0x1F900040, board.media.data(), board.media.size());
  range(0x84000000, 0x84000060, board.media.data(), board.media.size());
  range(0x89000000, 0x89000220, board.media.data(), board.media.size());
  range(0x1F800200, 0x1F801240, board.network.data(), board.network.size());
  range(0x89040200, 0x89080200, board.network.data(), board.network.size());
  range(0x1FA00000, 0x1FA10000, board.work.data(), board.work.size());
  range(0x1FD00000, 0x1FD10000, board.work.data(), board.work.size());
  range(0x89100000, 0x89150000, board.work.data(), board.work.size());
  range(0x89180000, 0x89200000, board.work.data(), board.work.size());
  range(0x1EFF8000, 0x1F000000, board.auxiliary.data(), board.auxiliary.size());
  range(0x89010000, 0x89011000, board.allnet.data(), board.allnet.size());
}

Core::System& Console()
{
  Core::System* system = GetBoard().system;
  ASSERT_MSG(AMMB, system != nullptr, "the media board is used before it starts");
  return *system;
}

Memory::MemoryManager& GuestMemory()
{
  return Console().GetMemory();
}

// The guest bytes from the address to the end of the memory holding it.
std::span<u8> GuestSpan(u32 address)
{
  return GuestMemory().GetSpanForAddress(address);
}

// The span runs to the end of its memory region, so this tests the whole transfer and not just its
// first byte.
bool GuestFits(u32 address, u64 length)
{
  const std::span<u8> span = GuestSpan(address);
  if (span.size() >= length)
    return true;
  ERROR_LOG_FMT(AMMB, "GC-AM: Memory buffer too small: address=0x{:08x}, length={}, span={}",
                address, length, span.size());
  return false;
}

bool FileReadToGuest(File::IOFile& file, u64 position, u32 address, u32 length)
{
  const std::span<u8> span = GuestSpan(address);
  if (span.size() < length)
  {
    ERROR_LOG_FMT(AMMB, "GC-AM: Read overflow: address=0x{:08x}, length={}, span={}", address,
                  length, span.size());
    return false;
  }
  file.Seek(static_cast<s64>(position), File::SeekFrom::Begin);
  file.ReadBytes(span.data(), length);
  return true;
}

// Nothing is written unless the whole length fits in guest memory. The flush hands the data over
// at once instead of leaving it buffered until the file closes.
bool GuestToFile(File::IOFile& file, u64 position, u32 address, u32 length)
{
  const std::span<u8> span = GuestSpan(address);
  if (span.size() < length)
  {
    ERROR_LOG_FMT(AMMB, "GC-AM: Write overflow: address=0x{:08x}, length={}, span={}", address,
                  length, span.size());
    return false;
  }
  file.Seek(static_cast<s64>(position), File::SeekFrom::Begin);
  file.WriteBytes(span.data(), length);
  file.Flush();
  return true;
}

bool BufferToGuest(const u8* source, std::size_t source_size, u64 position, u32 address, u32 length)
{
  // Comparing the position first keeps the subtraction from wrapping. With a source of 0x300 bytes
  // and position 0x200, a length of 0x100 passes and 0x101 is refused.
  if (source_size < position || source_size - position < length)
  {
    ERROR_LOG_FMT(AMMB, "GC-AM: Read overflow: offset=0x{:08x}, length={}, source_size={}",
                  position, length, source_size);
    return false;
  }
  // An empty copy touches nothing: the guest address may be unmapped and its span empty.
  if (length == 0)
    return true;
  if (!GuestFits(address, length))
    return false;
  std::memcpy(GuestSpan(address).data(), source + position, length);
  return true;
}

// Counterpart of BufferToGuest with the same order of checks: the board's side, then the empty
// copy, then the guest's side. A copy that does not fit is dropped whole, not cut short.
bool GuestToBuffer(u8* destination, std::size_t destination_size, u64 position, u32 address,
                   u32 length)
{
  if (destination_size < position || destination_size - position < length)
  {
    ERROR_LOG_FMT(AMMB, "GC-AM: Write overflow: offset=0x{:08x}, length={}, destination_size={}",
                  position, length, destination_size);
    return false;
  }
  if (length == 0)
    return true;
  if (!GuestFits(address, length))
    return false;
  std::memcpy(destination + position, GuestSpan(address).data(), length);
  return true;
}

// Fills guest memory only when all of it fits there.
void FillGuest(u32 address, u32 length, u8 value)
{
  if (length != 0 && GuestFits(address, length))
    std::memset(GuestSpan(address).data(), value, length);
}

void WriteGuest(u32 address, std::span<const u8> bytes)
{
  if (!bytes.empty() && GuestFits(address, bytes.size()))
    std::memcpy(GuestSpan(address).data(), bytes.data(), bytes.size());
}

// Assembled byte by byte, so neither the host's byte order nor the alignment of the pointer
// matters. Widening to u32 first keeps the shift by 24 out of an int's sign bit.
u32 LE32(const u8* bytes)
{
  return u32{bytes[0]} | (u32{bytes[1]} << 8) | (u32{bytes[2]} << 16) | (u32{bytes[3]} << 24);
}

void PutLE32(u8* bytes, u32 value)
{
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<u8>(value >> (8 * i));
}

u16 LE16(const u8* bytes)
{
  return static_cast<u16>(bytes[0] | (bytes[1] << 8));
}

u16 BE16(const u8* bytes)
{
  return static_cast<u16>((bytes[0] << 8) | bytes[1]);
}

// Words and bytes of the reply area (media buffer +0x00) and of a command block.
u8* Reply()
{
  return GetBoard().media.data();
}
void SetReplyWord(int index, u32 value)
{
  PutLE32(Reply() + 4 * index, value);
}

// Expects a word read by LE32, so the first byte in memory is the first number: bytes 1, 2, 3, 4
// make 0x04030201 and print as 1.2.3.4.
std::string DottedAddress(u32 word)
{
  return fmt::format("{}.{}.{}.{}", word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF,
                     word >> 24);
}

// Schedules the delayed second answer of test command 0x0301, a ten-thousandth of a second of
// console time ahead. The pending event is removed first, so at most one is waiting and a newer
// test replaces an older one.
void RestartTestEvent(u64 argument)
{
  Board& board = GetBoard();
  // No event is registered before Init or after Shutdown, and Console() would assert then.
  if (!board.test_event)
    return;
  Core::System& system = Console();
  CoreTiming::CoreTimingManager& core_timing = system.GetCoreTiming();
  core_timing.RemoveEvent(board.test_event);
  core_timing.ScheduleEvent(system.GetSystemTimers().GetTicksPerSecond() / 10000, board.test_event,
                            argument);
}

// The argument names the path that asked: 0 refills the register reply and raises 4, while 1
// refills the network reply and raises 0x10. The first word, 0x03020000, puts 0x0302 in the half
// where a reply carries its command ID.
void TestEventCallback(u64 argument, s64)
{
  Board& board = GetBoard();
  std::array<u8, 32>& reply = argument == 0 ? board.register_reply : board.network_reply;
  reply.fill(0);
  PutLE32(reply.data(), 0x03020000);
  PutLE32(reply.data() + 4, 2);
  PutLE32(reply.data() + 8, 100);
  ExpansionInterface::CEXIBaseboard::GenerateInterrupt(Console().GetExpansionInterface(),
                                                       argument == 0 ? 4 : 0x10);
}

// The register block accepts just these eight network commands and logs an error for other IDs it
// does not know. The network block asks IsNetworkCommand instead.
bool IsExecuteNetworkCommand(u16 id)
{
  switch (id)
  {
  case 0x0403:
  case 0x0404:
  case 0x0409:
  case 0x040A:
  case 0x040B:
  case 0x040C:
  case 0x040E:
  case 0x0415:
    return true;
  default:
    return false;
  }
}

// Logs the link settings without applying them and answers 0 in word 1. The fields mix byte
// orders: the 16-bit value at +0x0C is big-endian, while the size and port before it are
// little-endian.
void SetupLink(const u8* block)
{
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM: SetupLink:");
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM:  Size: ({}) ", LE16(block + 0x04));
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM:  Port: ({})", LE16(block + 0x06));
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM:LinkNum:({:02x})", block[0x08]);
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM:        ({:02x})", block[0x0A]);
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM:        ({:04x})", BE16(block + 0x0C));
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM:   IP:  ({})", DottedAddress(LE32(block + 0x10)));
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM:   IP:  ({})", DottedAddress(LE32(block + 0x14)));
  // Swapping the little-endian word prints its bytes in memory order: 12 34 56 78 appears as
  // 12345678.
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM:        ({:08x})", Common::swap32(LE32(block + 0x18)));
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM:        ({:08x})", Common::swap32(LE32(block + 0x1C)));
  SetReplyWord(1, 0);
}

void SearchDevices(const u8* block)
{
  const u16 count = BE16(block + 0x04);
  const u16 offset = LE16(block + 0x06);
  const u32 base = LE32(block + 0x08);
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM: SearchDevices: ({})", count);
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM:        Offset: ({:04x})", offset);
  NOTICE_LOG_FMT(AMMB_NET, "GC-AM:                ({:08x})", base);
  const u32 data_offset = base + offset;
  const std::optional<RangeTarget> target = FindRange(data_offset);
  // The loop below prints two lines of 16 bytes, so 32 bytes must lie behind the offset. Otherwise
  // word 1 keeps the 0 that StartRegisterReply left there.
  if (!target || target->available < 32)
  {
    ERROR_LOG_FMT(AMMB_NET, "SearchDevices: Bad data offset: {:08x}", data_offset);
    return;
  }
  for (int line = 0; line < 2; ++line)
  {
    const u8* words = target->pointer + 16 * line;
    NOTICE_LOG_FMT(AMMB_NET, "GC-AM: {:08x} {:08x} {:08x} {:08x}", LE32(words), LE32(words + 4),
                   LE32(words + 8), LE32(words + 12));
  }
  SetReplyWord(1, 0);
}

// Writes the test bytes at a guest address; 0 writes nothing.
void WriteTestBytes(u32 address)
{
  if (address != 0)
    WriteGuest(address, kTestBytes);
}

// Must run before a handler fills in its answer, because it clears all 32 bytes. Word 0 repeats
// the command's word with bit 31 set, the top bit of the ID half: 0x01000007 is answered with
// 0x81000007.
void StartRegisterReply()
{
  u8* const block = GetBoard().media.data() + 0x20;
  std::fill_n(Reply(), 0x20, u8{0});
  SetReplyWord(0, LE32(block) | 0x80000000);
}

// Handlers must be done with their arguments by now, since the block is wiped. A repeated execute
// command then finds ID 0 and returns without work. The saved copy is what a 32-byte read of
// 0x84000000 delivers.
void FinishRegisterReply()
{
  Board& board = GetBoard();
  std::fill_n(board.media.data() + 0x20, 0x20, u8{0});
  std::copy_n(board.media.data(), 32, board.register_reply.data());
}

// The identification commands both starts of the register block share; false for other IDs.
// Only the board revision byte of 0x0101 differs between them.
bool IdentificationCommand(u16 id, u8 revision)
{
  u8* const reply = Reply();
  switch (id)
  {
  case 0x0001:
    SetReplyWord(1, 0x20000000);
    return true;
  case 0x0101:
    reply[4] = 3;
    reply[5] = revision;
    reply[6] = 1;
    SetReplyWord(2, 1);
    SetReplyWord(4, 0xFF);
    return true;
  case 0x0102:
    reply[4] = reply[5] = reply[6] = 1;
    reply[8] = 0;
    return true;
  case 0x0103:
    std::copy(kBoardSerial.begin(), kBoardSerial.end(), reply + 4);
    return true;
  case 0x0104:
    reply[4] = 1;
    return true;
  default:
    return false;
  }
}

// The register block, started by the execute command.
void ExecuteRegisterBlock(u32 offset, u32 length)
{
  Board& board = GetBoard();
  const u8* const block = board.media.data() + 0x20;
  const u16 id = LE16(block + 2);
  if (id == 0)
    return;
  // The arguments come from the block alone. With an offset or length in the command itself, the
  // block and the last reply stay untouched.
  if (offset != 0 || length != 0)
  {
    ERROR_LOG_FMT(AMMB, "Unhandled Media Board Execute:{0:04x}", id);
    PanicAlertFmt("Unhandled Media Board Execute:{0:04x}", id);
    return;
  }
  StartRegisterReply();
  if (IdentificationCommand(id, 0x11))
  {
    FinishRegisterReply();
    return;
  }
  switch (id)
  {
  // Each query reports the current values and then advances them. Starting from status 4 and
  // progress 80, the 20th query reports 99, the 21st reports 100 still with status 4, and the 22nd
  // is the first to report status 5.
  case 0x0100:
    SetReplyWord(1, board.boot_status);
    SetReplyWord(2, board.boot_progress);
    if (board.boot_progress < 100)
      ++board.boot_progress;
    else
      board.boot_status = 5;
    break;
  case 0x0204:
    break;
  // The guest address is at +0x10 here but at +0x08 for the same ID on the other two paths, and
  // this path schedules no delayed answer.
  case 0x0301:
    WriteTestBytes(LE32(block + 0x10));
    SetReplyWord(1, LE32(block + 0x04));
    break;
  case 0x0601:
    NOTICE_LOG_FMT(AMMB, "GC-AM: InitLink");
    break;
  case 0x0605:
    NOTICE_LOG_FMT(AMMB, "GC-AM: 0x605");
    break;
  case 0x0606:
    SetupLink(block);
    break;
  case 0x0607:
    SearchDevices(block);
    break;
  case 0x0608:
    NOTICE_LOG_FMT(AMMB, "GC-AM: 0x608( {} {} {} )", LE32(block + 0x08), LE32(block + 0x0C),
                   LE32(block + 0x10));
    break;
  case 0x0614:
    NOTICE_LOG_FMT(AMMB, "GC-AM: 0x614");
    break;
  default:
    if (IsExecuteNetworkCommand(id))
      RunNetworkCommand(board.net, id, block + 0x08, Reply());
    else
      ERROR_LOG_FMT(AMMB, "GC-AM: Execute buffer UNKNOWN:{0:04x}", id);
    break;
  }
  FinishRegisterReply();
}

// The register block, started by a 32-byte write to 0x84000040 whose first byte is 1.
void WriteRegisterBlock()
{
  Board& board = GetBoard();
  const u8* const block = board.media.data() + 0x20;
  const u16 id = LE16(block + 2);
  StartRegisterReply();
  if (IdentificationCommand(id, 9))
  {
    FinishRegisterReply();
    ExpansionInterface::CEXIBaseboard::GenerateInterrupt(Console().GetExpansionInterface(), 4);
    return;
  }
  switch (id)
  {
  case 0x0000:
    SetReplyWord(1, 1);
    break;
  // This path reports the finished state at once and neither reads nor advances the counters that
  // ExecuteRegisterBlock keeps.
  case 0x0100:
    SetReplyWord(1, 5);
    SetReplyWord(2, 100);
    break;
  case 0x0301:
    WriteTestBytes(LE32(block + 0x08));
    SetReplyWord(1, LE32(block + 0x04));
    RestartTestEvent(0);
    break;
  default:
    // An ID with bit 15 set already carries the reply mark, so it is echoed without an alarm.
    if ((id & 0x8000) == 0)
    {
      ERROR_LOG_FMT(AMMB, "Unhandled Media Board Command:{0:04x}", id);
      PanicAlertFmt("Unhandled Media Board Command:{0:04x}", id);
    }
    break;
  }
  FinishRegisterReply();
  // Raised after the reply has been saved, so the guest finds the answer in place when it handles
  // the interrupt.
  ExpansionInterface::CEXIBaseboard::GenerateInterrupt(Console().GetExpansionInterface(), 4);
}

// The network block, started by a read of 0x88000000.
void ExecuteNetworkBlock(u32 address, u32 length)
{
  Board& board = GetBoard();
  u8* const block = board.media.data() + 0x200;
  const u16 id = LE16(block + 2);
  // The block moves to the reply area before it is wiped, so the handlers below take their
  // arguments from the reply, as in reply + 0x08. Commands that change nothing, such as 0x0103,
  // therefore echo what was sent.
  std::copy_n(block, 0x20, Reply());
  std::fill_n(block, 0x20, u8{0});
  block[4] = 1;
  u8* const reply = Reply();
  switch (id)
  {
  case 0x0001:
    SetReplyWord(1, 1);
    break;
  // SetReplyWord writes all four bytes, so byte 6 has to be set after it. Together they read back
  // as 0x00011305.
  case 0x0101:
    SetReplyWord(1, 0x1305);
    reply[6] = 1;
    break;
  case 0x0102:
    reply[4] = 1;
    reply[6] = 2;
    reply[7] = 1;
    break;
  case 0x0103:
  case 0x0204:
    break;
  case 0x0104:
    reply[4] = 1;
    board.network_config_pending = true;
    break;
  case 0x0301:
    WriteTestBytes(LE32(reply + 0x08));
    RestartTestEvent(1);
    break;
  case 0x0601:
    NOTICE_LOG_FMT(AMMB, "GC-AM: InitLink");
    break;
  case 0x0700:
    NOTICE_LOG_FMT(AMMB, "GC-AM: AllNetInit");
    break;
  default:
    if (IsNetworkCommand(id))
    {
      RunNetworkCommand(board.net, id, reply + 0x08, reply);
    }
    else if ((id & 0x8000) == 0)
    {
      ERROR_LOG_FMT(AMMB, "GC-AM: Command:{0:04x}", id);
      ERROR_LOG_FMT(AMMB, "GC-AM: Command Unhandled!");
    }
    break;
  }
  // The mark goes on before the copy, so the saved reply carries it too.
  SetReplyWord(0, LE32(reply) | 0x80000000);
  std::copy_n(reply, 32, board.network_reply.data());
  // The read that started the command receives only zeros. The answer itself is fetched with a
  // 32-byte read of 0x89000000.
  FillGuest(address, length, 0);
  ExpansionInterface::CEXIBaseboard::GenerateInterrupt(Console().GetExpansionInterface(), 0x10);
}

// The registers with a fixed value write exactly the bytes listed; the length counts only for the
// two that fill guest memory.
bool ReadRegisterWord(u32 offset, u32 address, u32 length)
{
  static constexpr std::array<u8, 8> kIdentity{0x00, 0x00, 0x00, 0x20, 'G', 'C', 'A', 'M'};
  const auto put = [address](std::initializer_list<u8> bytes)
  { WriteGuest(address, std::span<const u8>(bytes.begin(), bytes.size())); };
  switch (offset)
  {
  case 0x80000000:
    put({0x00, 0x01});
    break;
  case 0x80000020:
    FillGuest(address, length, 0x00);
    break;
  case 0x80000040:
    // The bytes after the eight of the identity stay 0xFF, so the fill has to come first.
    if (GuestFits(address, length))
    {
      FillGuest(address, length, 0xFF);
      WriteGuest(address, kIdentity);
    }
    break;
  case 0x80000100:
    put({0x1F, 0x1F, 0x1F, 0x00});
    break;
  case 0x80000120:
    put({0xFA, 0x01, 0x00, 0x00});
    break;
  case 0x80000140:
    put({0x01, 0x00, 0x00, 0x00});
    break;
  case 0x80000160:
    put({0x00, 0x00, 0x1E, 0x00});
    break;
  case 0x80000180:
    put({0x00, 0x00, 0x00, 0x00});
    break;
  case 0x800001A0:
    put({0xFF, 0xFF, 0xFF, 0xFF});
    break;
  default:
    ERROR_LOG_FMT(AMMB, "GC-AM: Unknown register read: offset={:08x}, length={:08x}", offset,
                  length);
    PanicAlertFmt("GC-AM: Unknown register read: offset={:08x}, length={:08x}", offset, length);
    break;
  }
  return false;
}

// Two windows of 8 MiB show the same DIMM file: 0x1F000010 and 0xFF000010 both give position 0x10.
// The position is not touched when neither matches.
bool InDimmWindow(u32 offset, u32* position)
{
  if (offset >= 0x1F000000 && offset <= 0x1F7FFFFF)
  {
    *position = offset - 0x1F000000;
    return true;
  }
  if (offset >= 0xFF000000 && offset <= 0xFF7FFFFF)
  {
    *position = offset - 0xFF000000;
    return true;
  }
  return false;
}

// The first matching rule wins, so the order is part of the behaviour: exact offsets come before
// the windows that contain them. True is returned only when a read that reached the DIMM disc
// could not be served from it; refused copies and unknown offsets return false.
bool Read(u32 offset, u32 address, u32 length)
{
  Board& board = GetBoard();
  u32 position = 0;
  // The mask drops bits 28 to 30 and the low 16 bits. 0x80000100 becomes 0x80000000 and is a
  // register, while 0x84000000 keeps its bit 26 and goes on to the rules below.
  if ((offset & 0x8FFF0000) == 0x80000000)
    return ReadRegisterWord(offset, address, length);
  if (offset == 0 && length == 128)
  {
    FileReadToGuest(FileOf(BackingFile::NetworkConfig), 0, address, 128);
    return false;
  }
  if (offset == 0x1FFEFFE0 && length == 32)
  {
    FileReadToGuest(FileOf(BackingFile::Extra), 0, address, 32);
    return false;
  }
  if (InDimmWindow(offset, &position))
  {
    FileReadToGuest(FileOf(BackingFile::Dimm), position, address, length);
    return false;
  }
  if (offset == 0xFFFF0000 && length == 32)
  {
    FileReadToGuest(FileOf(BackingFile::NetworkControl), 0, address, 32);
    return false;
  }
  // Tested before the range table, whose window at the same offset would deliver the allnet buffer
  // in place of the fixed text.
  if (offset >= 0x89010000 && offset <= 0x89010FFF)
  {
    INFO_LOG_FMT(AMMB, "GC-AM: Read All.Net Buffer ({:08x},{})", offset, length);
    BufferToGuest(reinterpret_cast<const u8*>(kAllNetText.data()), kAllNetText.size(),
                  offset - 0x89010000, address, kAllNetTextSize);
    return false;
  }
  const std::optional<RangeTarget> range = FindRange(offset);
  // A read of another length leaves the flag set. A configuration whose first byte is 0, as with a
  // newly created file, is delivered with 2 in that place.
  if (board.network_config_pending && length == 128 && range)
  {
    board.network_config_pending = false;
    std::array<u8, 128> config{};
    File::IOFile& file = FileOf(BackingFile::NetworkConfig);
    file.Seek(0, File::SeekFrom::Begin);
    file.ReadBytes(config.data(), config.size());
    if (config[0] == 0)
      config[0] = 2;
    BufferToGuest(config.data(), config.size(), 0, address, 128);
    return false;
  }
  // This offset and 0x89000000 also lie in media windows, which would return the answer area as
  // the latest command of either path left it. The saved copies therefore come before the range
  // rule.
  if (offset == 0x84000000 && length == 32)
  {
    BufferToGuest(board.register_reply.data(), 32, 0, address, 32);
    return false;
  }
  if (offset == 0x89000000 && length == 32)
  {
    BufferToGuest(board.network_reply.data(), 32, 0, address, 32);
    return false;
  }
  if (range)
  {
    BufferToGuest(range->pointer, range->available, 0, address, length);
    return false;
  }
  // Has to come before the disc size test, which would report this offset as unknown.
  if (offset == 0x88000000)
  {
    ExecuteNetworkBlock(address, length);
    return false;
  }
  if (offset >= kDiscSize)
  {
    ERROR_LOG_FMT(AMMB, "GC-AM: Unknown read: offset={:08x}, length={:08x}", offset, length);
    PanicAlertFmt("GC-AM: Unknown read: offset={:08x}, length={:08x}", offset, length);
    return false;
  }
  if (board.firmware_mode)
  {
    if (!BufferToGuest(board.firmware.data(), kFirmwareSize, offset, address, length))
    {
      ERROR_LOG_FMT(AMMB, "GC-AM: Invalid firmware buffer range: offset={}, length={}", offset,
                    length);
    }
    return false;
  }
  const std::span<u8> span = GuestSpan(address);
  if (span.size() < length)
  {
    ERROR_LOG_FMT(AMMB, "GC-AM: Invalid DIMM Disc read from: offset={}, length={}", offset, length);
    return true;
  }
  if (!board.dimm_disc)
  {
    // Before the boot hands the disc over, the drive reads it the ordinary way.
    WARN_LOG_FMT(AMMB, "GC-AM: No DIMM disc yet for the read: offset={}, length={}", offset,
                 length);
    return true;
  }
  // The reader answers true on success, the opposite of this function's result.
  return !board.dimm_disc->Read(offset, length, span.data());
}

// As in Read, the first matching rule wins. The result is false on every path, including writes
// that are refused or ignored.
bool Write(u32 offset, u32 address, u32 length)
{
  Board& board = GetBoard();
  u32 position = 0;
  // Such a write only works as a switch: its 32 bytes are not stored.
  if ((offset == 0x600000 || offset == 0x700000) && length == 32)
  {
    board.firmware_mode = true;
    return false;
  }
  // Must come before the backup rule, whose offsets include these. 0x400000 is position 0 of the
  // image, and 32 bytes at 0x5FFFE0 are its last.
  if (board.firmware_mode && offset >= 0x400000 && offset <= 0x600000)
  {
    if (!GuestToBuffer(board.firmware.data(), kFirmwareSize, offset - 0x400000, address, length))
    {
      ERROR_LOG_FMT(AMMB, "GC-AM: Invalid firmware write: offset={}, length={}", offset - 0x400000,
                    length);
    }
    return false;
  }
  if (offset == 0 && length == 128)
  {
    GuestToFile(FileOf(BackingFile::NetworkConfig), 0, address, 128);
    return false;
  }
  if (offset == 0x1FFEFFE0 && length == 32)
  {
    GuestToFile(FileOf(BackingFile::Extra), 0, address, 32);
    return false;
  }
  if (offset >= 0x6A0 && offset <= 0x7FFFFF)
  {
    GuestToFile(FileOf(BackingFile::Backup), 0, address, length);
    return false;
  }
  if (offset >= 0x1F000000 && offset <= 0x1F7FFFFF)
  {
    GuestToFile(FileOf(BackingFile::Dimm), offset - 0x1F000000, address, length);
    return false;
  }
  // Accepted and logged, but the bytes are not kept.
  if (offset >= 0x84800000 && offset <= 0x84817FFF)
  {
    INFO_LOG_FMT(AMMB, "GC-AM: Write Firmware ({:08x})", offset);
    return false;
  }
  if (InDimmWindow(offset, &position))
  {
    GuestToFile(FileOf(BackingFile::Dimm), position, address, length);
    return false;
  }
  if (offset == 0xFFFF0000 && length == 32)
  {
    GuestToFile(FileOf(BackingFile::NetworkControl), 0, address, 32);
    return false;
  }
  const std::span<u8> span = GuestSpan(address);
  // An address without memory behind it counts as first byte 0, so it can start no command.
  const u8 first_byte = span.empty() ? 0 : span[0];
  // The offset is also part of a media window. With another first byte the write goes on to the
  // range rule and is stored at media +0x40.
  if (offset == 0x84000040 && length == 32 && !span.empty() && first_byte == 1)
  {
    WriteRegisterBlock();
    return false;
  }
  if (const std::optional<RangeTarget> range = FindRange(offset))
  {
    File::IOFile& config = FileOf(BackingFile::NetworkConfig);
    // A block of this length with a non-zero first byte is saved as the network configuration as
    // well as stored in the buffer, so the read that follows command 0x0104 can return it.
    if (length == 128 && !span.empty() && first_byte != 0 && config.IsOpen())
      GuestToFile(config, 0, address, 128);
    GuestToBuffer(range->pointer, range->available, 0, address, length);
    return false;
  }
  // Writes into the disc area that no rule above took are dropped without a message.
  if (offset < kDiscSize)
    return false;
  ERROR_LOG_FMT(AMMB, "GC-AM: Unknown write: offset={:08x}, length={:08x}", offset, length);
  PanicAlertFmt("GC-AM: Unknown write: offset={:08x}, length={:08x}", offset, length);
  return false;
}

std::string TriforcePath(std::string_view name)
{
  return File::GetUserPath(File::D_TRIUSER_IDX) + std::string(name);
}

void OpenBackingFiles()
{
  // A fresh user folder has no Triforce folder yet.
  File::CreateFullPath(File::GetUserPath(File::D_TRIUSER_IDX));
  const std::string game_id = SConfig::GetInstance().GetGameID();
  // In the order of BackingFile. The game ID in the last two names gives each game its own DIMM
  // and backup file; the first three are shared by the games.
  const std::array<std::string, kBackingFileCount> names{
      "trinetcfg.bin", "trinetctrl.bin", "triextra.bin", "tridimm_" + game_id + ".bin",
      "backup_" + game_id + ".bin"};
  for (std::size_t i = 0; i < kBackingFileCount; ++i)
  {
    const std::string path = TriforcePath(names[i]);
    File::IOFile& file = GetBoard().files[i];
    // Mode "wb+" empties a file that exists, so it serves only to create a missing one.
    file.Open(path, File::Exists(path) ? "rb+" : "wb+");
    if (!file.IsOpen())
      PanicAlertFmt("Failed to open/create: {}", path);
  }
}

void LoadFirmware()
{
  Board& board = GetBoard();
  const std::string path = TriforcePath("segaboot.gcm");
  if (!File::Exists(path))
  {
    PanicAlertFmt("Failed to open segaboot.gcm({}), which is required for test menus.", path);
    return;
  }
  File::IOFile file(path, "rb+");
  if (!file.IsOpen())
  {
    PanicAlertFmt("Failed to read: {}", path);
    return;
  }
  // A longer file is cut to the buffer. A shorter one leaves the 0xFF bytes from Init behind its
  // end.
  const u64 size = std::min<u64>(file.GetSize(), kFirmwareSize);
  file.ReadBytes(board.firmware.data(), size);
  // Init clears the flag before it calls this function, so the early returns above leave the test
  // menu unavailable.
  SetTestMenuAvailable(true);
}
} // namespace

// Cutting the size to the buffer keeps each offset below `end` inside it, so the subtraction in
// FindRange cannot wrap.
MediaBoardRange::MediaBoardRange(u32 start_offset, u32 size, u8* buffer_, std::size_t buffer_size_)
    : start(start_offset), buffer(buffer_), buffer_size(buffer_size_)
{
  if (size > buffer_size_)
  {
    WARN_LOG_FMT(AMMB,
                 "Invalid MediaBoardRange: start=0x{:08x}, size=0x{:06x}, buffer_size=0x{:06x}",
                 start_offset, size, buffer_size_);
    size = static_cast<u32>(buffer_size_);
  }
  end = start_offset + size;
}

// The windows do not overlap, so at most one can match. The available length runs to the end of
// the buffer and not of the window: 0x89000200 gives media +0x200 with 0x300 - 0x200 = 0x100
// bytes, although the window ends at 0x89000220.
std::optional<RangeTarget> FindRange(u32 offset)
{
  Board& board = GetBoard();
  if (board.ranges.empty())
    BuildRanges(board);
  for (const MediaBoardRange& range : board.ranges)
  {
    if (offset >= range.start && offset < range.end)
    {
      const std::size_t position = offset - range.start;
      return RangeTarget{range.buffer + position, range.buffer_size - position};
    }
  }
  return std::nullopt;
}

// The view points into the board's buffer, so a later write there changes its text. If no
// terminator is found, it ends at the smaller of the two limits: 5 available bytes and a maximum
// of 16 give five characters.
std::optional<std::string_view> FindString(u32 offset, std::size_t maximum)
{
  const std::optional<RangeTarget> target = FindRange(offset);
  if (!target || target->available == 0)
    return std::nullopt;
  const char* const text = reinterpret_cast<const char*>(target->pointer);
  const std::size_t bound = std::min(target->available, maximum);
  return std::string_view(text,
                          static_cast<std::size_t>(std::find(text, text + bound, '\0') - text));
}

// The Board outlives a session, so the buffers, sockets, keys and counters of the last one are
// reset here before the files are opened and the firmware is loaded.
void Init(Core::System& system)
{
  Board& board = GetBoard();
  board.media.fill(0);
  board.register_reply.fill(0);
  board.network_reply.fill(0);
  std::fill(board.work.begin(), board.work.end(), u8{0});
  std::fill(board.network.begin(), board.network.end(), u8{0});
  std::fill(board.auxiliary.begin(), board.auxiliary.end(), u8{0});
  board.allnet.fill(0);
  std::fill(board.firmware.begin(), board.firmware.end(), u8{0xFF});
  CloseGuestSockets(board.net);
  board.net.modified_ip = 0;
  board.network_config_pending = false;
  BuildRanges(board);

  board.system = &system;
  SetSocketConsole(&system);
  board.test_event = system.GetCoreTiming().RegisterEvent("AMMediaboardTestHwPhase2",
                                                          CoreTiming::Bind(&TestEventCallback));

  board.boot_status = 4;
  board.boot_progress = 80;
  board.firmware_mode = false;
  SetTestMenuAvailable(false);
  board.net.last_network_error = 70;
  board.net.next_socket_slot = 1;
  board.keys = {0, 0, 0};

  OpenBackingFiles();
  LoadFirmware();
}

// The buffers keep their contents until the next Init. Without the event and the console pointer,
// RestartTestEvent returns early and Console() asserts.
void Shutdown()
{
  Board& board = GetBoard();
  for (File::IOFile& file : board.files)
    file.Close();
  board.dimm_disc.reset();
  CloseGuestSockets(board.net);
  board.test_event = nullptr;
  SetSocketConsole(nullptr);
  board.system = nullptr;
}

// The order of the calls is the layout of the saved state, so loading and saving must keep the
// same one. The contents of the backing files and the DIMM disc are not part of it.
void DoState(PointerWrap& p)
{
  Board& board = GetBoard();
  bool firmware_present = s_test_menu_available;
  p.Do(board.firmware_mode);
  p.Do(firmware_present);
  p.Do(board.net.socket_timeouts);
  p.Do(board.net.last_network_error);
  p.Do(board.keys);
  p.DoArray(board.firmware.data(), board.firmware.size());
  p.Do(board.media);
  p.Do(board.register_reply);
  p.Do(board.network_reply);
  p.DoArray(board.network.data(), board.network.size());
  p.DoArray(board.work.data(), board.work.size());
  p.Do(board.allnet);
  p.DoArray(board.auxiliary.data(), board.auxiliary.size());
  p.Do(board.net.next_socket_slot);
  p.Do(board.net.modified_ip);
  p.Do(board.network_config_pending);
  p.Do(board.boot_status);
  p.Do(board.boot_progress);

  // One bit for each socket slot: slot 10 is bit 2 of byte 1. The 32 bytes have room for 256
  // slots, which kGuestSocketCount must not exceed. Slot 0 is left out here and when the sockets
  // are reopened.
  std::array<u8, 32> open_sockets{};
  if (!p.IsReadMode())
  {
    for (std::size_t i = 1; i < kGuestSocketCount; ++i)
    {
      if (board.net.sockets[i] != Common::kInvalidHostSocket)
        open_sockets[i / 8] |= static_cast<u8>(1u << (i % 8));
    }
  }
  p.Do(open_sockets);
  // Only a load goes on from here; saving must leave the live sockets alone.
  if (!p.IsReadMode())
    return;
  s_test_menu_available = firmware_present;
  // Host sockets cannot be saved: the entries that were open get fresh, unconnected ones.
  CloseGuestSockets(board.net);
  for (std::size_t i = 1; i < kGuestSocketCount; ++i)
  {
    if (open_sockets[i / 8] & (1u << (i % 8)))
      ReopenGuestSocket(board.net, i);
  }
}

// Decrypts the command in place, so the caller's words hold the plain values afterwards. The keys
// advance with every command, known or not, and one skipped or run twice would leave the keys out
// of step with the guest.
bool ExecuteCommand(std::array<u32, 3>& command, u32& immediate_result, u32 address, u32 length)
{
  Board& board = GetBoard();
  Core::System& system = Console();
  Memory::MemoryManager& memory = system.GetMemory();

  for (std::size_t i = 0; i < 3; ++i)
    command[i] ^= board.keys[i];
  // Taken from the decrypted word, so the XOR has to come first. With a multiplier of 3, a key of
  // 5 becomes 15 for the next command; a multiplier of 0 clears all three keys.
  const u32 multiplier = command[0] >> 16;
  for (u32& key : board.keys)
    key *= multiplier;
  // A first key of 0 asks for new keys, taken from the first three words of guest memory once the
  // first of them is non-zero. After Init the keys are 0, so the command that triggers this was
  // itself read unchanged, and the new keys first apply to the next one.
  if (board.keys[0] == 0 && memory.Read_U32(0) != 0)
  {
    HLE::Patch(system, 0x813048B8, "OSReport");
    HLE::Patch(system, 0x8130095C, "OSReport");
    board.keys = {memory.Read_U32(0), memory.Read_U32(4), memory.Read_U32(8)};
  }

  const u8 command_byte = static_cast<u8>(command[0]);
  // The guest counts in 32-bit words: 0x21000000 becomes offset 0x84000000.
  const u32 offset = command[1] * 4;

  // Decided before the dispatch, so a read in this same command already comes from the firmware
  // image.
  if (offset == 0x2440 && memory.Read_U32(0x011FFF00) == 1 &&
      memory.Read_U32(0x0006BF70) != 0x0A536567)
  {
    board.firmware_mode = true;
  }

  switch (command_byte)
  {
  // The only command that sets the immediate result; the others leave the caller's value as it
  // was. It also ends firmware mode.
  case 0x12:
  {
    board.firmware_mode = false;
    const int type = GetGameType();
    immediate_result =
        (type == 3 || type == 4 || type == 7 || type == 9 || type == 10) ? 0x29484100 : 0x21484100;
    return false;
  }
  case 0xA8:
    return Read(offset, address, length);
  case 0xAA:
    return Write(offset, address, length);
  case 0xAB:
    ExecuteRegisterBlock(offset, length);
    return false;
  default:
    ERROR_LOG_FMT(AMMB, "Unhandled Media Board Command:{0:02x}", u32{command_byte} << 24);
    PanicAlertFmt("Unhandled Media Board Command:{0:02x}", u32{command_byte} << 24);
    return false;
  }
}

// Looks up the second and third characters of the game ID: GG makes 0x4747 and gives type 1. An ID
// that is not six characters long counts as EJ, type 5, without an alert, while an unknown pair
// raises one before it gets the same type.
int GetGameType()
{
  const std::string game_id = SConfig::GetInstance().GetGameID();
  const u16 key =
      game_id.size() == 6
          ? static_cast<u16>((static_cast<u8>(game_id[1]) << 8) | static_cast<u8>(game_id[2]))
          : Key("EJ");
  for (const auto& [known, type] : kGameTypes)
  {
    if (known == key)
      return type;
  }
  PanicAlertFmt("Unknown game ID:{0:08x}, using default controls.", key);
  return 5;
}

bool IsTestMenuAvailable()
{
  return s_test_menu_available;
}

void SetTestMenuAvailable(bool available)
{
  s_test_menu_available = available;
}

// The board holds a cached copy of the volume's reader until Shutdown or the next call. Until a
// disc is set, reads that reach the DIMM disc return true.
void SetDimmDisc(const DiscIO::Volume& volume)
{
  GetBoard().dimm_disc = DiscIO::WrapInCachedBlobReader(volume.GetBlobReader().CopyReader());
}

void SetFirmwareMode(bool enabled)
{
  GetBoard().firmware_mode = enabled;
}

// The new keys apply to the next command. If key_0 is 0, that command also makes ExecuteCommand
// load the keys from guest memory, provided the word at address 0 is not 0.
void SetCommandKeys(u32 key_0, u32 key_1, u32 key_2)
{
  GetBoard().keys = {key_0, key_1, key_2};
}
} // namespace AMMediaboard
