#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace File
{
class IOFile;
}

namespace State
{
// The version of the machine-state stream this build writes and reads.
constexpr u32 STATE_VERSION = 192;
constexpr u32 COOKIE_BASE = 0xBAADBABE;
// The largest input a single LZ4 block takes.
constexpr std::size_t MAX_LZ4_PIECE = 0x7E000000;

enum class CompressionType : u16
{
  Uncompressed = 0,
  LZ4 = 1,
};

#pragma pack(push, 1)
struct LegacyStateHeader
{
  char game_id[6];
  u16 reserved;
  u32 lzo_size; // non-zero in files of the old LZO layout
  u32 reserved2;
  double time;
};
static_assert(sizeof(LegacyStateHeader) == 24);

struct StateHeaderVersion
{
  u32 version_cookie;
  u32 version_string_length;
};
static_assert(sizeof(StateHeaderVersion) == 8);

struct ExtendedStateHeader
{
  u16 header_version;
  u16 compression_type;
  u32 extra_header_size;
  u64 uncompressed_size;
};
static_assert(sizeof(ExtendedStateHeader) == 16);
#pragma pack(pop)

struct StateHeader
{
  LegacyStateHeader legacy_header{};
  StateHeaderVersion version_header{};
  std::string version_string;
};

// "<state folder><game ID>.sNN".
std::string MakeStateFilename(int slot);

// The legacy, version and extended headers for a payload of that size. Write failures leave
// the file's good flag cleared.
void WriteStateHeaders(u64 uncompressed_size, File::IOFile& file);
// The payload as LZ4 blocks of at most max_piece input bytes each. False when compression
// failed; write failures leave the file's good flag cleared.
bool CompressBufferToFile(const u8* data, u64 size, File::IOFile& file,
                          std::size_t max_piece = MAX_LZ4_PIECE);

bool ReadStateHeader(StateHeader& header, File::IOFile& file);
// True for this build's cookie; otherwise tells the player which build made the file.
bool CheckStateVersion(const StateHeader& header);
bool DecompressBlocks(std::vector<u8>& out, u64 size, File::IOFile& file);
// The payload of the file at path; empty when it cannot be loaded.
void LoadFileStateData(const std::string& path, std::vector<u8>& out);
// Checks, without alerting anyone, that the file at path opens and starts with this build's
// headers; returns why not (a phrase to follow the path), or nothing when it does.
std::optional<std::string> CheckStateFile(const std::string& path);
} // namespace State
