/*
 * Presents a GameCube disc image, owned through a BlobReader, behind the VolumeDisc interface. The
 * localized texts and the banner image live together in one ConvertedGCBanner, held in a mutable
 * optional so that a const getter can fill it on demand. Ownership of the reader passes to the
 * volume at construction.
 */
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "DiscIO/Volume/VolumeDisc.h"

namespace DiscIO
{
class BlobReader;
class FileSystem;

// A GameCube disc: no partitions, every read is a raw disc read.
class VolumeGC final : public VolumeDisc
{
public:
  static constexpr size_t kBootIDSize = 0x1E0;

  explicit VolumeGC(std::unique_ptr<BlobReader> reader);
  // Defined out of line: unique_ptr needs the complete types of FileSystem and BlobReader to
  // delete them, and this header just forward-declares both.
  ~VolumeGC() override;

  // Default arguments follow the static type of the call, not the override that runs, so this
  // default has to match the base class's.
  bool Read(u64 offset, u64 length, u8* buffer,
            const Partition& partition = PARTITION_NONE) const override;
  const FileSystem* GetFileSystem(const Partition& partition = PARTITION_NONE) const override;
  std::string GetTitleDatabaseID(const Partition& partition = PARTITION_NONE) const override;
  std::map<Language, std::string> GetShortNames() const override;
  std::map<Language, std::string> GetLongNames() const override;
  std::map<Language, std::string> GetShortMakers() const override;
  std::map<Language, std::string> GetLongMakers() const override;
  std::map<Language, std::string> GetDescriptions() const override;
  std::vector<u32> GetBanner(u32* width, u32* height) const override;
  Platform GetVolumeType() const override;
  bool IsUnofficialDisc() const override;
  Region GetRegion() const override;
  BlobType GetBlobType() const override;
  u64 GetDataSize() const override;
  DataSizeType GetDataSizeType() const override;
  u64 GetRawSize() const override;
  const BlobReader& GetBlobReader() const override;
  Common::SHA1::Digest GetSyncHash() const override;

protected:
  // The span owns no bytes: it is valid just as long as the storage behind it.
  std::span<const u8> GetTriforceBootID() const override;

private:
  struct ConvertedGCBanner
  {
    std::map<Language, std::string> short_names;
    std::map<Language, std::string> long_names;
    std::map<Language, std::string> short_makers;
    std::map<Language, std::string> long_makers;
    std::map<Language, std::string> descriptions;
    std::vector<u32> image_buffer;
    u32 image_height = 0;
    u32 image_width = 0;
  };

  // The reference points into the cached value, so it must not outlive the volume.
  const ConvertedGCBanner& GetConvertedBanner() const;
  ConvertedGCBanner LoadBannerFile() const;
  ConvertedGCBanner ExtractBannerInformation(const std::vector<u8>& banner, bool is_bnr1) const;

  // Computed on first use and kept for the volume's life.
  mutable std::optional<ConvertedGCBanner> m_converted_banner;
  std::unique_ptr<FileSystem> m_file_system;

  std::unique_ptr<BlobReader> m_reader;
  std::array<u8, kBootIDSize> m_boot_id{};
  bool m_is_triforce = false;
};
} // namespace DiscIO
