#pragma once

#include <optional>
#include <span>
#include <string>

#include "Common/CommonTypes.h"
#include "DiscIO/Volume/Volume.h"

namespace DiscIO
{
// Identification from the disc header, shared by the GameCube and Wii disc volumes.
class VolumeDisc : public Volume
{
public:
  std::string GetGameID(const Partition& partition = PARTITION_NONE) const override;
  std::string GetMakerID(const Partition& partition = PARTITION_NONE) const override;
  std::optional<u16> GetRevision(const Partition& partition = PARTITION_NONE) const override;
  std::string GetInternalName(const Partition& partition = PARTITION_NONE) const override;
  std::string GetApploaderDate(const Partition& partition) const override;
  std::optional<u8> GetDiscNumber(const Partition& partition = PARTITION_NONE) const override;
  bool IsNKitImage() const override;
  Country GetCountry(const Partition& partition = PARTITION_NONE) const override;

protected:
  // The media board's boot record (boot.id); empty for any other disc.
  virtual std::span<const u8> GetTriforceBootID() const { return {}; }

  static Region RegionCodeToRegion(std::optional<u32> region_code);
  void AddGamePartitionToSyncHash(Common::SHA1::Context* context) const;
};
} // namespace DiscIO
