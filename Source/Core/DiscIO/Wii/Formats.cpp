#include "DiscIO/Wii/Formats.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "Common/BigEndian.h"
#include "Common/Crypto/AES.h"
#include "Common/Logging/Log.h"
#include "DiscIO/Enums.h"
#include "DiscIO/Wii/KeyStore.h"

namespace IOS::ES
{
bool ContentListsEqual(const std::vector<Content>& a, const std::vector<Content>& b)
{
  return std::ranges::equal(a, b,
                            [](const Content& x, const Content& y)
                            {
                              return x.id == y.id && x.index == y.index && x.type == y.type &&
                                     x.size == y.size && x.sha1 == y.sha1;
                            });
}

namespace
{
constexpr u32 SIGNATURE_RSA4096 = 0x10000;
constexpr u32 SIGNATURE_RSA2048 = 0x10001;
constexpr u32 SIGNATURE_ECC = 0x10002;

// Signature length and the size of the whole signature block (type word, signature, padding
// to a 64-byte boundary) by signature type.
struct SignatureLayout
{
  size_t signature_size;
  size_t block_size;
};

std::optional<SignatureLayout> GetSignatureLayout(const std::vector<u8>& bytes)
{
  if (bytes.size() < 4)
    return std::nullopt;
  switch (Common::GetBE32(bytes.data()))
  {
  case SIGNATURE_RSA4096:
    return SignatureLayout{0x200, 0x240};
  case SIGNATURE_RSA2048:
    return SignatureLayout{0x100, 0x140};
  case SIGNATURE_ECC:
    return SignatureLayout{0x3C, 0x80};
  default:
    return std::nullopt;
  }
}

// A big-endian field of a reader whose size was checked by IsValid; zero past the end, so that
// an invalid reader answers without reading outside its bytes.
template <typename T> T Field(const std::vector<u8>& bytes, size_t offset)
{
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
    return 0;
  return Common::GetBigEndian<T>(bytes.data() + offset);
}

bool IsChannelType(u32 type)
{
  return type == 0x00010001 || type == 0x00010002 || type == 0x00010004 || type == 0x00010008;
}

constexpr size_t TICKET_TITLE_KEY = 0x1BF;
constexpr size_t TICKET_VERSION = 0x1BC;
constexpr size_t TICKET_TITLE_ID = 0x1DC;
constexpr size_t TICKET_COMMON_KEY_INDEX = 0x1F1;
constexpr size_t TICKET_V1_HEADER_SIZE = 8;

constexpr size_t TMD_IOS_ID = 0x184;
constexpr size_t TMD_TITLE_ID = 0x18C;
constexpr size_t TMD_TITLE_FLAGS = 0x194;
constexpr size_t TMD_GROUP_ID = 0x198;
constexpr size_t TMD_REGION = 0x19C;
constexpr size_t TMD_TITLE_VERSION = 0x1DC;
constexpr size_t TMD_NUM_CONTENTS = 0x1DE;
constexpr size_t TMD_BOOT_INDEX = 0x1E0;
} // namespace

bool IsValidTMDSize(size_t size)
{
  return size <= MAX_TMD_SIZE;
}

bool IsChannel(u64 title_id)
{
  return title_id == SYSTEM_MENU_TITLE_ID || IsChannelType(static_cast<u32>(title_id >> 32));
}

std::vector<u8> SignedBlobReader::GetSignatureData() const
{
  const std::optional<SignatureLayout> layout = GetSignatureLayout(m_bytes);
  if (!layout || m_bytes.size() < 4 + layout->signature_size)
    return {};
  return {m_bytes.begin() + 4, m_bytes.begin() + 4 + layout->signature_size};
}

std::optional<size_t> SignedBlobReader::GetSignatureBlockSize() const
{
  const std::optional<SignatureLayout> layout = GetSignatureLayout(m_bytes);
  if (!layout)
    return std::nullopt;
  return layout->block_size;
}

bool TicketReader::IsValid() const
{
  const std::optional<size_t> signature = GetSignatureBlockSize();
  if (!signature || m_bytes.size() < *signature || m_bytes.size() < TICKET_SIZE)
    return false;
  if (m_bytes[TICKET_VERSION] == 1)
  {
    // A version-1 ticket goes on past the body; its header gives the whole size.
    if (m_bytes.size() < TICKET_SIZE + TICKET_V1_HEADER_SIZE)
      return false;
    const u32 v1_size = Common::GetBE32(m_bytes.data() + TICKET_SIZE + 4);
    return m_bytes.size() - TICKET_SIZE >= v1_size;
  }
  return true;
}

u64 TicketReader::GetTitleId() const
{
  return Field<u64>(m_bytes, TICKET_TITLE_ID);
}

u8 TicketReader::GetCommonKeyIndex() const
{
  return Field<u8>(m_bytes, TICKET_COMMON_KEY_INDEX);
}

void TicketReader::SetCommonKeyIndex(u8 index)
{
  if (m_bytes.size() > TICKET_COMMON_KEY_INDEX)
    m_bytes[TICKET_COMMON_KEY_INDEX] = index;
}

std::optional<std::array<u8, 16>> TicketReader::GetTitleKey() const
{
  if (!IsValid())
    return std::nullopt;

  const u64 title_id = GetTitleId();
  u8 index = GetCommonKeyIndex();
  if (index > 1)
  {
    WARN_LOG_FMT(IOS_ES, "Bad common key index for title {:016x}: {} -- using common key 0",
                 title_id, index);
    index = 0;
  }
  const std::optional<AESKey> common_key = GetCommonKey(static_cast<CommonKeyRole>(index));
  if (!common_key)
    return std::nullopt;

  std::array<u8, 16> iv{};
  Common::PutBE64(iv.data(), title_id);
  std::array<u8, 16> title_key;
  const auto context = Common::AES::CreateContextDecrypt(common_key->data());
  if (!context->Crypt(iv.data(), nullptr, m_bytes.data() + TICKET_TITLE_KEY, title_key.data(),
                      title_key.size()))
  {
    return std::nullopt;
  }
  return title_key;
}

bool TMDReader::IsValid() const
{
  const std::optional<size_t> signature = GetSignatureBlockSize();
  if (!signature || m_bytes.size() < *signature || m_bytes.size() < TMD_HEADER_SIZE)
    return false;
  return m_bytes.size() - TMD_HEADER_SIZE >= size_t{GetNumContents()} * CONTENT_RECORD_SIZE;
}

u64 TMDReader::GetIOSId() const
{
  return Field<u64>(m_bytes, TMD_IOS_ID);
}

u64 TMDReader::GetTitleId() const
{
  return Field<u64>(m_bytes, TMD_TITLE_ID);
}

u32 TMDReader::GetTitleFlags() const
{
  return Field<u32>(m_bytes, TMD_TITLE_FLAGS);
}

u16 TMDReader::GetGroupId() const
{
  return Field<u16>(m_bytes, TMD_GROUP_ID);
}

u16 TMDReader::GetTitleVersion() const
{
  return Field<u16>(m_bytes, TMD_TITLE_VERSION);
}

u16 TMDReader::GetBootIndex() const
{
  return Field<u16>(m_bytes, TMD_BOOT_INDEX);
}

u16 TMDReader::GetNumContents() const
{
  return Field<u16>(m_bytes, TMD_NUM_CONTENTS);
}

std::vector<Content> TMDReader::GetContents() const
{
  if (!IsValid())
    return {};
  std::vector<Content> contents(GetNumContents());
  for (size_t i = 0; i < contents.size(); ++i)
  {
    const u8* record = m_bytes.data() + TMD_HEADER_SIZE + i * CONTENT_RECORD_SIZE;
    Content& content = contents[i];
    content.id = Common::GetBE32(record);
    content.index = Common::GetBE16(record + 4);
    content.type = Common::GetBE16(record + 6);
    content.size = Common::GetBE64(record + 8);
    std::copy_n(record + 16, content.sha1.size(), content.sha1.begin());
  }
  return contents;
}

DiscIO::Region TMDReader::GetRegion() const
{
  const u64 title_id = GetTitleId();
  if (title_id == SYSTEM_MENU_TITLE_ID)
    return DiscIO::GetSysMenuRegion(GetTitleVersion());
  if (!IsChannelType(static_cast<u32>(title_id >> 32)))
    return DiscIO::Region::Unknown;
  const u16 region = Field<u16>(m_bytes, TMD_REGION);
  return static_cast<DiscIO::Region>(region > 4 ? 3 : region);
}

std::string TMDReader::GetGameID() const
{
  const u64 title_id = GetTitleId();
  const u16 group_id = GetGroupId();
  const char id[6] = {static_cast<char>(title_id >> 24), static_cast<char>(title_id >> 16),
                      static_cast<char>(title_id >> 8),  static_cast<char>(title_id),
                      static_cast<char>(group_id >> 8),  static_cast<char>(group_id)};
  if (std::all_of(std::begin(id), std::end(id),
                  [](char c) { return std::isprint(static_cast<unsigned char>(c)); }))
  {
    return std::string(id, sizeof(id));
  }
  return fmt::format("{:016x}", title_id);
}

std::string TMDReader::GetTitleCode() const
{
  const u64 title_id = GetTitleId();
  const char code[4] = {static_cast<char>(title_id >> 24), static_cast<char>(title_id >> 16),
                        static_cast<char>(title_id >> 8), static_cast<char>(title_id)};
  if (std::all_of(std::begin(code), std::end(code),
                  [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
  {
    return std::string(code, sizeof(code));
  }
  return fmt::format("{:016x}", title_id);
}
} // namespace IOS::ES
