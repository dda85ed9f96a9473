/*
 * Turns a blob reader or a path into the matching kind of volume and holds the helpers shared by
 * the volume classes. The factories look at magic numbers in the image and move the reader into a
 * volume only on a match, so CreateVolume can try a disc first and a WAD next with the same
 * reader. The remaining helpers decode text fields and feed disc data into a sync hash, where both
 * the order and the width of what is added affect the digest.
 */
#include "DiscIO/Volume/Volume.h"

#include <algorithm>
#include <vector>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "Core/Config/MainSettings.h"
#include "DiscIO/Blob/CachedBlob.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "DiscIO/Volume/VolumeGC.h"
#include "DiscIO/Volume/VolumeWad.h"
#include "DiscIO/Volume/VolumeWii.h"

namespace DiscIO
{
namespace
{
constexpr u32 kWiiMagic = 0x5D1C9EA3;
constexpr u32 kGameCubeMagic = 0xC2339F3D;
} // namespace

const IOS::ES::TicketReader Volume::INVALID_TICKET{};
const IOS::ES::TMDReader Volume::INVALID_TMD{};
const std::vector<u8> Volume::INVALID_CERT_CHAIN{};

Volume::~Volume() = default;

// Adds nothing when the partition has no valid TMD. The order of the fields is part of the result,
// so moving, adding or dropping one changes the digest.
void Volume::AddTMDToSyncHash(Common::SHA1::Context* context, const Partition& partition) const
{
  const IOS::ES::TMDReader& tmd = GetTMD(partition);
  if (!tmd.IsValid())
    return;

  // Each number as its little-endian bytes, whatever the host.
  const auto add = [context](auto value)
  {
    // The number of bytes follows the argument's type: a u16 of 0x0102 is hashed as 02 01, while
    // the same value as a u32 would add two more zero bytes. Changing a getter's return type would
    // thus change the hash.
    u8 bytes[sizeof(value)];
    for (size_t i = 0; i < sizeof(value); ++i)
      bytes[i] = static_cast<u8>(static_cast<u64>(value) >> (8 * i));
    context->Update(bytes, sizeof(bytes));
  };
  add(tmd.GetIOSId());
  add(tmd.GetTitleId());
  add(tmd.GetTitleFlags());
  add(tmd.GetGroupId());
  add(static_cast<u32>(tmd.GetRegion()));
  add(tmd.GetTitleVersion());
  add(tmd.GetBootIndex());
  for (const IOS::ES::Content& content : tmd.GetContents())
  {
    add(content.id);
    add(content.index);
    add(content.type);
    add(content.size);
    context->Update(content.sha1.data(), content.sha1.size());
  }
}

std::string Volume::DecodeString(std::string_view data) const
{
  // Without a zero byte, find gives npos and substr keeps the whole field, so a name that fills
  // its field is not cut.
  const size_t end = data.find('\0');
  const std::string_view text = data.substr(0, end);
  if (GetRegion() == Region::NTSC_J)
    return Common::SHIFTJISToUTF8(text);
  return Common::CP1252ToUTF8(text);
}

void Volume::ReadAndAddToSyncHash(Common::SHA1::Context* context, u64 offset, u64 length,
                                  const Partition& partition) const
{
  // Sizes come from the disc's own headers: a range the disc cannot hold is not read at all,
  // and a long one is read in pieces so that its size is never allocated at once.
  constexpr u64 kPieceSize = 1024 * 1024;
  const u64 data_size = GetDataSize();
  // Written as a subtraction because offset + length could wrap around. With a data size of 100
  // and an offset of 90, a length of 10 passes and 11 is refused; the first test keeps the
  // subtraction from going below zero.
  if (offset > data_size || length > data_size - offset)
    return;

  if (length == 0)
    return;

  std::vector<u8> buffer(std::min(length, kPieceSize));
  const auto read_pieces = [&](Common::SHA1::Context* hash)
  {
    for (u64 done = 0; done < length;)
    {
      // A range of 2.5 MiB goes through as 1, 1 and 0.5 MiB, all in the one buffer.
      const u64 n = std::min(length - done, kPieceSize);
      if (!Read(offset + done, n, buffer.data(), partition))
        return false;
      if (hash)
        hash->Update(buffer.data(), n);
      done += n;
    }
    return true;
  };

  // The bytes count only when the whole range reads, so a range of several pieces is read
  // through once before any of it is hashed.
  if (length <= kPieceSize || read_pieces(nullptr))
    read_pieces(context);
}

std::map<Language, std::string> Volume::ReadWiiNames(const std::vector<char16_t>& data)
{
  constexpr size_t kNameCount = 10;
  constexpr size_t kNameLength = 42;
  std::map<Language, std::string> names;
  for (size_t i = 0; i < kNameCount; ++i)
  {
    // Slot i needs 42 * (i + 1) units. With 100 units, slots 0 and 1 are read (84 units) and slot
    // 2, which needs 126, ends the loop. Empty slots get no map entry.
    if (data.size() < kNameLength * (i + 1))
      break;
    std::string name = Common::UTF16BEToUTF8(data.data() + kNameLength * i, kNameLength);
    if (!name.empty())
      names[static_cast<Language>(i)] = std::move(name);
  }
  return names;
}

std::string SanitizeID(std::string_view id)
{
  std::string result(id);
  for (char& c : result)
  {
    // Spelled out as ASCII ranges so that the locale has no say and bytes above 0x7F are replaced
    // too. The length stays the same: a zero byte becomes '-' instead of ending the ID.
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum)
      c = '-';
  }
  return result;
}

std::unique_ptr<VolumeDisc> CreateDiscFromReaderWrapped(std::unique_ptr<BlobReader>& reader,
                                                        const BlobWrapper& wrap)
{
  if (!reader)
    return nullptr;

  const auto take = [&]
  {
    std::unique_ptr<BlobReader> taken = std::move(reader);
    if (wrap)
      taken = wrap(std::move(taken));
    return taken;
  };
  // The magic is read before take() empties the caller's reader, and wrap runs only for a
  // recognised disc. A failed read gives nullopt, which equals no magic, so it counts as no match.
  if (reader->ReadSwapped<u32>(0x18) == kWiiMagic)
    return std::make_unique<VolumeWii>(take());
  if (reader->ReadSwapped<u32>(0x1C) == kGameCubeMagic)
    return std::make_unique<VolumeGC>(take());
  return nullptr;
}

std::unique_ptr<VolumeDisc> CreateDiscFromReader(std::unique_ptr<BlobReader>& reader)
{
  return CreateDiscFromReaderWrapped(reader, {});
}

std::unique_ptr<Volume> CreateWADFromReader(std::unique_ptr<BlobReader>& reader)
{
  if (!reader)
    return nullptr;
  const std::optional<u32> magic = reader->ReadSwapped<u32>(2);
  // A read that fails leaves magic empty, which differs from both constants and so also returns
  // null.
  if (magic != 0x00204973 && magic != 0x00206962)
    return nullptr;
  return std::make_unique<VolumeWAD>(std::move(reader));
}

std::unique_ptr<VolumeDisc> CreateDisc(std::unique_ptr<BlobReader> reader)
{
  return CreateDiscFromReader(reader);
}

std::unique_ptr<VolumeDisc> CreateDisc(const std::string& path)
{
  std::unique_ptr<BlobReader> reader = CreateBlobReader(path);
  // Wrapping is left to the factory, so an image that is not a disc never gets the cache wrapper.
  if (Config::Get(Config::MAIN_LOAD_GAME_INTO_MEMORY))
    return CreateDiscFromReaderWrapped(reader, WrapInCachedBlobReaderScrubbed);
  return CreateDiscFromReader(reader);
}

std::unique_ptr<Volume> CreateVolume(std::unique_ptr<BlobReader> reader)
{
  // This order depends on the disc attempt leaving reader filled when it returns null. A null
  // reader falls through both attempts and gives null.
  if (auto disc = CreateDiscFromReader(reader))
    return disc;
  return CreateWADFromReader(reader);
}

std::unique_ptr<Volume> CreateVolume(const std::string& path)
{
  return CreateVolume(CreateBlobReader(path));
}

std::unique_ptr<Volume> CreateWAD(const std::string& path)
{
  std::unique_ptr<BlobReader> reader = CreateBlobReader(path);
  return CreateWADFromReader(reader);
}
} // namespace DiscIO
