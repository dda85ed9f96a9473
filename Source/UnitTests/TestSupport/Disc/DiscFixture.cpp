/*
 * Generates a small GameCube game and packs it for tests. MakeGameFolder lays out generated system
 * files and the given game files as an extracted folder, and GameDisc opens that folder's main.dol
 * through DiscIO and writes all the reader returns to an image file. Filler bytes come from
 * Pattern with fixed seeds, so repeated runs build the same data.
 */
#include "TestSupport/Disc/DiscFixture.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/CommonTypes.h"
#include "DiscIO/Blob/Blob.h"
#include "TestSupport/PeerProcess.h"

namespace DiscTest
{

void WriteFile(const std::filesystem::path& path, const std::vector<u8>& bytes)
{
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<u8> ReadFile(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A linear congruential generator, so equal seeds give equal bytes and a shorter pattern is a
// prefix of a longer one. The bytes are taken from bit 16 up, since the lowest bits of such a
// generator repeat quickly.
std::vector<u8> Pattern(size_t size, u32 seed)
{
  std::vector<u8> bytes(size);
  u32 state = seed * 2654435761u + 1;
  for (u8& byte : bytes)
  {
    state = state * 1103515245u + 12345u;
    byte = static_cast<u8>(state >> 16);
  }
  return bytes;
}

std::vector<u8> MakeBootBin()
{
  std::vector<u8> boot(0x440, 0);
  std::memcpy(boot.data(), "DKVN35", 6);
  PutBE32(boot, 0x1C, 0xC2339F3D);
  // The terminator is left out of the copy; the zeroed buffer already supplies it.
  std::memcpy(boot.data() + 0x20, kGameName, sizeof(kGameName) - 1);
  return boot;
}

std::vector<u8> MakeApploader()
{
  std::vector<u8> apploader = Pattern(0x20 + kApploaderCodeSize + kApploaderTrailerSize, 7);
  // Clears the header area of the pattern before its fields are set. The two sizes stored below
  // must match those that made up the buffer's length.
  std::memset(apploader.data(), 0, 0x20);
  std::memcpy(apploader.data(), "2026/12/21", 10);
  PutBE32(apploader, 0x10, 0x81200000);
  PutBE32(apploader, 0x14, kApploaderCodeSize);
  PutBE32(apploader, 0x18, kApploaderTrailerSize);
  return apploader;
}

// One text segment takes file bytes 0x100 to 0x2FF and loads at 0x80003100, which is also the
// entry point; one data segment takes 0x300 to 0x37F and loads at 0x80004000.
std::vector<u8> MakeDol()
{
  std::vector<u8> dol = Pattern(kDolSize, 11);
  std::memset(dol.data(), 0, 0x100);
  PutBE32(dol, 0x00, 0x100);
  PutBE32(dol, 0x1C, 0x300);
  PutBE32(dol, 0x48, 0x80003100);
  PutBE32(dol, 0x64, 0x80004000);
  PutBE32(dol, 0x90, 0x200);
  PutBE32(dol, 0xAC, 0x80);
  PutBE32(dol, 0xE0, 0x80003100);
  return dol;
}

std::vector<u8> MakeBanner()
{
  std::vector<u8> banner(0x1960, 0);
  std::memcpy(banner.data(), "BNR1", 4);
  // The 96 by 32 pixels take two bytes each, 0x1800 in all, and so end at 0x1820, where the texts
  // begin.
  for (size_t i = 0; i < 96 * 32; ++i)
  {
    banner[0x20 + 2 * i] = 0xFC; // opaque red
    banner[0x20 + 2 * i + 1] = 0x00;
  }
  std::memcpy(banner.data() + 0x1820, "Velmora", 7);
  std::memcpy(banner.data() + 0x1820 + 0x20, "Tidecoat Works", 14);
  std::memcpy(banner.data() + 0x1820 + 0x40, kGameName, sizeof(kGameName) - 1);
  std::memcpy(banner.data() + 0x1820 + 0xC0, "A voyage.", 9);
  return banner;
}

std::vector<GameFile> GameFiles()
{
  // A.bin and a.bin differ only in case, so the folder needs a case-sensitive file system to hold
  // both.
  return {
      {"opening.bnr", MakeBanner()},
      {"b.bin", Pattern(40000, 1)},
      {"A.bin", Pattern(3, 2)},
      {"a.bin", Pattern(1, 3)},
      {"_x", Pattern(0x8000, 4)},
      {"empty.bin", {}},
      {"dir1/sub/deep.txt", Pattern(100, 5)},
      {"dir1/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.bin",
       Pattern(5000, 6)},
      {"zeta/last.dat", Pattern(70000, 8)},
  };
}

std::filesystem::path MakeGameFolder(const std::filesystem::path& root,
                                     const std::vector<GameFile>& files)
{
  std::vector<u8> bi2(0x2000, 0);
  PutBE32(bi2, 0x18, 1); // NTSC-U
  WriteFile(root / "sys/boot.bin", MakeBootBin());
  WriteFile(root / "sys/bi2.bin", bi2);
  WriteFile(root / "sys/apploader.img", MakeApploader());
  WriteFile(root / "sys/main.dol", MakeDol());
  // Made explicitly so that the folder exists even with no files.
  std::filesystem::create_directories(root / "files");
  for (const GameFile& file : files)
    WriteFile(root / "files" / file.path, file.bytes);
  return root / "sys/main.dol";
}

std::vector<u8> ReadAll(DiscIO::BlobReader& reader)
{
  std::vector<u8> bytes(reader.GetDataSize());
  EXPECT_TRUE(reader.Read(0, bytes.size(), bytes.data()));
  return bytes;
}

std::string Shell(const std::string& command, bool* ok)
{
  return TestPeer::Run(command, ok);
}

std::string Quote(const std::string& text)
{
  return TestPeer::ShellQuote(text);
}

GameDisc::GameDisc(const std::vector<GameFile>& files)
{
  dol = MakeGameFolder(temp.Path() / "game", files);
  iso = temp / "game.iso";
  std::unique_ptr<DiscIO::BlobReader> reader = DiscIO::CreateBlobReader(dol.string());
  // The expectation only records the failure, and a constructor cannot use the fatal form, so the
  // null check below is still needed.
  EXPECT_TRUE(reader);
  if (reader)
    WriteFile(iso, ReadAll(*reader));
}

std::string GameDisc::Wit(const std::string& arguments) const
{
  bool ok = false;
  std::string out = Shell("wit " + arguments + " 2>&1", &ok);
  EXPECT_TRUE(ok) << arguments << "\n" << out;
  return out;
}
} // namespace DiscTest
