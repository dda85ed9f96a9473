/*
 * Reads a WAD package by deriving the place of each section from the sizes in its header. The
 * constructor does this once and keeps the ticket, TMD and certificate chain in memory; contents
 * are read from the file on request. PlaceContents turns the TMD's list into file offsets,
 * ReadContent fetches the still encrypted bytes, and CheckContentIntegrity decrypts them and
 * compares their SHA-1 with the TMD's. GetTicketWithFixedCommonKey combines the three to find out
 * which common key fits. Getters that depend on the TMD fall back to empty or unknown values when
 * it is invalid.
 */
#include "DiscIO/Volume/VolumeWad.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "Common/Assert.h"
#include "Common/BigEndian.h"
#include "Common/Crypto/AES.h"
#include "Common/Crypto/SHA1.h"
#include "Common/Logging/Log.h"
#include "DiscIO/Blob/Blob.h"
#include "DiscIO/Enums.h"
#include "DiscIO/Volume/WiiSaveBanner.h"

namespace DiscIO
{
namespace
{
constexpr u64 kTicketTitleIdOffset = 0x1DC;
constexpr u64 kTMDMakerIdOffset = 0x198;
constexpr u64 kBannerNamesOffset = 0x9C;
constexpr size_t kBannerNameChars = 10 * 42;

// Rounds up to a multiple of 64: 1 gives 64, 64 stays 64, 65 gives 128. Values above UINT64_MAX -
// 63 wrap to a small result, so callers with 64-bit sizes must rule those out first.
constexpr u64 AlignUp64(u64 value)
{
  return (value + 63) & ~u64{63};
}
} // namespace

VolumeWAD::VolumeWAD(std::unique_ptr<BlobReader> reader) : m_reader(std::move(reader))
{
  ASSERT(m_reader);

  // An unreadable header field counts as 0, which makes its section empty.
  const auto field = [this](u64 offset) { return m_reader->ReadSwapped<u32>(offset).value_or(0); };
  m_hdr_size = field(0x00);
  m_cert_chain_size = field(0x08);
  m_ticket_size = field(0x10);
  m_tmd_size = field(0x14);
  m_data_size = field(0x18);
  m_opening_bnr_size = field(0x1C);

  // Each offset builds on the one before it, so the order matters. With sizes of 0x20 (header),
  // 0xA00 (chain) and 0x2A4 (ticket), the chain starts at 0x40, the ticket at 0xA40 and the TMD at
  // 0xD00.
  m_cert_chain_offset = AlignUp64(m_hdr_size);
  m_ticket_offset = m_cert_chain_offset + AlignUp64(m_cert_chain_size);
  m_tmd_offset = m_ticket_offset + AlignUp64(m_ticket_size);
  m_data_offset = m_tmd_offset + AlignUp64(m_tmd_size);
  m_opening_bnr_offset = m_data_offset + AlignUp64(m_data_size);

  m_ticket = IOS::ES::TicketReader(ReadSection(m_ticket_offset, m_ticket_size, true));

  if (!IOS::ES::IsValidTMDSize(m_tmd_size))
  {
    ERROR_LOG_FMT(DIO, "TMD is too large: {} bytes", m_tmd_size);
    // Leaves the TMD invalid and the certificate chain empty; the offsets and the ticket are
    // already set and stay usable.
    return;
  }
  m_tmd = IOS::ES::TMDReader(ReadSection(m_tmd_offset, m_tmd_size, true));
  m_cert_chain = ReadSection(m_cert_chain_offset, m_cert_chain_size, true);
}

VolumeWAD::~VolumeWAD() = default;

std::vector<u8> VolumeWAD::ReadSection(u64 offset, u64 size, bool zeros_on_failure) const
{
  // The sizes are the file's own claims: one that the file cannot hold is not allocated.
  const u64 file_size = m_reader->GetDataSize();
  // Subtracting instead of adding keeps the test right for sizes where offset + size would wrap.
  if (offset > file_size || size > file_size - offset)
  {
    if (size != 0)
      ERROR_LOG_FMT(DIO, "WAD section of {} bytes at {:#x} lies past the end of the file", size,
                    offset);
    return {};
  }
  std::vector<u8> bytes(size);
  if (!m_reader->Read(offset, size, bytes.data()))
  {
    if (!zeros_on_failure)
      return {};
    std::fill(bytes.begin(), bytes.end(), 0);
  }
  return bytes;
}

bool VolumeWAD::Read(u64 offset, u64 length, u8* buffer, const Partition& partition) const
{
  if (partition != PARTITION_NONE)
    return false;
  return m_reader->Read(offset, length, buffer);
}

std::optional<u64> VolumeWAD::GetTitleID(const Partition& partition) const
{
  return ReadSwapped<u64>(m_ticket_offset + kTicketTitleIdOffset, partition);
}

const IOS::ES::TicketReader& VolumeWAD::GetTicket(const Partition&) const
{
  return m_ticket;
}

const IOS::ES::TMDReader& VolumeWAD::GetTMD(const Partition&) const
{
  return m_tmd;
}

const std::vector<u8>& VolumeWAD::GetCertificateChain(const Partition&) const
{
  return m_cert_chain;
}

// Contents lie back to back, each padded to 64 bytes: sizes 100 and 64 put the second one 128
// bytes after the first and a third one 192 bytes after it. List order decides the offsets, not
// the content index.
std::vector<VolumeWAD::PlacedContent> VolumeWAD::PlaceContents() const
{
  std::vector<PlacedContent> placed;
  u64 offset = m_data_offset;
  for (const IOS::ES::Content& content : m_tmd.GetContents())
  {
    placed.push_back({content, offset});
    // A size near 2^64 would wrap the sum; such a content and those after it lie past any file.
    const u64 step = content.size > UINT64_MAX - 63 ? UINT64_MAX : AlignUp64(content.size);
    offset = step > UINT64_MAX - offset ? UINT64_MAX : offset + step;
  }
  return placed;
}

std::vector<u8> VolumeWAD::ReadContent(const PlacedContent& placed) const
{
  if (placed.content.size > UINT64_MAX - 63)
    return {};
  // The padding is read too, because it is encrypted along with the content and
  // CheckContentIntegrity expects the padded length.
  return ReadSection(placed.offset, AlignUp64(placed.content.size), false);
}

std::vector<u8> VolumeWAD::GetContent(u16 index) const
{
  for (const PlacedContent& placed : PlaceContents())
  {
    // If an index occurs twice, the first entry in the TMD's list wins.
    if (placed.content.index == index)
      return ReadContent(placed);
  }
  return {};
}

std::vector<u64> VolumeWAD::GetContentOffsets() const
{
  std::vector<u64> offsets;
  for (const PlacedContent& placed : PlaceContents())
    offsets.push_back(placed.offset);
  return offsets;
}

bool VolumeWAD::CheckContentIntegrity(const IOS::ES::Content& content,
                                      const std::vector<u8>& encrypted_data,
                                      const IOS::ES::TicketReader& ticket) const
{
  if (content.size > UINT64_MAX - 63 || encrypted_data.size() != AlignUp64(content.size))
    return false;
  const std::optional<std::array<u8, 16>> title_key = ticket.GetTitleKey();
  if (!title_key)
    return false;

  // The IV is the content index in big-endian order followed by zeros: index 3 gives 00 03 00 and
  // so on.
  std::array<u8, 16> iv{};
  Common::PutBE16(iv.data(), content.index);
  std::vector<u8> decrypted(encrypted_data.size());
  const auto context = Common::AES::CreateContextDecrypt(title_key->data());
  if (!context->Crypt(iv.data(), nullptr, encrypted_data.data(), decrypted.data(),
                      decrypted.size()))
  {
    return false;
  }
  // The whole padded buffer was decrypted, since AES works on 16-byte blocks, but the TMD's hash
  // covers just the content's real size.
  return Common::SHA1::CalculateDigest(decrypted.data(), content.size) == content.sha1;
}

std::vector<u8> VolumeWAD::GetTicketWithFixedCommonKey() const
{
  if (!m_ticket.IsValid() || !m_tmd.IsValid())
    return m_ticket.GetBytes();

  // The signature covers the key index, so a ticket that carries one is returned as it is;
  // changing the index would invalidate it.
  const std::vector<u8> signature = m_ticket.GetSignatureData();
  if (std::any_of(signature.begin(), signature.end(), [](u8 b) { return b != 0; }))
    return m_ticket.GetBytes();

  const std::vector<PlacedContent> placed = PlaceContents();
  if (placed.empty())
    return m_ticket.GetBytes();

  // min_element keeps the earliest of equal sizes.
  const PlacedContent& smallest =
      *std::min_element(placed.begin(), placed.end(),
                        [](const PlacedContent& a, const PlacedContent& b)
                        { return a.content.size < b.content.size; });
  // One content is enough to test a key, and the smallest costs the least to decrypt. An empty
  // result proves nothing about the key, so the ticket then stays unchanged.
  const std::vector<u8> content = ReadContent(smallest);
  if (content.empty())
    return m_ticket.GetBytes();

  const u8 specified_index = m_ticket.GetCommonKeyIndex();
  if (specified_index < 2 && CheckContentIntegrity(smallest.content, content, m_ticket))
    return m_ticket.GetBytes();

  IOS::ES::TicketReader ticket = m_ticket;
  // Works on a copy, so m_ticket keeps its index. The index that was already tested is skipped: a
  // ticket specifying 1 gets just 0 tried, while one specifying 7 gets both.
  for (u8 index = 0; index < 2; ++index)
  {
    if (index == specified_index)
      continue;
    ticket.SetCommonKeyIndex(index);
    if (CheckContentIntegrity(smallest.content, content, ticket))
      return ticket.GetBytes();
  }

  ERROR_LOG_FMT(DIO, "Couldn't find valid common key for WAD file ({} specified)", specified_index);
  return m_ticket.GetBytes();
}

const FileSystem* VolumeWAD::GetFileSystem(const Partition&) const
{
  return nullptr;
}

std::string VolumeWAD::GetGameID(const Partition&) const
{
  return m_tmd.IsValid() ? m_tmd.GetGameID() : std::string();
}

std::string VolumeWAD::GetTitleDatabaseID(const Partition&) const
{
  return m_tmd.IsValid() ? m_tmd.GetTitleCode() : std::string();
}

std::string VolumeWAD::GetMakerID(const Partition& partition) const
{
  if (partition != PARTITION_NONE)
    return "00";
  char maker[2];
  if (!m_reader->Read(m_tmd_offset + kTMDMakerIdOffset, sizeof(maker),
                      reinterpret_cast<u8*>(maker)))
  {
    return "00";
  }
  for (const char c : maker)
  {
    // The cast is needed because isprint is undefined for negative char values.
    if (!std::isprint(static_cast<unsigned char>(c)))
      return "00";
  }
  return SanitizeID(std::string_view(maker, sizeof(maker)));
}

std::optional<u16> VolumeWAD::GetRevision(const Partition&) const
{
  if (!m_tmd.IsValid())
    return std::nullopt;
  return m_tmd.GetTitleVersion();
}

std::string VolumeWAD::GetInternalName(const Partition&) const
{
  return {};
}

std::map<Language, std::string> VolumeWAD::GetLongNames() const
{
  if (!m_tmd.IsValid() || !IOS::ES::IsChannel(m_tmd.GetTitleId()))
    return {};

  std::vector<u8> bytes(kBannerNameChars * 2);
  if (!m_reader->Read(m_opening_bnr_offset + kBannerNamesOffset, bytes.size(), bytes.data()))
    return {};
  std::vector<char16_t> names(kBannerNameChars);
  // Copied without a byte swap, so ReadWiiNames receives the characters in file order.
  std::memcpy(names.data(), bytes.data(), bytes.size());
  return ReadWiiNames(names);
}

std::vector<u32> VolumeWAD::GetBanner(u32* width, u32* height) const
{
  *width = 0;
  *height = 0;
  const std::optional<u64> title_id = GetTitleID(PARTITION_NONE);
  if (!title_id)
    return {};
  // The picture comes from the save banner that belongs to the title ID, not from the package.
  return WiiSaveBanner(*title_id).GetBanner(width, height);
}

std::string VolumeWAD::GetApploaderDate(const Partition&) const
{
  return {};
}

Platform VolumeWAD::GetVolumeType() const
{
  return Platform::WiiWAD;
}

bool VolumeWAD::IsUnofficialDisc() const
{
  return false;
}

bool VolumeWAD::IsNKitImage() const
{
  return false;
}

Region VolumeWAD::GetRegion() const
{
  return m_tmd.IsValid() ? m_tmd.GetRegion() : Region::Unknown;
}

Country VolumeWAD::GetCountry(const Partition&) const
{
  if (!m_tmd.IsValid())
    return Country::Unknown;

  // The low byte of the title ID is normally a country letter, such as 0x45 for 'E'. The value 2
  // is not a letter, so the country then comes from the region encoded in the title version.
  const u8 country_letter = static_cast<u8>(m_tmd.GetTitleId() & 0xFF);
  if (country_letter == 2)
    return TypicalCountryForRegion(GetSysMenuRegion(m_tmd.GetTitleVersion()));

  const Region region = m_tmd.GetRegion();
  const std::optional<u16> revision = m_tmd.GetTitleVersion();
  // The letter counts only if it maps to the region the TMD states; otherwise the region's typical
  // country is used.
  if (CountryLetterToRegion(country_letter, Platform::WiiWAD, region, revision) == region)
    return CountryLetterToCountry(country_letter, Platform::WiiWAD, region, revision);
  return TypicalCountryForRegion(region);
}

BlobType VolumeWAD::GetBlobType() const
{
  return m_reader->GetBlobType();
}

u64 VolumeWAD::GetDataSize() const
{
  return m_reader->GetDataSize();
}

DataSizeType VolumeWAD::GetDataSizeType() const
{
  return m_reader->GetDataSizeType();
}

u64 VolumeWAD::GetRawSize() const
{
  return m_reader->GetRawSize();
}

const BlobReader& VolumeWAD::GetBlobReader() const
{
  return *m_reader;
}

// The digest depends on the order of the pieces, so TMD and banner must stay in this sequence for
// equal packages to compare equal.
Common::SHA1::Digest VolumeWAD::GetSyncHash() const
{
  auto context = Common::SHA1::CreateContext();
  AddTMDToSyncHash(context.get(), PARTITION_NONE);
  ReadAndAddToSyncHash(context.get(), m_opening_bnr_offset, m_opening_bnr_size, PARTITION_NONE);
  return context->Finish();
}
} // namespace DiscIO
