#include "Core/NetPlay/CompressedPayload.h"

#include <algorithm>
#include <functional>

#include <SFML/Network/Packet.hpp>
#include <fmt/format.h>
#include <lzo/lzo1x.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/MsgHandler.h"
#include "Core/NetPlay/WireTypes.h"

namespace NetPlay
{
namespace
{
constexpr size_t kPieceSize = 65536;
// LZO1X-1's worst case for one piece: incompressible input grows by a sixteenth and a little.
constexpr size_t kMaxCompressedPiece = kPieceSize + kPieceSize / 16 + 64 + 3;
static_assert(kMaxCompressedPiece == 69699);
// No LZO1X stream decompresses to more than this many bytes per input byte, so a payload
// cannot fill more than its packet's size times this; a total above it is a lie.
constexpr u64 kMaxExpansion = 256;
// Well above the largest memory card image and any save set that travels.
constexpr u64 kMaxPayloadTotal = u64{1} << 30;

bool LzoReady()
{
  static const bool ready = lzo_init() == LZO_E_OK;
  if (!ready)
    PanicAlertFmt("Internal LZO Error - lzo_init() failed");
  return ready;
}

// Writes the total and the pieces that `next_piece` hands out, each at most kPieceSize bytes
// (null when the source failed).
bool CompressPieces(u64 total, sf::Packet& packet,
                    const std::function<const u8*(size_t size)>& next_piece)
{
  WriteU64(packet, total);
  if (total == 0)
    return true;
  if (!LzoReady())
    return false;
  std::vector<u8> out(kMaxCompressedPiece);
  std::vector<u8> dictionary(LZO1X_1_MEM_COMPRESS);
  u64 remaining = total;
  while (true)
  {
    const size_t size = static_cast<size_t>(std::min<u64>(kPieceSize, remaining));
    const u8* piece = next_piece(size);
    if (!piece)
      return false;
    lzo_uint out_size = 0;
    if (lzo1x_1_compress(piece, size, out.data(), &out_size, dictionary.data()) != LZO_E_OK)
    {
      PanicAlertFmt("Internal LZO Error - compression failed");
      return false;
    }
    packet << static_cast<u32>(out_size);
    packet.append(out.data(), out_size);
    remaining -= size;
    if (size < kPieceSize || remaining == 0)
    {
      packet << u32{0};
      return true;
    }
  }
}

// Hands each compressed piece to `on_piece` until the closing 0; a packet that ends first fails.
bool ForEachPiece(sf::Packet& packet, const std::function<bool(std::span<const u8>)>& on_piece)
{
  std::vector<u8> piece;
  while (true)
  {
    u32 size = 0;
    packet >> size;
    if (!packet)
    {
      PanicAlertFmt("Internal LZO Error - decompression failed");
      return false;
    }
    if (size == 0)
      return true;
    if (size > kMaxCompressedPiece)
    {
      PanicAlertFmt("LZO error - input is too large");
      return false;
    }
    piece.resize(size);
    ReadRawBytes(packet, piece.data(), size);
    if (!packet || !on_piece(piece))
      return false;
  }
}

// Decompresses into `out`; false (with the alert) when the piece is corrupt or needs more room.
bool DecompressPiece(std::span<const u8> piece, u8* out, size_t room, lzo_uint& produced)
{
  produced = room;
  if (lzo1x_decompress_safe(piece.data(), piece.size(), out, &produced, nullptr) != LZO_E_OK)
  {
    PanicAlertFmt("Internal LZO Error - decompression failed");
    return false;
  }
  return true;
}

bool ReadTotal(sf::Packet& packet, u64& total)
{
  total = 0;
  ReadU64(packet, total);
  if (!packet)
  {
    PanicAlertFmt("Internal LZO Error - decompression failed");
    return false;
  }
  return true;
}

// A name that stays inside its folder.
bool IsPlainEntryName(std::string_view name)
{
  return name.find_first_of("/\\") == std::string_view::npos &&
         name.find_first_not_of('.') != std::string_view::npos;
}

bool CompressFolderLevel(const File::TreeEntry& folder, sf::Packet& packet)
{
  WriteU64(packet, folder.children.size());
  for (const File::TreeEntry& entry : folder.children)
  {
    packet << entry.virtual_name << entry.is_directory;
    const bool written = entry.is_directory ? CompressFolderLevel(entry, packet)
                                            : CompressFileIntoPacket(entry.physical_name, packet);
    if (!written)
      return false;
  }
  return true;
}

bool DecompressFolderLevel(sf::Packet& packet, const std::string& path)
{
  if (!File::CreateFullPath(path + "/"))
    return false;
  u64 count = 0;
  ReadU64(packet, count);
  for (u64 i = 0; i < count && packet; ++i)
  {
    std::string name;
    packet >> name;
    if (!packet || !IsPlainEntryName(name))
      return false;
    bool is_folder = false;
    packet >> is_folder;
    if (!packet)
      return false;
    const std::string entry_path = fmt::format("{}/{}", path, name);
    const bool read = is_folder ? DecompressFolderLevel(packet, entry_path)
                                : DecompressPacketIntoFile(packet, entry_path);
    if (!read)
      return false;
  }
  return static_cast<bool>(packet);
}
} // namespace

bool CompressBufferIntoPacket(std::span<const u8> bytes, sf::Packet& packet)
{
  size_t offset = 0;
  return CompressPieces(bytes.size(), packet,
                        [&](size_t size)
                        {
                          const u8* piece = bytes.data() + offset;
                          offset += size;
                          return piece;
                        });
}

bool CompressFileIntoPacket(const std::string& path, sf::Packet& packet)
{
  File::IOFile file(path, "rb");
  if (!file)
  {
    PanicAlertFmt("Failed to open file \"{}\".", path);
    return false;
  }
  std::vector<u8> piece(kPieceSize);
  return CompressPieces(file.GetSize(), packet,
                        [&](size_t size) -> const u8*
                        {
                          if (!file.ReadBytes(piece.data(), size))
                          {
                            PanicAlertFmt("Error reading file: {}", path);
                            return nullptr;
                          }
                          return piece.data();
                        });
}

bool CompressFolderIntoPacket(const std::string& path, sf::Packet& packet)
{
  if (!File::IsDirectory(path))
  {
    packet << false;
    return true;
  }
  packet << true;
  return CompressFolderLevel(File::ScanDirectoryTree(path, true), packet);
}

std::optional<std::vector<u8>> DecompressPacketIntoBuffer(sf::Packet& packet)
{
  u64 total = 0;
  if (!ReadTotal(packet, total))
    return std::nullopt;
  // The result grows as pieces arrive, and the total may not claim more than the packet can
  // hold, so a short packet cannot make the reader reserve a huge buffer.
  if (total > kMaxPayloadTotal || total > packet.getDataSize() * kMaxExpansion)
  {
    PanicAlertFmt("LZO error - input is too large");
    return std::nullopt;
  }
  std::vector<u8> result;
  if (total == 0)
    return result;
  if (!LzoReady())
    return std::nullopt;
  const bool read =
      ForEachPiece(packet,
                   [&](std::span<const u8> piece)
                   {
                     const size_t filled = result.size();
                     const size_t room = static_cast<size_t>(
                         std::min<u64>(total - filled, piece.size() * kMaxExpansion));
                     result.resize(filled + room);
                     lzo_uint produced = 0;
                     const bool ok = DecompressPiece(piece, result.data() + filled, room, produced);
                     result.resize(filled + (ok ? produced : 0));
                     return ok;
                   });
  if (!read)
    return std::nullopt;
  // Bytes that no piece filled read as zero.
  result.resize(total);
  return result;
}

bool DecompressPacketIntoFile(sf::Packet& packet, const std::string& path)
{
  u64 total = 0;
  if (!ReadTotal(packet, total))
    return false;
  if (total == 0)
    return true;
  if (!LzoReady())
    return false;
  // A half-written copy could later pass for a whole card, so the file is written beside its
  // place and moved there only when complete.
  const std::string temporary = File::GetTempFilenameForAtomicWrite(path);
  File::IOFile file(temporary, "wb");
  if (!file)
  {
    PanicAlertFmt("Failed to open file \"{}\". Verify your write permissions.", path);
    return false;
  }
  std::vector<u8> out(kPieceSize);
  bool complete = ForEachPiece(packet,
                               [&](std::span<const u8> piece)
                               {
                                 lzo_uint produced = 0;
                                 if (!DecompressPiece(piece, out.data(), out.size(), produced))
                                   return false;
                                 if (!file.WriteBytes(out.data(), produced))
                                 {
                                   PanicAlertFmt("Error writing file: {}", path);
                                   return false;
                                 }
                                 return true;
                               });
  const bool closed = file.Close();
  if (complete && !closed)
  {
    PanicAlertFmt("Error writing file: {}", path);
    complete = false;
  }
  if (complete && File::Rename(temporary, path))
    return true;
  if (complete)
    PanicAlertFmt("Error writing file: {}", path);
  File::Delete(temporary, true);
  return false;
}

bool DecompressPacketIntoFolder(sf::Packet& packet, const std::string& path)
{
  bool present = false;
  packet >> present;
  if (!packet)
    return false;
  if (!present)
    return true;
  return DecompressFolderLevel(packet, path);
}
} // namespace NetPlay
