#pragma once

// Readers of the signed title structures: tickets and title metadata (TMDs).

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/DiscEnums.h"

namespace IOS::ES
{
constexpr u64 SYSTEM_MENU_TITLE_ID = 0x0000000100000002ULL;
// The largest TMD the system accepts: its header and 512 content records.
constexpr size_t MAX_TMD_SIZE = 0x49E4;
constexpr size_t TICKET_SIZE = 0x2A4;
constexpr size_t TMD_HEADER_SIZE = 0x1E4;
constexpr size_t CONTENT_RECORD_SIZE = 36;

bool IsValidTMDSize(size_t size);
bool IsChannel(u64 title_id);

// The bytes of a structure that starts with a signature block.
class SignedBlobReader
{
public:
  SignedBlobReader() = default;
  explicit SignedBlobReader(std::vector<u8> bytes) : m_bytes(std::move(bytes)) {}

  const std::vector<u8>& GetBytes() const { return m_bytes; }
  // The signature by its type: 512 bytes (RSA-4096), 256 (RSA-2048), 60 (ECC); else empty.
  std::vector<u8> GetSignatureData() const;
  // Bytes of the signature block (type, signature and padding); absent for an unknown type or
  // when the bytes do not hold the type word.
  std::optional<size_t> GetSignatureBlockSize() const;

protected:
  std::vector<u8> m_bytes;
};

class TicketReader final : public SignedBlobReader
{
public:
  TicketReader() = default;
  explicit TicketReader(std::vector<u8> bytes) : SignedBlobReader(std::move(bytes)) {}

  bool IsValid() const;
  u64 GetTitleId() const;
  u8 GetCommonKeyIndex() const;
  void SetCommonKeyIndex(u8 index);
  // The title key, decrypted under the common key that the ticket selects; absent when the
  // ticket is invalid or that common key is not in the key store.
  std::optional<std::array<u8, 16>> GetTitleKey() const;
};

struct Content
{
  u32 id;
  u16 index;
  u16 type;
  u64 size;
  std::array<u8, 20> sha1;
};

// Equal when both hold the same entries in the same order (id, index, type, size and hash).
bool ContentListsEqual(const std::vector<Content>& a, const std::vector<Content>& b);

class TMDReader final : public SignedBlobReader
{
public:
  TMDReader() = default;
  explicit TMDReader(std::vector<u8> bytes) : SignedBlobReader(std::move(bytes)) {}

  bool IsValid() const;
  u64 GetIOSId() const;
  u64 GetTitleId() const;
  u32 GetTitleFlags() const;
  u16 GetGroupId() const;
  u16 GetTitleVersion() const;
  u16 GetBootIndex() const;
  u16 GetNumContents() const;
  std::vector<Content> GetContents() const;
  DiscIO::Region GetRegion() const;
  std::string GetGameID() const;
  std::string GetTitleCode() const;
};
} // namespace IOS::ES
