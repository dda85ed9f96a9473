// WAD files: the header's section sizes, the ticket, TMD and certificate chain, contents and
// their integrity, the common-key repair, names, banner and sync hash.
#include <array>
#include <cstring>

#include "Common/Align.h"
#include "Common/BigEndian.h"
#include "Common/Crypto/AES.h"
#include "Common/Crypto/SHA1.h"
#include "DiscExercise.h"
#include "DiscIO/Volume/Volume.h"
#include "FuzzSupport.h"

namespace
{
// Builds a small encrypted WAD as the seed, and opens each input twice: as a WAD volume, then
// through the blob factory. The test common key is loaded before either, so the seed's title key
// can be decrypted. Most volume results are discarded, as the calls are made only to exercise the
// parsing behind them.
constexpr u64 kTitleId = 0x0001000146555A5A;
constexpr std::array<u8, 16> kCommonKey = {0x5d, 0x02, 0x9a, 0x61, 0xc8, 0x37, 0xfe, 0x10,
                                           0x4b, 0xa6, 0x23, 0x88, 0xd1, 0x7c, 0x39, 0xe4};
constexpr std::array<u8, 16> kTitleKey = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                          0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

// The static initialiser runs on the first call only, and the comma expression turns the load into
// a value for it. Both entry points call this, so neither depends on the other having run.
void LoadKeysOnce()
{
  static const bool loaded = (Fuzz::LoadCommonKey("korean", kCommonKey), true);
  (void)loaded;
}

// A channel with one content, its title key under common key 1 while the ticket names 0, so
// that the repair finds the right index.
Fuzz::Bytes MakeWadSeed()
{
  constexpr u32 kCertSize = 0x40, kTicketSize = 0x2A4, kTMDSize = 0x1E4 + 36;
  constexpr u32 kContentSize = 0x50, kBannerSize = 0x400;
  Fuzz::Bytes wad(0x40);
  // Appends a zeroed section padded to 64 bytes, so 0x50 takes 0x80. The next call may reallocate
  // the buffer, so each returned pointer must be used up before then.
  const auto section = [&wad](u32 size)
  {
    const size_t at = wad.size();
    wad.resize(at + Common::AlignUp<size_t>(size, 64));
    return wad.data() + at;
  };
  Common::PutBE32(wad.data(), 0x20);
  std::memcpy(wad.data() + 4, "Is", 2);
  Common::PutBE32(wad.data() + 0x08, kCertSize);
  Common::PutBE32(wad.data() + 0x10, kTicketSize);
  Common::PutBE32(wad.data() + 0x14, kTMDSize);
  Common::PutBE32(wad.data() + 0x18, kContentSize);
  Common::PutBE32(wad.data() + 0x1C, kBannerSize);
  section(kCertSize);

  u8* ticket = section(kTicketSize);
  Common::PutBE32(ticket, 0x10001);
  std::array<u8, 16> iv{};
  // The IV is the title ID in its first 8 bytes and zeros after. The ticket must carry the same
  // ID, or the title key decrypts wrongly.
  Common::PutBE64(iv.data(), kTitleId);
  Common::AES::CreateContextEncrypt(kCommonKey.data())
      ->Crypt(iv.data(), nullptr, kTitleKey.data(), ticket + 0x1BF, 16);
  Common::PutBE64(ticket + 0x1DC, kTitleId);

  std::array<u8, Common::AlignUp<size_t>(kContentSize, 64)> content{};
  for (size_t i = 0; i < kContentSize; ++i)
    content[i] = static_cast<u8>(i * 13);
  // The digest covers the 0x50 plain bytes, without the padding that is encrypted along with them.
  const auto digest = Common::SHA1::CalculateDigest(content.data(), kContentSize);

  u8* tmd = section(kTMDSize);
  Common::PutBE32(tmd, 0x10001);
  Common::PutBE64(tmd + 0x18C, kTitleId);
  std::memcpy(tmd + 0x198, "01", 2);
  Common::PutBE16(tmd + 0x1DE, 1);
  // The single content entry starts at 0x1E4. Its index stays zero, which agrees with the all-zero
  // IV used to encrypt the content.
  Common::PutBE64(tmd + 0x1E4 + 8, kContentSize);
  std::memcpy(tmd + 0x1E4 + 16, digest.data(), digest.size());

  u8* data = section(kContentSize);
  std::array<u8, 16> content_iv{};
  Common::AES::CreateContextEncrypt(kTitleKey.data())
      ->Crypt(content_iv.data(), nullptr, content.data(), data, content.size());

  u8* banner = section(kBannerSize);
  const char16_t name[] = u"Fuzz";
  // Stores the name as big-endian UTF-16; the zeroed section ends it.
  for (size_t i = 0; i < 4; ++i)
    Common::PutBE16(banner + 0x9C + 2 * i, static_cast<u16>(name[i]));
  return wad;
}
} // namespace

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  LoadKeysOnce();
  return {MakeWadSeed()};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  LoadKeysOnce();
  const auto path = Fuzz::FreshScratchFolder() / "title.wad";
  Fuzz::WriteFile(path, {data, size});
  if (std::unique_ptr<DiscIO::Volume> volume = DiscIO::CreateWAD(path.string()))
  {
    const IOS::ES::TMDReader& tmd = volume->GetTMD(DiscIO::PARTITION_NONE);
    const std::vector<IOS::ES::Content> contents = tmd.GetContents();
    // Capped at 8, so an input that lists many contents stays quick.
    for (size_t i = 0; i < std::min<size_t>(contents.size(), 8); ++i)
    {
      const std::vector<u8> bytes = volume->GetContent(contents[i].index);
      volume->CheckContentIntegrity(contents[i], bytes, volume->GetTicket(DiscIO::PARTITION_NONE));
    }
    volume->GetContentOffsets();
    volume->GetTicketWithFixedCommonKey();
    volume->GetCertificateChain(DiscIO::PARTITION_NONE);
    volume->GetTitleID(DiscIO::PARTITION_NONE);
    volume->GetGameID();
    volume->GetTitleDatabaseID();
    volume->GetMakerID();
    volume->GetRevision();
    volume->GetLongNames();
    volume->GetRegion();
    volume->GetCountry();
    volume->GetSyncHash();
    u32 width, height;
    volume->GetBanner(&width, &height);
  }
  // Runs even when the file was refused as a WAD; the volume above is already closed by now.
  Fuzz::ExerciseBlob(DiscIO::CreateBlobReader(path.string()));
  return 0;
}
