/*
 * Reads and writes the savestate file: a legacy header, a version header with its string, an
 * extended header, then the payload as LZ4 blocks that each follow their length. WriteStateHeaders
 * and CompressBufferToFile write these in turn, and the readers take them in the same order from
 * the file position the previous step left. Lengths from a file are checked against the bytes left
 * before memory is allocated for them. LoadFileStateData alerts the player and yields an empty
 * buffer on failure, while CheckStateFile only returns a reason.
 */
#include "Core/StateFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <lz4.h>
#include <lzo/lzo1x.h>

#include "Common/FileSystem/CommonPaths.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/MsgHandler.h"
#include "Common/Version.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"

namespace State
{
namespace
{
// The version is part of the cookie, so subtracting COOKIE_BASE from a file's cookie gives the
// version that wrote it.
constexpr u32 COOKIE = COOKIE_BASE + STATE_VERSION;
constexpr u16 EXTENDED_HEADER_VERSION = 1;
// The stored time counts from 2008 (38 years of 365 days after 1970).
constexpr double TIME_OFFSET = 38.0 * 365 * 86400;
// No LZ4 block (nor LZO1X chunk) expands a byte of input to more than this many bytes.
constexpr u64 MAX_EXPANSION = 256;

// Old state versions and the first and last release that wrote each.
const std::map<u32, std::pair<std::string_view, std::string_view>>& VersionMap()
{
  // Covers versions 17 to 42; from 43 on, CheckStateVersion uses the string stored in the file.
  static const std::map<u32, std::pair<std::string_view, std::string_view>> map = {
      {17, {"3.0-114", "3.0-114"}}, {18, {"3.0-115", "3.0-166"}}, {19, {"3.0-167", "3.0-185"}},
      {20, {"3.0-186", "3.0-210"}}, {21, {"3.0-211", "3.0-226"}}, {22, {"3.0-227", "3.0-227"}},
      {23, {"3.0-228", "3.0-250"}}, {24, {"3.0-251", "3.0-301"}}, {25, {"3.0-302", "3.0-315"}},
      {26, {"3.0-316", "3.0-340"}}, {27, {"3.0-341", "3.0-341"}}, {28, {"3.0-342", "3.0-380"}},
      {29, {"3.0-381", "3.0-399"}}, {30, {"3.0-400", "3.0-437"}}, {31, {"3.0-438", "3.0-467"}},
      {32, {"3.0-468", "3.0-472"}}, {33, {"3.0-473", "3.0-501"}}, {34, {"3.0-502", "3.0-540"}},
      {35, {"3.0-541", "3.0-568"}}, {36, {"3.0-569", "3.0-600"}}, {37, {"3.0-601", "3.0-642"}},
      {38, {"3.0-643", "3.0-689"}}, {39, {"3.0-690", "3.0-701"}}, {40, {"3.0-702", "3.0-733"}},
      {41, {"3.0-734", "3.0-760"}}, {42, {"3.0-761", "3.0-801"}},
  };
  return map;
}

u64 BytesLeft(File::IOFile& file)
{
  const u64 size = file.GetSize();
  const u64 position = file.Tell();
  // Gives 0 at or past the end instead of wrapping to a huge number, which would defeat the length
  // checks built on it.
  return position < size ? size - position : 0;
}

// Older files keep the cookie and version string inside their LZO payload. The first chunk is
// unpacked just to fetch those two, so that CheckStateVersion can say which version wrote the
// file.
bool ReadLegacyVersion(StateHeader& header, File::IOFile& file)
{
  const u32 size = header.legacy_header.lzo_size;
  u32 chunk_length = 0;
  if (!file.ReadArray(&chunk_length, 1))
    return false;
  // A genuine file holds the whole old payload compressed after this point.
  const u64 left = BytesLeft(file);
  // Checked before the buffers are allocated: with 1,000 bytes left, a claimed size above 256,000
  // is refused.
  if (chunk_length > left || size > left * MAX_EXPANSION)
  {
    PanicAlertFmt("State header length corrupted");
    return false;
  }
  std::vector<u8> chunk(chunk_length);
  if (!file.ReadBytes(chunk.data(), chunk.size()))
    return false;

  // A static local, so the library is initialised once, on the first old file.
  static const int lzo_ready = lzo_init();
  if (lzo_ready != LZO_E_OK)
  {
    PanicAlertFmt("Internal LZO Error - lzo_init() failed");
    return false;
  }
  std::vector<u8> decompressed(size);
  // Goes in as the room available and comes back as the number of bytes written.
  lzo_uint produced = size;
  const int result =
      lzo1x_decompress_safe(chunk.data(), chunk.size(), decompressed.data(), &produced, nullptr);
  if (result != LZO_E_OK)
  {
    PanicAlertFmt("Internal LZO Error - decompression failed ({0}) ({1}) \n"
                  "Unable to retrieve outdated savestate version info.",
                  result, produced);
    return false;
  }
  // The buffer is size bytes long and starts zeroed, so size is the bound for both copies below.
  if (size < sizeof(StateHeaderVersion))
  {
    PanicAlertFmt("Internal LZO Error - failed to parse decompressed version cookie and version "
                  "string length ({0})",
                  size);
    return false;
  }
  std::memcpy(&header.version_header, decompressed.data(), sizeof(StateHeaderVersion));
  const u32 length = header.version_header.version_string_length;
  // Added in 64 bits; in 32 bits a length near 0xFFFFFFFF would wrap round and pass.
  if (size < u64{length} + sizeof(StateHeaderVersion))
  {
    PanicAlertFmt("Internal LZO Error - failed to parse decompressed version string ({0} / {1})",
                  length, size);
    return false;
  }
  header.version_string.assign(
      reinterpret_cast<const char*>(decompressed.data() + sizeof(StateHeaderVersion)), length);
  return true;
}
} // namespace

std::string MakeStateFilename(int slot)
{
  // The slot is padded to two digits: game id ABCD and slot 3 give "ABCD.s03" in the state folder.
  return fmt::format("{}{}.s{:02d}", File::GetUserPath(File::D_STATESAVES_IDX),
                     SConfig::GetInstance().GetGameID(), slot);
}

// The size must be the exact byte count later given to CompressBufferToFile, because ReadBlocks
// unpacks until it has that many. Write errors are not returned here; the caller finds them by
// checking the file afterwards.
void WriteStateHeaders(u64 uncompressed_size, File::IOFile& file)
{
  // Zeroed so that lzo_size stays 0, which is how the readers tell this layout from the older one.
  LegacyStateHeader legacy{};
  const std::string game_id = SConfig::GetInstance().GetGameID();
  // A longer id is cut to the field, a shorter one leaves zeros behind it, and one that fills the
  // field has no terminator.
  std::memcpy(legacy.game_id, game_id.data(), std::min(game_id.size(), sizeof(legacy.game_id)));
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  legacy.time = std::chrono::duration<double>(since_epoch).count() - TIME_OFFSET;
  file.WriteArray(&legacy, 1);

  const std::string& version = Common::GetVersionString();
  const StateHeaderVersion version_header{COOKIE, static_cast<u32>(version.size())};
  file.WriteArray(&version_header, 1);
  file.WriteBytes(version.data(), version.size());

  const ExtendedStateHeader extended{EXTENDED_HEADER_VERSION,
                                     static_cast<u16>(CompressionType::LZ4), 0, uncompressed_size};
  file.WriteArray(&extended, 1);
}

// Splits the data into pieces and compresses each on its own: 250 bytes with a max_piece of 100
// become blocks of 100, 100 and 50. max_piece must be above 0, or done would not advance. No data
// means no blocks and still succeeds. The result covers compression only; write errors stay in the
// file object.
bool CompressBufferToFile(const u8* data, u64 size, File::IOFile& file, std::size_t max_piece)
{
  // LZ4 takes its sizes as int, and ReadBlocks unpacks at most this much per block.
  max_piece = std::min(max_piece, MAX_LZ4_PIECE);
  std::vector<char> compressed;
  u64 done = 0;
  while (done < size)
  {
    const int piece = static_cast<int>(std::min<u64>(size - done, max_piece));
    compressed.resize(static_cast<std::size_t>(LZ4_compressBound(piece)));
    const int length =
        LZ4_compress_default(reinterpret_cast<const char*>(data + done), compressed.data(), piece,
                             static_cast<int>(compressed.size()));
    if (length <= 0)
    {
      PanicAlertFmt("Internal LZ4 Error - compression failed");
      return false;
    }
    const u32 block_length = static_cast<u32>(length);
    file.WriteArray(&block_length, 1);
    file.WriteBytes(compressed.data(), block_length);
    done += static_cast<u64>(piece);
  }
  return true;
}

// On success with the current layout, the file stands at the extended header, where
// LoadFileStateData reads on.
bool ReadStateHeader(StateHeader& header, File::IOFile& file)
{
  if (!file.ReadArray(&header.legacy_header, 1))
  {
    // An existing but empty file is a missing slot's shape; anything else is damage.
    if (file.GetSize() != 0)
      PanicAlertFmt("Unable to read state header");
    return false;
  }
  // A nonzero size marks the older layout, which has no plain version header at this point.
  if (header.legacy_header.lzo_size != 0)
    return ReadLegacyVersion(header, file);

  if (!file.ReadArray(&header.version_header, 1))
  {
    PanicAlertFmt("Unable to read state header");
    return false;
  }
  const u32 length = header.version_header.version_string_length;
  // Checked before the resize, so a damaged length cannot ask for more memory than the file has
  // bytes.
  if (length > BytesLeft(file))
  {
    PanicAlertFmt("State header length corrupted");
    return false;
  }
  header.version_string.resize(length);
  return file.ReadBytes(header.version_string.data(), length);
}

bool CheckStateVersion(const StateHeader& header)
{
  const u32 cookie = header.version_header.version_cookie;
  if (cookie == COOKIE)
    return true;

  // Unsigned, so a cookie below COOKIE_BASE wraps to a large number and is reported as
  // incompatible rather than outdated.
  const u32 version = cookie - COOKIE_BASE;
  std::string message;
  if (version >= STATE_VERSION)
  {
    message =
        header.version_string.empty()
            ? "This savestate was created using an incompatible version of Orvex"
            : "This savestate was created using the incompatible version " + header.version_string;
  }
  else
  {
    std::string build;
    // Version 22 names one release, version 18 a range from 3.0-115 to 3.0-166. Versions below 17
    // have no entry and get the message without a name.
    const auto& map = VersionMap();
    if (const auto it = map.find(version); it != map.end())
    {
      const auto& [first, last] = it->second;
      build = first == last ? fmt::format("Orvex {}", first)
                            : fmt::format("Orvex {} to {}", first, last);
    }
    else if (version >= 43)
    {
      build = header.version_string;
    }
    message = build.empty() ? "This savestate is too old and cannot be loaded"
                            : "This savestate was created using the outdated version " + build;
  }
  Core::DisplayMessage(message, 5000);
  return false;
}

namespace
{
// The LZ4 blocks of a payload of that size into out; the alert's text when they are short or
// damaged.
std::optional<std::string> ReadBlocks(std::vector<u8>& out, u64 size, File::IOFile& file)
{
  const u64 left = BytesLeft(file);
  if (size != 0 && left < sizeof(u32))
    return "Could not read state data length";
  // A block expands by less than this factor, so a larger claim cannot be true and is refused
  // before out is sized to it.
  if (size > left * MAX_EXPANSION)
    return "State header length corrupted";
  out.resize(static_cast<std::size_t>(size));
  std::vector<char> block;
  u64 produced = 0;
  while (produced < size)
  {
    u32 block_length = 0;
    if (!file.ReadArray(&block_length, 1))
      return "Could not read state data length";
    // The block's length also comes from the file, so it is checked before its buffer is sized.
    if (block_length > BytesLeft(file) || block_length > static_cast<u32>(MAX_LZ4_PIECE))
      return "Could not read state data";
    block.resize(block_length);
    if (!file.ReadBytes(block.data(), block_length))
      return "Could not read state data";
    // The room is what is still missing from the payload, so a block that would unpack to more
    // fails instead of writing past the end of out. It also means that produced meets size exactly
    // when the loop ends.
    const int capacity = static_cast<int>(std::min<u64>(size - produced, MAX_LZ4_PIECE));
    const int result =
        LZ4_decompress_safe(block.data(), reinterpret_cast<char*>(out.data() + produced),
                            static_cast<int>(block_length), capacity);
    // An empty block cannot bring the payload closer to its size.
    if (result <= 0)
      return "LZ4 Decompression Failed";
    produced += static_cast<u64>(result);
  }
  return std::nullopt;
}
} // namespace

// Adds the alert to ReadBlocks; CheckStateFile calls that directly and so stays quiet.
bool DecompressBlocks(std::vector<u8>& out, u64 size, File::IOFile& file)
{
  if (const std::optional<std::string> error = ReadBlocks(out, size, file))
  {
    PanicAlertFmt("{}", *error);
    return false;
  }
  return true;
}

// The payload is built in a local buffer and moved to out as the last step, so each early return
// leaves out empty. LoadFromFile relies on that.
void LoadFileStateData(const std::string& path, std::vector<u8>& out)
{
  out.clear();
  File::IOFile file(path, "rb");
  // A file that cannot be opened gets no alert here; LoadFromFile reports it.
  if (!file.IsOpen())
    return;

  StateHeader header;
  // The version is judged before the extended header is read, because another version may lay out
  // the rest differently.
  if (!ReadStateHeader(header, file) || !CheckStateVersion(header))
    return;

  ExtendedStateHeader extended{};
  if (!file.ReadArray(&extended, 1))
  {
    PanicAlertFmt("Unable to read state header");
    return;
  }
  if (extended.header_version != EXTENDED_HEADER_VERSION)
  {
    PanicAlertFmt("State header corrupted");
    return;
  }
  // A newer writer may put more header after this one; the payload starts behind it.
  if (extended.extra_header_size > BytesLeft(file) ||
      !file.Seek(extended.extra_header_size, File::SeekFrom::Current))
  {
    PanicAlertFmt("State header length corrupted");
    return;
  }

  std::vector<u8> payload;
  switch (static_cast<CompressionType>(extended.compression_type))
  {
  case CompressionType::Uncompressed:
  {
    const u64 file_size = file.GetSize();
    // An uncompressed payload runs to the end of the file, so its length is the file size less
    // everything in front of it; uncompressed_size is not used.
    const u64 headers = u64{48} + header.version_string.size() + extended.extra_header_size;
    if (file_size < headers)
    {
      PanicAlertFmt("State header length corrupted");
      return;
    }
    const u64 length = file_size - headers;
    payload.resize(static_cast<std::size_t>(length));
    if (!file.ReadBytes(payload.data(), payload.size()))
    {
      PanicAlertFmt("Error reading bytes: {0}", length);
      return;
    }
    break;
  }
  case CompressionType::LZ4:
    Core::DisplayMessage("Decompressing State...", 2000);
    if (!DecompressBlocks(payload, extended.uncompressed_size, file))
      return;
    break;
  default:
    PanicAlertFmt("Unknown compression type {0}", extended.compression_type);
    return;
  }
  out = std::move(payload);
}
// Returns the rest of a sentence that begins with the file's name, or nothing when the checks
// pass. It raises no alerts and leaves the machine alone.
std::optional<std::string> CheckStateFile(const std::string& path)
{
  File::IOFile file(path, "rb");
  if (!file.IsOpen())
    return "cannot be opened";
  LegacyStateHeader legacy{};
  StateHeaderVersion version{};
  // The subtraction is unsigned, so one comparison rejects cookies below COOKIE_BASE as well as
  // those far above it. Files of the older LZO layout end up here too.
  if (!file.ReadArray(&legacy, 1) || legacy.lzo_size != 0 || !file.ReadArray(&version, 1) ||
      (version.version_cookie - COOKIE_BASE) > 0xFFFF)
  {
    return "is not a savestate";
  }
  if (version.version_cookie != COOKIE)
  {
    return fmt::format("was saved by another build (state version {}, this build reads {})",
                       version.version_cookie - COOKIE_BASE, STATE_VERSION);
  }
  ExtendedStateHeader extended{};
  // The order matters: each seek or read moves the file on to what the next condition looks at,
  // and each length is checked before it is skipped.
  if (version.version_string_length > BytesLeft(file) ||
      !file.Seek(version.version_string_length, File::SeekFrom::Current) ||
      !file.ReadArray(&extended, 1) || extended.header_version != EXTENDED_HEADER_VERSION ||
      extended.compression_type > static_cast<u16>(CompressionType::LZ4) ||
      extended.extra_header_size > BytesLeft(file) ||
      !file.Seek(extended.extra_header_size, File::SeekFrom::Current))
  {
    return "is damaged (its header is cut short or corrupted)";
  }
  // A file cut short passes its headers; only its whole payload tells.
  std::vector<u8> payload;
  // Types above LZ4 were refused above, so false means uncompressed here.
  const bool lz4 = extended.compression_type == static_cast<u16>(CompressionType::LZ4);
  // LZ4 data is unpacked in full and then dropped. An uncompressed payload carries no block
  // lengths to check, so it only has to be non-empty.
  if (lz4 ? ReadBlocks(payload, extended.uncompressed_size, file).has_value()
          : BytesLeft(file) == 0)
  {
    return "is damaged (its data is cut short or corrupted)";
  }
  return std::nullopt;
}
} // namespace State
