#pragma once

// A test game: its system files and a table of game files, as an extracted folder and as the
// disc image our folder reader presents for it, with helpers for files and shell peers.

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/CommonTypes.h"
#include "Common/Swap.h"
#include "DiscIO/Blob/Blob.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

namespace DiscIO
{
class BlobReader;
}

namespace DiscTest
{
using Common::PutBE32;
void WriteFile(const std::filesystem::path& path, const std::vector<u8>& bytes);
std::vector<u8> ReadFile(const std::filesystem::path& path);

// Bytes that differ from file to file, so that misplaced data shows.
std::vector<u8> Pattern(size_t size, u32 seed);

inline constexpr char kGameName[] = "Velmora Tidecoat: Voyage of the Hollow Lantern";
inline constexpr u32 kApploaderCodeSize = 0x100;
inline constexpr u32 kApploaderTrailerSize = 0x40;
inline constexpr u32 kDolSize = 0x380;

std::vector<u8> MakeBootBin();
std::vector<u8> MakeApploader();
// One text section at 0x100 (0x200 bytes) and one data section at 0x300 (0x80 bytes).
std::vector<u8> MakeDol();
std::vector<u8> MakeBanner();

// The game files: relative path under files/ and contents.
struct GameFile
{
  std::string path;
  std::vector<u8> bytes;
};

std::vector<GameFile> GameFiles();

// An extracted game folder with sys/ and files/; `files` may be empty to leave files/ empty.
std::filesystem::path MakeGameFolder(const std::filesystem::path& root,
                                     const std::vector<GameFile>& files);

std::vector<u8> ReadAll(DiscIO::BlobReader& reader);

// The common log capture, for the disc type.
class DiscLogCapture : public LogCapture
{
public:
  DiscLogCapture() : LogCapture({"DIO"}) {}
};

std::string Shell(const std::string& command, bool* ok = nullptr);
std::string Quote(const std::string& text);

// The game folder, and the disc image our folder reader presents for it, written whole.
struct GameDisc
{
  TempFolder temp;
  std::filesystem::path dol;
  std::string iso;

  explicit GameDisc(const std::vector<GameFile>& files = GameFiles());

  // Runs wit with the arguments; fails the test when it does not exit with 0.
  std::string Wit(const std::string& arguments) const;
};
} // namespace DiscTest
