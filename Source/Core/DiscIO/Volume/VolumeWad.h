#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "DiscIO/Volume/Volume.h"
#include "DiscIO/Wii/Formats.h"

namespace DiscIO
{
class BlobReader;
class FileSystem;

// An installable title package: certificate chain, ticket, TMD, the encrypted contents and an
// optional opening banner, each section starting on a 64-byte boundary.
class VolumeWAD final : public Volume
{
public:
  explicit VolumeWAD(std::unique_ptr<BlobReader> reader);
  ~VolumeWAD() override;

  bool Read(u64 offset, u64 length, u8* buffer,
            const Partition& partition = PARTITION_NONE) const override;
  std::optional<u64> GetTitleID(const Partition& partition = PARTITION_NONE) const override;
  const IOS::ES::TicketReader&
  GetTicket(const Partition& partition = PARTITION_NONE) const override;
  const IOS::ES::TMDReader& GetTMD(const Partition& partition = PARTITION_NONE) const override;
  const std::vector<u8>&
  GetCertificateChain(const Partition& partition = PARTITION_NONE) const override;
  std::vector<u8> GetContent(u16 index) const override;
  std::vector<u64> GetContentOffsets() const override;
  bool CheckContentIntegrity(const IOS::ES::Content& content, const std::vector<u8>& encrypted_data,
                             const IOS::ES::TicketReader& ticket) const override;
  std::vector<u8> GetTicketWithFixedCommonKey() const override;
  const FileSystem* GetFileSystem(const Partition& partition = PARTITION_NONE) const override;
  std::string GetGameID(const Partition& partition = PARTITION_NONE) const override;
  std::string GetTitleDatabaseID(const Partition& partition = PARTITION_NONE) const override;
  std::string GetMakerID(const Partition& partition = PARTITION_NONE) const override;
  std::optional<u16> GetRevision(const Partition& partition = PARTITION_NONE) const override;
  std::string GetInternalName(const Partition& partition = PARTITION_NONE) const override;
  std::map<Language, std::string> GetLongNames() const override;
  std::vector<u32> GetBanner(u32* width, u32* height) const override;
  std::string GetApploaderDate(const Partition& partition = PARTITION_NONE) const override;
  Platform GetVolumeType() const override;
  bool IsUnofficialDisc() const override;
  bool IsNKitImage() const override;
  Region GetRegion() const override;
  Country GetCountry(const Partition& partition = PARTITION_NONE) const override;
  BlobType GetBlobType() const override;
  u64 GetDataSize() const override;
  DataSizeType GetDataSizeType() const override;
  u64 GetRawSize() const override;
  const BlobReader& GetBlobReader() const override;
  Common::SHA1::Digest GetSyncHash() const override;

private:
  // The section's bytes; empty when it does not lie inside the file, and when its read fails
  // unless the caller wants zeros then.
  std::vector<u8> ReadSection(u64 offset, u64 size, bool zeros_on_failure) const;
  // A content's file offset (from the running sum over the TMD's list) with its entry.
  struct PlacedContent
  {
    IOS::ES::Content content;
    u64 offset;
  };
  std::vector<PlacedContent> PlaceContents() const;
  std::vector<u8> ReadContent(const PlacedContent& placed) const;

  std::unique_ptr<BlobReader> m_reader;
  IOS::ES::TicketReader m_ticket;
  IOS::ES::TMDReader m_tmd;
  std::vector<u8> m_cert_chain;

  // Sums of header fields; 64 bits wide so that no set of sizes wraps around.
  u64 m_cert_chain_offset = 0;
  u64 m_ticket_offset = 0;
  u64 m_tmd_offset = 0;
  u64 m_data_offset = 0;
  u64 m_opening_bnr_offset = 0;

  u32 m_hdr_size = 0;
  u32 m_cert_chain_size = 0;
  u32 m_ticket_size = 0;
  u32 m_tmd_size = 0;
  u32 m_data_size = 0;
  u32 m_opening_bnr_size = 0;
};
} // namespace DiscIO
