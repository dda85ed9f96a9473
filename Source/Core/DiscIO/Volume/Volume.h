/*
 * Defines the interface through which a game image is read and identified, whatever its kind.
 * Nearly all access goes by a Partition, with PARTITION_NONE standing for data outside any
 * partition, and the typed reads are built on the one virtual Read(). Features that only some
 * kinds of image have come with defaults meaning "nothing here", so a subclass overrides just what
 * applies to it. The factories at the end build the volumes and return null when the image is not
 * recognised.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Crypto/SHA1.h"
#include "Common/Swap.h"
#include "DiscIO/Blob/Blob.h"
#include "DiscIO/Enums.h"
#include "DiscIO/Wii/Formats.h"

namespace DiscIO
{
class FileSystem;

// A Wii partition by its byte offset on the disc.
struct Partition final
{
  // A default-constructed Partition has offset 0 and so is not equal to PARTITION_NONE; pass the
  // constant when no partition is meant.
  constexpr Partition() = default;
  constexpr explicit Partition(u64 offset_) : offset(offset_) {}
  constexpr bool operator==(const Partition& other) const { return offset == other.offset; }
  // Ordering by offset alone lets a Partition serve as a key in ordered containers.
  constexpr auto operator<=>(const Partition& other) const { return offset <=> other.offset; }
  u64 offset{};
};

// No partition: the raw disc on Wii, the whole disc on GameCube.
constexpr Partition PARTITION_NONE(0xFFFFFFFFFFFFFFFEULL);

// The logical view of one game image, read through a blob reader.
class Volume
{
public:
  Volume() = default;
  virtual ~Volume();

  virtual bool Read(u64 offset, u64 length, u8* buffer, const Partition& partition) const = 0;
  // Reads sizeof(T) bytes straight into the value and converts them from big-endian: bytes 12 34
  // read as u16 give 0x1234 on any host. A failed Read() gives nullopt, so the uninitialised value
  // never gets out.
  template <typename T> std::optional<T> ReadSwapped(u64 offset, const Partition& partition) const
  {
    T value;
    if (!Read(offset, sizeof(T), reinterpret_cast<u8*>(&value), partition))
      return std::nullopt;
    return Common::FromBigEndian(value);
  }

  // These defaults describe a volume without partitions, hashes or encryption.
  virtual bool HasWiiHashes() const { return false; }
  virtual bool HasWiiEncryption() const { return false; }
  virtual std::vector<Partition> GetPartitions() const { return {}; }
  virtual Partition GetGamePartition() const { return PARTITION_NONE; }
  virtual std::optional<u32> GetPartitionType(const Partition&) const { return std::nullopt; }
  virtual std::optional<u64> GetTitleID(const Partition&) const { return std::nullopt; }
  // Returns a reference, so the default needs an object that outlives the call, hence the shared
  // static. Callers tell "no ticket" by the reader's validity, not by a null.
  virtual const IOS::ES::TicketReader& GetTicket(const Partition&) const { return INVALID_TICKET; }
  virtual const IOS::ES::TMDReader& GetTMD(const Partition&) const { return INVALID_TMD; }
  virtual const std::vector<u8>& GetCertificateChain(const Partition&) const
  {
    return INVALID_CERT_CHAIN;
  }
  virtual std::vector<u8> GetContent(u16) const { return {}; }
  virtual std::vector<u64> GetContentOffsets() const { return {}; }
  // False here means that nothing was verified; callers cannot tell it from a check that failed.
  virtual bool CheckContentIntegrity(const IOS::ES::Content&, const std::vector<u8>&,
                                     const IOS::ES::TicketReader&) const
  {
    return false;
  }
  virtual std::vector<u8> GetTicketWithFixedCommonKey() const { return {}; }
  virtual const FileSystem* GetFileSystem(const Partition& partition) const = 0;
  // With no partition layout to translate, an offset already is its raw offset.
  virtual u64 PartitionOffsetToRawOffset(u64 offset, const Partition&) const { return offset; }
  virtual std::string GetGameID(const Partition& partition = PARTITION_NONE) const = 0;
  virtual std::string GetTitleDatabaseID(const Partition& partition = PARTITION_NONE) const = 0;
  virtual std::string GetMakerID(const Partition& partition = PARTITION_NONE) const = 0;
  virtual std::optional<u16> GetRevision(const Partition& partition = PARTITION_NONE) const = 0;
  virtual std::string GetInternalName(const Partition& partition = PARTITION_NONE) const = 0;
  virtual std::map<Language, std::string> GetShortNames() const { return {}; }
  virtual std::map<Language, std::string> GetLongNames() const { return {}; }
  virtual std::map<Language, std::string> GetShortMakers() const { return {}; }
  virtual std::map<Language, std::string> GetLongMakers() const { return {}; }
  virtual std::map<Language, std::string> GetDescriptions() const { return {}; }
  virtual std::vector<u32> GetBanner(u32* width, u32* height) const = 0;
  virtual std::string GetApploaderDate(const Partition& partition) const = 0;
  // The default is disc 0, not nullopt; the disc volumes override it with a header byte, and there
  // nullopt means the read failed.
  virtual std::optional<u8> GetDiscNumber(const Partition& = PARTITION_NONE) const { return 0; }
  virtual Platform GetVolumeType() const = 0;
  virtual bool IsUnofficialDisc() const = 0;
  virtual bool IsNKitImage() const = 0;
  virtual bool CheckH3TableIntegrity(const Partition&) const { return false; }
  virtual bool CheckBlockIntegrity(u64, const Partition&) const { return false; }
  virtual bool CheckBlockIntegrity(u64, const u8*, const Partition&) const { return false; }
  virtual Region GetRegion() const = 0;
  virtual Country GetCountry(const Partition& partition = PARTITION_NONE) const = 0;
  virtual BlobType GetBlobType() const = 0;
  virtual u64 GetDataSize() const = 0;
  virtual DataSizeType GetDataSizeType() const = 0;
  virtual u64 GetRawSize() const = 0;
  virtual const BlobReader& GetBlobReader() const = 0;
  virtual Common::SHA1::Digest GetSyncHash() const = 0;
  virtual u32 GetOffsetShift() const { return 0; }

protected:
  // A fixed-size text field up to its first zero byte, in Shift-JIS on NTSC-J discs.
  template <u32 N> std::string DecodeString(const char (&data)[N]) const
  {
    // The explicit length matters: building the view from the bare pointer would search for a
    // terminator and run past a field that has none.
    return DecodeString(std::string_view(data, N));
  }
  std::string DecodeString(std::string_view data) const;

  // Adds the whole range or nothing. An empty, oversized or unreadable range is skipped without
  // any report, so the digest is then the same as if the call had not been made.
  void ReadAndAddToSyncHash(Common::SHA1::Context* context, u64 offset, u64 length,
                            const Partition& partition) const;

  void AddTMDToSyncHash(Common::SHA1::Context* context, const Partition& partition) const;

  // Expects ten consecutive slots of 42 UTF-16 big-endian units. The slot's index becomes the
  // Language value, so the enum's numbering must match the slot order.
  static std::map<Language, std::string> ReadWiiNames(const std::vector<char16_t>& data);

  // What the reference getters return when there is nothing; never modified.
  static const IOS::ES::TicketReader INVALID_TICKET;
  static const IOS::ES::TMDReader INVALID_TMD;
  static const std::vector<u8> INVALID_CERT_CHAIN;
};

// Replaces every character other than an ASCII letter or digit with '-', so "AB/1" becomes "AB-1".
std::string SanitizeID(std::string_view id);

// A forward declaration is enough to declare the factories, but code that destroys or uses the
// returned pointer needs VolumeDisc.h.
class VolumeDisc;

using BlobWrapper = std::function<std::unique_ptr<BlobReader>(std::unique_ptr<BlobReader>)>;

// Takes the reader by value, so it is gone after the call even when null is returned. Use
// CreateDiscFromReader to keep it for another attempt.
std::unique_ptr<VolumeDisc> CreateDisc(std::unique_ptr<BlobReader> reader);
std::unique_ptr<VolumeDisc> CreateDisc(const std::string& path);
std::unique_ptr<Volume> CreateVolume(std::unique_ptr<BlobReader> reader);
std::unique_ptr<Volume> CreateVolume(const std::string& path);
std::unique_ptr<Volume> CreateWAD(const std::string& path);

// Each takes the reader only when it builds a volume, so the caller can try another kind.
std::unique_ptr<VolumeDisc> CreateDiscFromReader(std::unique_ptr<BlobReader>& reader);
// An empty wrap is allowed and leaves the reader as it is.
std::unique_ptr<VolumeDisc> CreateDiscFromReaderWrapped(std::unique_ptr<BlobReader>& reader,
                                                        const BlobWrapper& wrap);
std::unique_ptr<Volume> CreateWADFromReader(std::unique_ptr<BlobReader>& reader);
} // namespace DiscIO
