/*
 * Presents a GameCube or Triforce image as a single volume with no partitions. The constructor
 * sets up the file system and then looks in it for boot.id, whose magic decides between the two
 * platforms; volume type, region and banner handling all follow from that flag. Names, makers,
 * descriptions and the picture come from opening.bnr, which is decoded once on first request and
 * then served from a cached result.
 */
#include "DiscIO/Volume/VolumeGC.h"

#include <cstring>

#include "Common/Assert.h"
#include "Common/Formats/Image.h"
#include "Common/Logging/Log.h"
#include "DiscIO/Blob/Blob.h"
#include "DiscIO/DiscUtils.h"
#include "DiscIO/Volume/FileSystemGCWii.h"

namespace DiscIO
{
namespace
{
constexpr u32 kBannerWidth = 96;
constexpr u32 kBannerHeight = 32;
constexpr size_t kBannerImageOffset = 0x20;
// The picture takes 96 * 32 * 2 = 0x1800 bytes after the 0x20-byte header, which puts the comments
// at 0x1820. One block of 0x140 gives the BNR1 size 0x1960, and six give the BNR2 size 0x1FA0.
constexpr size_t kCommentOffset = 0x1820;
constexpr size_t kCommentSize = 0x140;
constexpr size_t kBNR1Size = 0x1960;
constexpr size_t kBNR2Size = 0x1FA0;
constexpr u32 kBNR1Magic = 0x31524E42; // "BNR1" read little-endian
constexpr u32 kBNR2Magic = 0x32524E42; // "BNR2"

// A text field's place inside one comment block. The five below fill it exactly: 32 + 32 + 64 + 64
// + 128 = 320 = 0x140.
struct CommentField
{
  size_t offset;
  size_t size;
};
constexpr CommentField kShortName{0x00, 32};
constexpr CommentField kShortMaker{0x20, 32};
constexpr CommentField kLongName{0x40, 64};
constexpr CommentField kLongMaker{0x80, 64};
constexpr CommentField kDescription{0xC0, 128};
} // namespace

VolumeGC::VolumeGC(std::unique_ptr<BlobReader> reader) : m_reader(std::move(reader))
{
  ASSERT(m_reader);
  if (!m_reader)
    return;

  // The file system is handed this volume while it is still being built, so m_reader has to be set
  // by then for reads to work. Only a valid file system is kept; otherwise GetFileSystem() returns
  // null.
  auto file_system = std::make_unique<FileSystemGCWii>(this, PARTITION_NONE);
  if (file_system->IsValid())
    m_file_system = std::move(file_system);

  if (m_file_system)
  {
    if (const auto boot_id = m_file_system->FindFileInfoByPath("boot.id"))
    {
      const u64 read =
          ReadPartitionFile(*this, PARTITION_NONE, boot_id.get(), m_boot_id.data(), kBootIDSize);
      // The length test comes first so that a file of under four bytes is not matched against
      // leftover buffer contents.
      m_is_triforce = read >= 4 && std::memcmp(m_boot_id.data(), "BTID", 4) == 0;
      // Clears whatever was read from a boot.id without the magic, so no stray record stays
      // behind.
      if (!m_is_triforce)
        m_boot_id.fill(0);
    }
  }
}

VolumeGC::~VolumeGC() = default;

bool VolumeGC::Read(u64 offset, u64 length, u8* buffer, const Partition& partition) const
{
  // There are no partitions here, so naming one is an error and is not quietly read as the whole
  // disc.
  if (partition != PARTITION_NONE || !m_reader)
    return false;
  return m_reader->Read(offset, length, buffer);
}

const FileSystem* VolumeGC::GetFileSystem(const Partition&) const
{
  return m_file_system.get();
}

std::string VolumeGC::GetTitleDatabaseID(const Partition& partition) const
{
  // Unofficial discs get an empty ID, so they are not looked up under a game's entry.
  if (IsUnofficialDisc())
    return {};
  return GetGameID(partition);
}

std::span<const u8> VolumeGC::GetTriforceBootID() const
{
  if (!m_is_triforce)
    return {};
  return m_boot_id;
}

Platform VolumeGC::GetVolumeType() const
{
  return m_is_triforce ? Platform::Triforce : Platform::GameCubeDisc;
}

bool VolumeGC::IsUnofficialDisc() const
{
  // Counts as unofficial with this one ID, or when no boot DOL offset can be found.
  return GetGameID(PARTITION_NONE) == "DTLX01" || !GetBootDOLOffset(*this, PARTITION_NONE);
}

Region VolumeGC::GetRegion() const
{
  if (m_is_triforce)
  {
    // The byte that VolumeDisc::GetCountry turns into a letter. Values other than 12 and 14,
    // including 8, fall under NTSC-J.
    switch (m_boot_id[0x38])
    {
    case 12:
      return Region::PAL;
    case 14:
      return Region::NTSC_U;
    default:
      return Region::NTSC_J;
    }
  }
  if (!m_reader)
    return Region::Unknown;
  return RegionCodeToRegion(m_reader->ReadSwapped<u32>(0x458));
}

const VolumeGC::ConvertedGCBanner& VolumeGC::GetConvertedBanner() const
{
  // A failed load is stored too, as an empty result, so a disc without a usable banner is read and
  // logged only once.
  if (!m_converted_banner)
    m_converted_banner = LoadBannerFile();
  return *m_converted_banner;
}

std::map<Language, std::string> VolumeGC::GetShortNames() const
{
  return GetConvertedBanner().short_names;
}

std::map<Language, std::string> VolumeGC::GetLongNames() const
{
  return GetConvertedBanner().long_names;
}

std::map<Language, std::string> VolumeGC::GetShortMakers() const
{
  return GetConvertedBanner().short_makers;
}

std::map<Language, std::string> VolumeGC::GetLongMakers() const
{
  return GetConvertedBanner().long_makers;
}

std::map<Language, std::string> VolumeGC::GetDescriptions() const
{
  return GetConvertedBanner().descriptions;
}

std::vector<u32> VolumeGC::GetBanner(u32* width, u32* height) const
{
  const ConvertedGCBanner& banner = GetConvertedBanner();
  *width = banner.image_width;
  *height = banner.image_height;
  return banner.image_buffer;
}

BlobType VolumeGC::GetBlobType() const
{
  return m_reader->GetBlobType();
}

u64 VolumeGC::GetDataSize() const
{
  // With no reader the size is 0, which makes ReadAndAddToSyncHash skip every range.
  return m_reader ? m_reader->GetDataSize() : 0;
}

DataSizeType VolumeGC::GetDataSizeType() const
{
  return m_reader->GetDataSizeType();
}

u64 VolumeGC::GetRawSize() const
{
  return m_reader->GetRawSize();
}

const BlobReader& VolumeGC::GetBlobReader() const
{
  return *m_reader;
}

Common::SHA1::Digest VolumeGC::GetSyncHash() const
{
  auto context = Common::SHA1::CreateContext();
  AddGamePartitionToSyncHash(context.get());
  return context->Finish();
}

VolumeGC::ConvertedGCBanner VolumeGC::LoadBannerFile() const
{
  if (m_is_triforce)
    return {};

  // Sized for the larger format; a BNR1 file fills only the first 0x1960 bytes, and the count read
  // tells the two apart.
  std::vector<u8> banner(kBNR2Size);
  const u64 read =
      ReadPartitionFile(*this, PARTITION_NONE, "opening.bnr", banner.data(), banner.size());
  if (read < 4)
  {
    WARN_LOG_FMT(DIO, "Could not read opening.bnr.");
    return {};
  }

  // Put together byte by byte so the value is the same on any host: 42 4E 52 31 gives 0x31524E42.
  const u32 magic = static_cast<u32>(banner[0]) | static_cast<u32>(banner[1]) << 8 |
                    static_cast<u32>(banner[2]) << 16 | static_cast<u32>(banner[3]) << 24;
  // Magic and size must agree, since the extraction reads at fixed offsets without further checks.
  // A BNR1 magic with 0x1FA0 bytes is rejected.
  if (magic == kBNR1Magic && read == kBNR1Size)
    return ExtractBannerInformation(banner, true);
  if (magic == kBNR2Magic && read == kBNR2Size)
    return ExtractBannerInformation(banner, false);

  WARN_LOG_FMT(DIO, "Invalid opening.bnr. Type: {:#0x} Size: {:#0x}", magic, read);
  return {};
}

VolumeGC::ConvertedGCBanner VolumeGC::ExtractBannerInformation(const std::vector<u8>& banner,
                                                               bool is_bnr1) const
{
  ConvertedGCBanner result;
  // BNR1 has one comment block, in Japanese on NTSC-J discs and in English elsewhere. BNR2 has
  // six, starting with English.
  const size_t comment_count = is_bnr1 ? 1 : 6;
  const Language first_language =
      (is_bnr1 && GetRegion() == Region::NTSC_J) ? Language::Japanese : Language::English;

  result.image_width = kBannerWidth;
  result.image_height = kBannerHeight;
  result.image_buffer.resize(kBannerWidth * kBannerHeight);
  std::vector<u16> texels(kBannerWidth * kBannerHeight);
  // Copied into u16 storage because the banner is a byte buffer and should not be accessed through
  // a u16 pointer.
  std::memcpy(texels.data(), banner.data() + kBannerImageOffset, texels.size() * sizeof(u16));
  Common::DecodeRGB5A3Tiles(result.image_buffer.data(), texels.data(), kBannerWidth, kBannerHeight);

  const auto store = [&](std::map<Language, std::string>& map, Language language, size_t block,
                         const CommentField& field)
  {
    const char* text = reinterpret_cast<const char*>(banner.data()) + block + field.offset;
    std::string decoded = DecodeString(std::string_view(text, field.size));
    // Blank fields get no entry, so a language present in one map may be absent from another.
    if (!decoded.empty())
      map[language] = std::move(decoded);
  };
  for (size_t i = 0; i < comment_count; ++i)
  {
    // Relies on the Language values following the block order. For i = 2 in a BNR2 file this is
    // the second language after English, with its block at 0x1820 + 2 * 0x140 = 0x1AA0.
    const Language language = static_cast<Language>(static_cast<u32>(first_language) + i);
    const size_t block = kCommentOffset + i * kCommentSize;
    store(result.short_names, language, block, kShortName);
    store(result.short_makers, language, block, kShortMaker);
    store(result.long_names, language, block, kLongName);
    store(result.long_makers, language, block, kLongMaker);
    store(result.descriptions, language, block, kDescription);
  }
  return result;
}
} // namespace DiscIO
