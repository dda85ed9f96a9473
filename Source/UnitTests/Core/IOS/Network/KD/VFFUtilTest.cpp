// Files inside VFF images made from real FAT volumes (mkfs.fat and mtools, through
// vff_images.py), read and written by the code, then checked by fsck.fat and mtools.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FatFsUtil.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/IOS/Network/KD/VFF/VFFUtil.h"
#include "Core/IOS/Network/KD/WC24File.h"
#include "Core/IOS/Network/KD/WC24Fixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "VFFImages.h"

namespace NWC24 = IOS::HLE::NWC24;
using Common::FatType;

namespace
{
constexpr const char* kVFF = "/shared2/wc24/mbox/wc24send.mbx";

std::vector<u8> RandomBytes(size_t size, u32 seed)
{
  std::mt19937 random(seed);
  std::vector<u8> bytes(size);
  std::generate(bytes.begin(), bytes.end(), [&] { return u8(random()); });
  return bytes;
}

using VFFImages::HostFile;
using VFFImages::PutHostFile;

std::vector<u8> Header(u8 order_high, u8 order_low, u32 volume_size, u16 cluster_field)
{
  std::vector<u8> header(NWC24::kVFFHeaderSize, 0);
  header[4] = order_high;
  header[5] = order_low;
  for (int i = 0; i < 4; ++i)
    header[8 + i] = u8(volume_size >> (24 - 8 * i));
  header[12] = u8(cluster_field >> 8);
  header[13] = u8(cluster_field);
  return header;
}

class VFFUtilTest : public WC24Fixture
{
protected:
  static void Shell(const std::string& command) { VFFImages::Shell(command); }

  // A host file of these bytes, for mcopy.
  std::string Source(const std::string& name, const std::vector<u8>& bytes)
  {
    const std::string path = m_folder / ("src-" + name);
    PutHostFile(path, bytes);
    return path;
  }

  // Formats a volume of that kind, applies the script's operations and puts it at the NAND path
  // as a VFF; the formatted image stays as `Image()` for the way back.
  void MakeVFF(const std::string& kind, const std::vector<std::string>& ops,
               const std::string& nand_path = kVFF)
  {
    VFFImages::Make(kind, Image(), Host(nand_path), ops);
  }

  std::string Image() const { return m_folder / "volume.img"; }

  // The VFF turned back into a FAT image, checked clean by fsck.fat.
  std::string CheckedImage(const std::string& nand_path = kVFF)
  {
    const std::string out = m_folder / "back.img";
    VFFImages::Back(Host(nand_path), Image(), out);
    bool clean = false;
    const std::string report = TestPeer::Run("fsck.fat -n " + TestPeer::ShellQuote(out), &clean);
    EXPECT_TRUE(clean) << report;
    EXPECT_EQ(report.find("differ"), std::string::npos) << report;
    EXPECT_EQ(report.find("Free cluster summary"), std::string::npos) << report;
    EXPECT_EQ(report.find("Reclaimed"), std::string::npos) << report;
    return out;
  }

  static std::vector<std::string> Names(const std::string& image, const std::string& folder = "")
  {
    return VFFImages::Names(image, folder);
  }

  std::vector<u8> MtoolsBytes(const std::string& image, const std::string& name)
  {
    return VFFImages::MtoolsBytes(image, name, m_folder / "mcopy-out");
  }

  NWC24::ErrorCode Read(const std::string& name, std::vector<u8>* bytes,
                        const std::string& nand_path = kVFF)
  {
    return NWC24::ReadFromVFF(nand_path, name, *m_fs, *bytes);
  }

  // The whole file as ReadFromVFF gives it, the size known beforehand.
  std::vector<u8> ReadWhole(const std::string& name, size_t size)
  {
    std::vector<u8> bytes(size);
    EXPECT_EQ(Read(name, &bytes), NWC24::Success) << name;
    return bytes;
  }

  NWC24::ErrorCode Write(const std::string& name, const std::vector<u8>& bytes)
  {
    return NWC24::WriteToVFF(kVFF, name, *m_fs, bytes);
  }
};
} // namespace

// The header's geometry, and the headers that have none.
TEST_F(VFFUtilTest, HeaderGeometry)
{
  struct Case
  {
    const char* name;
    std::vector<u8> header;
    std::optional<FatType> type; // nothing: refused
    u32 fat_sectors = 0;
    u32 root_sector = 0;
    u32 data_start = 0;
    u32 fat_entries = 0;
  };
  const Case cases[] = {
      {"1 MiB", Header(0xFE, 0xFF, 0x100000, 32), FatType::Fat12, 6, 13, 21, 2029},
      {"16 MiB", Header(0xFE, 0xFF, 0x1000000, 32), FatType::Fat16, 128, 257, 265, 32505},
      {"order FF FE", Header(0xFF, 0xFE, 0x100000, 32), std::nullopt},
      {"order neither", Header(0x12, 0x34, 0x100000, 32), std::nullopt},
      {"cluster field 0", Header(0xFE, 0xFF, 0x100000, 0), std::nullopt},
      {"cluster size wraps to 0", Header(0xFE, 0xFF, 0x100000, 0x1000), std::nullopt},
      {"65525 clusters", Header(0xFE, 0xFF, 65525 * 512, 32), std::nullopt},
      {"65536 clusters (0 in 16 bits)", Header(0xFE, 0xFF, 65536 * 512, 32), std::nullopt},
      {"largest volume", Header(0xFE, 0xFF, 0xFFFFFFFF, 32), std::nullopt},
      {"smaller than a cluster", Header(0xFE, 0xFF, 100, 32), std::nullopt},
      {"no room past the FAT", Header(0xFE, 0xFF, 11 * 512, 32), std::nullopt},
      {"one cluster past the FAT", Header(0xFE, 0xFF, 12 * 512, 32), FatType::Fat12, 1, 3, 11, 3},
      {"short header", std::vector<u8>(16, 0), std::nullopt},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    const std::optional<Common::FatGeometry> geometry = NWC24::VFFGeometry(test.header);
    ASSERT_EQ(geometry.has_value(), test.type.has_value());
    if (!geometry)
      continue;
    EXPECT_EQ(geometry->type, *test.type);
    EXPECT_EQ(geometry->fat_count, 2u);
    EXPECT_EQ(geometry->fat_start, 1u);
    EXPECT_EQ(geometry->fat_sectors, test.fat_sectors);
    EXPECT_EQ(geometry->root_sector, test.root_sector);
    EXPECT_EQ(geometry->root_entries, 128u);
    EXPECT_EQ(geometry->data_start, test.data_start);
    EXPECT_EQ(geometry->fat_entries, test.fat_entries);
  }
}

// Volume sector s is read from file offset s × 512 − 480; sector 0 is not in the file.
TEST_F(VFFUtilTest, SectorsMapOntoTheFile)
{
  File::CreateFullPath(Host(kVFF));
  std::vector<u8> file(32 + 3 * 512);
  for (size_t i = 0; i < file.size(); ++i)
    file[i] = u8(i * 7 + i / 256);
  PutHostFile(Host(kVFF), file);
  auto handle =
      m_fs->OpenFile(NWC24::kWC24Uid, NWC24::kWC24Gid, kVFF, IOS::HLE::FS::Mode::ReadWrite);
  ASSERT_TRUE(handle);
  NWC24::VFFCallbacks disk(*m_fs);
  disk.SetHandle(&*handle);
  std::vector<u8> sector(1024);
  ASSERT_EQ(disk.DiskRead(0, sector.data(), 1, 2), 0);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), file.begin() + 32));

  LogCapture log({"IOS_WC24"});
  EXPECT_EQ(disk.DiskRead(0, sector.data(), 0, 1), 1);
  EXPECT_EQ(disk.DiskRead(0, sector.data(), 3, 2), 1);
  EXPECT_EQ(disk.DiskRead(0, sector.data(), 0x800000, 1), 1);
  u32 sectors = 0;
  EXPECT_EQ(disk.DiskIOCtl(0, Common::FatFsCallbacks::kGetSectorCount, &sectors), 0);
  EXPECT_EQ(sectors, 3u);
  const std::string text = log.Take();
  EXPECT_NE(text.find("Attempted to read the 0th sector in the VFF: Invalid VFF?"),
            std::string::npos);
  EXPECT_NE(text.find("VFF read failed (offset=1056, size=1024)"), std::string::npos);
  EXPECT_NE(text.find("VFF seek failed (offset=4294966816)"), std::string::npos);
}

// Files that mcopy put into volumes of both geometries read back byte for byte: a file in a
// folder, a long name, a FAT12 chain across a FAT-sector edge at an odd entry (clusters 341 and
// 342 share bytes 511 and 512), and a file fragmented around a deleted one.
TEST_F(VFFUtilTest, ReadsFilesOfRealVolumes)
{
  const std::vector<u8> small = RandomBytes(100, 1);
  const std::vector<u8> across = RandomBytes(250 * 1024, 2);
  const std::vector<u8> gap = RandomBytes(3000, 3);
  const std::vector<u8> fragmented = RandomBytes(9000, 4);
  for (const char* kind : {"fat12", "fat16"})
  {
    SCOPED_TRACE(kind);
    MakeVFF(kind, {"mkdir:mb", "put:mb/s0000001.msg:" + Source("small", small),
                   "put:A long file name.bin:" + Source("small", small),
                   "put:across.bin:" + Source("across", across),
                   "put:gap.bin:" + Source("gap", gap), "put:after.bin:" + Source("small", small),
                   "del:gap.bin", "put:frag.bin:" + Source("frag", fragmented)});
    EXPECT_EQ(ReadWhole("mb/s0000001.msg", small.size()), small);
    EXPECT_EQ(ReadWhole("A long file name.bin", small.size()), small);
    EXPECT_EQ(ReadWhole("across.bin", across.size()), across);
    EXPECT_EQ(ReadWhole("frag.bin", fragmented.size()), fragmented);
    // Fewer bytes than the file has are its first bytes.
    EXPECT_EQ(ReadWhole("across.bin", 700), std::vector<u8>(across.begin(), across.begin() + 700));
  }
}

// The read failures: a short file, a missing one, an image that is not there or is refused.
TEST_F(VFFUtilTest, ReadFailures)
{
  MakeVFF("fat12", {"put:short.bin:" + Source("short", RandomBytes(100, 5))});
  {
    LogCapture log({"IOS_WC24"});
    std::vector<u8> bytes(120);
    EXPECT_EQ(Read("short.bin", &bytes), NWC24::FileRead);
    EXPECT_TRUE(log.Contains("Failed to read bytes of file short.bin to VFF (100 != 120)"));
  }
  {
    LogCapture log({"IOS_WC24"});
    std::vector<u8> bytes(1);
    EXPECT_EQ(Read("none.bin", &bytes), NWC24::FileOpen);
    EXPECT_TRUE(log.Contains("Failed to open file none.bin in VFF"));
  }
  {
    LogCapture log({"IOS_WC24"});
    std::vector<u8> bytes(1);
    EXPECT_EQ(Read("short.bin", &bytes, "/shared2/wc24/none.vff"), NWC24::NotFound);
    EXPECT_EQ(NWC24::DeleteFileFromVFF("/shared2/wc24/none.vff", "short.bin", *m_fs),
              NWC24::NotFound);
    EXPECT_EQ(log.Count("Failed to open VFF at: /shared2/wc24/none.vff"), 2u);
  }
  std::vector<u8> file = HostFile(Host(kVFF));
  file[4] = 0xFF;
  file[5] = 0xFE;
  PutHostFile(Host(kVFF), file);
  LogCapture log({"IOS_WC24"});
  std::vector<u8> bytes(1);
  EXPECT_EQ(Read("short.bin", &bytes), NWC24::Broken);
  EXPECT_TRUE(log.Contains("Failed to mount VFF at: " + std::string(kVFF)));
  EXPECT_EQ(HostFile(Host(kVFF)), file);
}

// Writes of every size class, an overwrite with a shorter file and a deletion leave a volume
// that fsck.fat finds clean and mtools reads as written, in both geometries. The FAT12 volume
// is fragmented first, so the new chains run around used clusters and across FAT sectors.
TEST_F(VFFUtilTest, WritesLeaveACleanVolume)
{
  const std::vector<u8> kept = RandomBytes(2000, 6);
  for (const char* kind : {"fat12", "fat16"})
  {
    SCOPED_TRACE(kind);
    MakeVFF(kind, {"mkdir:mb", "put:a.bin:" + Source("a", RandomBytes(5000, 7)),
                   "put:kept.bin:" + Source("kept", kept),
                   "put:b.bin:" + Source("b", RandomBytes(7000, 8)), "del:a.bin", "del:b.bin"});
    const std::vector<std::pair<std::string, std::vector<u8>>> files = {
        {"empty.bin", {}},
        {"one.bin", RandomBytes(1, 9)},
        {"sector.bin", RandomBytes(512, 10)},
        {"pieces.bin", RandomBytes(70000, 11)},
        {"mb/s0000002.msg", RandomBytes(300 * 1024, 12)},
        {"A long written name.txt", RandomBytes(33, 13)},
    };
    for (const auto& [name, bytes] : files)
      ASSERT_EQ(Write(name, bytes), NWC24::Success) << name;
    const std::vector<u8> shorter = RandomBytes(1000, 14);
    ASSERT_EQ(Write("pieces.bin", shorter), NWC24::Success);
    ASSERT_EQ(NWC24::DeleteFileFromVFF(kVFF, "sector.bin", *m_fs), NWC24::Success);
    {
      LogCapture log({"IOS_WC24"});
      EXPECT_EQ(NWC24::DeleteFileFromVFF(kVFF, "sector.bin", *m_fs), NWC24::Broken);
      EXPECT_TRUE(log.Contains("Failed to delete file sector.bin in VFF at: " + std::string(kVFF) +
                               " Code: 4"));
    }

    EXPECT_EQ(ReadWhole("pieces.bin", shorter.size()), shorter);
    EXPECT_EQ(ReadWhole("mb/s0000002.msg", 300 * 1024), files[4].second);
    const std::string image = CheckedImage();
    EXPECT_EQ(Names(image), (std::vector<std::string>{"A long written name.txt", "empty.bin",
                                                      "kept.bin", "mb", "one.bin", "pieces.bin"}));
    EXPECT_EQ(Names(image, "mb"), (std::vector<std::string>{"s0000002.msg"}));
    EXPECT_EQ(MtoolsBytes(image, "kept.bin"), kept);
    EXPECT_EQ(MtoolsBytes(image, "pieces.bin"), shorter);
    for (const auto& [name, bytes] : files)
    {
      if (name != "pieces.bin" && name != "sector.bin")
      {
        EXPECT_EQ(MtoolsBytes(image, name), bytes) << name;
      }
    }
  }
}

// A write that fails half-way (the volume is full) leaves the old file whole, or no file when
// there was none, and a table that points into no unwritten cluster.
TEST_F(VFFUtilTest, FailedWriteLeavesTheOldFile)
{
  const std::vector<u8> old = RandomBytes(600 * 1024, 15);
  MakeVFF("fat12", {"put:old.bin:" + Source("old", old)});
  LogCapture log({"IOS_WC24"});
  EXPECT_EQ(Write("old.bin", RandomBytes(700 * 1024, 16)), NWC24::FileWrite);
  EXPECT_EQ(Write("new.bin", RandomBytes(700 * 1024, 17)), NWC24::FileWrite);
  EXPECT_TRUE(log.Contains("Failed to write file old.bin to VFF: 7"));
  EXPECT_TRUE(HostExists(kVFF));
  EXPECT_EQ(ReadWhole("old.bin", old.size()), old);
  const std::string image = CheckedImage();
  EXPECT_EQ(Names(image), std::vector<std::string>{"old.bin"});
  EXPECT_EQ(MtoolsBytes(image, "old.bin"), old);
  // The room is still there for a file that fits.
  EXPECT_EQ(Write("new.bin", RandomBytes(300 * 1024, 18)), NWC24::Success);
  CheckedImage();
}

// An image that cannot be mounted is moved aside for a write, never deleted; an older copy
// aside is replaced.
TEST_F(VFFUtilTest, UnmountableImageIsSetAsideOnWrite)
{
  const std::string bad = std::string(kVFF) + ".bad";
  for (const char* generation : {"first", "second"})
  {
    SCOPED_TRACE(generation);
    MakeVFF("fat12", {"put:mail.bin:" + Source("mail", RandomBytes(100, 19))});
    std::vector<u8> file = HostFile(Host(kVFF));
    file[12] = file[13] = 0;
    file.push_back(u8(generation[0]));
    PutHostFile(Host(kVFF), file);
    LogCapture log({"IOS_WC24"});
    EXPECT_EQ(Write("mail.bin", RandomBytes(10, 20)), NWC24::FileRead);
    EXPECT_TRUE(log.Contains("Failed to mount VFF at: " + std::string(kVFF)));
    EXPECT_FALSE(HostExists(kVFF));
    EXPECT_EQ(HostFile(Host(bad)), file);
  }
  LogCapture log({"IOS_WC24"});
  EXPECT_EQ(Write("mail.bin", RandomBytes(10, 21)), NWC24::FileOpen);
  EXPECT_TRUE(log.Contains("Failed to open VFF at: " + std::string(kVFF)));
}

// Damaged volumes fail cleanly: no read leaves the file, no chain is followed for ever.
TEST_F(VFFUtilTest, DamagedVolumesFailCleanly)
{
  // The files' clusters: a.bin 2-7, b.bin 8.
  const std::vector<std::string> fill = {"put:a.bin:" + Source("a", RandomBytes(3000, 22)),
                                         "put:b.bin:" + Source("b", RandomBytes(300, 23))};
  struct Case
  {
    const char* name;
    std::vector<std::string> damage;
    size_t truncate_to = 0; // 0: whole
    NWC24::ErrorCode read;
  };
  const Case cases[] = {
      {"chain loops", {"fat:3:2"}, 0, NWC24::FileRead},
      {"chain points past the volume", {"fat:3:0xF00"}, 0, NWC24::FileRead},
      {"chain ends early", {"fat:2:0xFFF"}, 0, NWC24::FileRead},
      {"entry cluster past the end", {"entry:A       BIN:0xFF0"}, 0, NWC24::FileRead},
      {"entry cluster 1", {"entry:A       BIN:1"}, 0, NWC24::FileRead},
      {"truncated in the root directory", {}, 6500, NWC24::FileOpen},
      {"truncated in the data", {}, 21 * 512 - 480 + 1000, NWC24::FileRead},
      {"truncated in the FAT", {}, 2000, NWC24::Broken},
      {"header only", {}, 32, NWC24::Broken},
      {"shorter than the header", {}, 20, NWC24::Broken},
  };
  for (const Case& test : cases)
  {
    SCOPED_TRACE(test.name);
    std::vector<std::string> ops = fill;
    ops.insert(ops.end(), test.damage.begin(), test.damage.end());
    MakeVFF("fat12", ops);
    if (test.truncate_to)
      std::filesystem::resize_file(Host(kVFF), test.truncate_to);
    std::vector<u8> bytes(3000);
    EXPECT_EQ(Read("a.bin", &bytes), test.read);
    // Writes on the damaged volume fail or succeed, but never crash or loop.
    Write("c.bin", RandomBytes(2000, 24));
    Write("a.bin", RandomBytes(2000, 25));
    NWC24::DeleteFileFromVFF(kVFF, "b.bin", *m_fs);
  }
}

// VFF writes and an SD card image pack share the one FAT lock: run together, both work.
TEST_F(VFFUtilTest, SharesTheFatLockWithSDImages)
{
  MakeVFF("fat16", {});
  const std::string old_folder = File::GetUserPath(File::D_WIISDCARDSYNCFOLDER_IDX);
  const std::string old_image = File::GetUserPath(File::F_WIISDCARDIMAGE_IDX);
  const std::string sd_folder = m_folder / "WiiSDSync";
  File::SetUserPath(File::D_WIISDCARDSYNCFOLDER_IDX, sd_folder);
  File::SetUserPath(File::F_WIISDCARDIMAGE_IDX, m_folder / "WiiSD.raw");
  std::filesystem::create_directories(sd_folder);
  PutHostFile(sd_folder + "/file.bin", RandomBytes(100000, 26));

  bool packed = false;
  std::thread sd(
      [&]
      { packed = Common::PackSDFolderToImage([] { return false; }, true, 64ull * 1024 * 1024); });
  std::vector<std::vector<u8>> written;
  for (u32 i = 0; i < 8; ++i)
  {
    written.push_back(RandomBytes(40000 + i, 27 + i));
    EXPECT_EQ(Write("f" + std::to_string(i), written.back()), NWC24::Success);
  }
  sd.join();
  EXPECT_TRUE(packed);
  for (u32 i = 0; i < written.size(); ++i)
    EXPECT_EQ(ReadWhole("f" + std::to_string(i), written[i].size()), written[i]);
  CheckedImage();
  File::SetUserPath(File::D_WIISDCARDSYNCFOLDER_IDX, old_folder);
  File::SetUserPath(File::F_WIISDCARDIMAGE_IDX, old_image);
}
