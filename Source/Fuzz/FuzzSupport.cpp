/*
 * Supplies the fuzz targets with scratch files, byte writers, built disc images and a way to
 * report a broken property. Before the first input, the start-up hook looks for
 * VELMORA_FUZZ_SEED_DIR; if it is set, the target's MakeSeeds runs, its results are written there
 * and the process exits. Seeds and inputs share one scratch folder per process, emptied at each
 * request, so ConvertDisc reads its result into memory before it returns.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include <unistd.h>
#include <zlib.h>

#include "Common/BigEndian.h"
#include "Common/Math/Hash.h"

namespace Fuzz
{
namespace
{
// Removes the scratch folder when the process ends.
struct ScratchFolder
{
  std::filesystem::path path;
  ~ScratchFolder()
  {
    // The error code keeps remove_all from throwing out of a destructor.
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
};

void WriteSeeds(const char* folder)
{
  std::filesystem::create_directories(folder);
  size_t index = 0;
  for (const Bytes& seed : MakeSeeds())
    WriteFile(std::filesystem::path(folder) / ("seed-" + std::to_string(index++)), seed);
  std::printf("wrote %zu seeds to %s\n", index, folder);
}
} // namespace

// Returns the same path each time but with its contents gone, so files from an earlier call must
// no longer be needed. The process ID in the name keeps parallel fuzzing processes apart.
std::filesystem::path FreshScratchFolder()
{
  // In memory where possible: the targets write and sync files for every input.
  static const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                                ? std::filesystem::path("/dev/shm")
                                                : std::filesystem::temp_directory_path();
  static const ScratchFolder scratch{base / ("velmora-fuzz-" + std::to_string(getpid()))};
  std::error_code error;
  std::filesystem::remove_all(scratch.path, error);
  std::filesystem::create_directories(scratch.path);
  return scratch.path;
}

void WriteFile(const std::filesystem::path& path, std::span<const u8> bytes)
{
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary that closes at the end of the statement, so the bytes can be read
  // back by path as soon as this returns.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Grows the buffer with zeros when the value would not fit, so an offset equal to the current size
// appends. 0xB10BC001 is laid down as 01 C0 0B B1.
void PutLE32(Bytes& bytes, size_t offset, u32 value)
{
  if (bytes.size() < offset + 4)
    bytes.resize(offset + 4);
  for (size_t i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<u8>(value >> (8 * i));
}

void PutLE64(Bytes& bytes, size_t offset, u64 value)
{
  PutLE32(bytes, offset, static_cast<u32>(value));
  PutLE32(bytes, offset + 4, static_cast<u32>(value >> 32));
}

void PutBE32Words(Bytes& bytes, size_t offset, std::initializer_list<u32> words)
{
  // All the room is made before the loop, so no write reaches past the end.
  if (bytes.size() < offset + 4 * words.size())
    bytes.resize(offset + 4 * words.size());
  for (const u32 word : words)
  {
    Common::PutBE32(&bytes[offset], word);
    offset += 4;
  }
}

// Aborting is what makes libFuzzer count the input as a crash and keep it.
void Fail(const std::string& what)
{
  std::fprintf(stderr, "fuzz property failed: %s\n", what.c_str());
  std::abort();
}

Bytes MakeGameDisc()
{
  constexpr u32 kDolOffset = 0x2480;
  // The file-system table target cuts its seed out of the disc at this same offset and takes the
  // length from 0x428, so the two must change together.
  constexpr u32 kFstOffset = 0x2900;
  Bytes disc(0x10000, 0);
  std::memcpy(disc.data(), "DKVN35", 6);
  Common::PutBE32(disc, 0x1C, 0xC2339F3D);
  std::memcpy(disc.data() + 0x20, "Velmora Tidecoat", 16);
  Common::PutBE32(disc, 0x420, kDolOffset);
  Common::PutBE32(disc, 0x424, kFstOffset);
  disc[0x440 + 0x1B] = 0x01;

  // Apploader: date, entry, code and trailer sizes, then its bytes.
  std::memcpy(disc.data() + 0x2440, "2026/12/21", 10);
  Common::PutBE32(disc, 0x2450, 0x81200000);
  Common::PutBE32(disc, 0x2454, 0x10);
  Common::PutBE32(disc, 0x2458, 0x10);

  // DOL: one text section of 0x100 bytes at 0x100 in the file.
  Common::PutBE32(disc, kDolOffset + 0x00, 0x100);
  Common::PutBE32(disc, kDolOffset + 0x48, 0x80003100);
  Common::PutBE32(disc, kDolOffset + 0x90, 0x100);
  Common::PutBE32(disc, kDolOffset + 0xE0, 0x80003100);
  for (u32 i = 0; i < 0x100; i += 4)
    Common::PutBE32(disc, kDolOffset + 0x100 + i, 0x60000000);

  // FST: root, "opening.bnr", folder "dir" holding "a.txt".
  struct Entry
  {
    u8 type;
    const char* name;
    u32 offset_or_parent;
    u32 size_or_next;
  };
  // For a folder the last two numbers are its parent's index and the index just past its contents.
  // The root and "dir" both end at 4, and "a.txt" at index 3 lies in both.
  const Entry entries[] = {
      {1, "", 0, 4},
      {0, "opening.bnr", 0x8000, 0x1960},
      {1, "dir", 0, 4},
      {0, "a.txt", 0xA000, 6},
  };
  const u32 count = 4;
  u32 name_offset = 0;
  std::string names;
  for (u32 i = 0; i < count; ++i)
  {
    const u32 at = kFstOffset + 12 * i;
    // The root stores no name, so the first file's name also starts at 0. The next ones start at
    // 12 and 16, and the names take 22 bytes; with 48 bytes of entries the table is 70 bytes long.
    const u32 name_position = i == 0 ? 0 : name_offset;
    Common::PutBE32(disc, at, (u32{entries[i].type} << 24) | name_position);
    Common::PutBE32(disc, at + 4, entries[i].offset_or_parent);
    Common::PutBE32(disc, at + 8, entries[i].size_or_next);
    if (i != 0)
    {
      names += entries[i].name;
      names += '\0';
      name_offset = static_cast<u32>(names.size());
    }
  }
  std::memcpy(disc.data() + kFstOffset + 12 * count, names.data(), names.size());
  const u32 fst_size = 12 * count + static_cast<u32>(names.size());
  Common::PutBE32(disc, 0x428, fst_size);
  Common::PutBE32(disc, 0x42C, fst_size);

  std::memcpy(disc.data() + 0x8000, "BNR1", 4);
  std::memcpy(disc.data() + 0x8000 + 0x1820, "Velmora", 7);
  std::memcpy(disc.data() + 0xA000, "hello\n", 6);
  return disc;
}

Bytes MakeGCZ(const Bytes& disc, u32 block_size)
{
  // Rounds up: a disc of 0x10000 bytes in blocks of 0x4000 gives 4, and one byte more gives 5. The
  // header then needs 32 bytes, plus 8 for a pointer and 4 for a checksum per block.
  const u32 blocks = static_cast<u32>((disc.size() + block_size - 1) / block_size);
  Bytes header(32 + 12 * size_t{blocks}, 0);
  Bytes data;
  PutLE32(header, 0, 0xB10BC001);
  PutLE64(header, 16, disc.size());
  PutLE32(header, 24, block_size);
  PutLE32(header, 28, blocks);
  for (u32 i = 0; i < blocks; ++i)
  {
    // Starts as zeros, so a short last block is padded to full size before it is packed.
    Bytes block(block_size, 0);
    const size_t start = size_t{i} * block_size;
    std::memcpy(block.data(), disc.data() + start,
                std::min<size_t>(block_size, disc.size() - start));
    uLongf packed_size = compressBound(block_size);
    Bytes packed(packed_size);
    compress2(packed.data(), &packed_size, block.data(), block_size, 9);
    packed.resize(packed_size);
    u64 pointer = data.size();
    const Bytes& stored = packed.size() < block.size() ? packed : block;
    // Comparing addresses tells which buffer was chosen. A block that does not shrink is stored as
    // it is, and the top bit of its pointer says so.
    if (&stored == &block)
      pointer |= u64{1} << 63;
    // Pointers count from the start of the data area, not of the file. The checksum covers the
    // bytes as stored, packed or not.
    PutLE64(header, 32 + 8 * size_t{i}, pointer);
    PutLE32(header, 32 + 8 * size_t{blocks} + 4 * size_t{i},
            Common::HashAdler32(stored.data(), stored.size()));
    data.insert(data.end(), stored.begin(), stored.end());
  }
  PutLE64(header, 8, data.size());
  header.insert(header.end(), data.begin(), data.end());
  return header;
}

Bytes ConvertDisc(const Bytes& disc, const std::string& command, const std::string& out_name)
{
  const auto folder = FreshScratchFolder();
  const auto in = folder / "seed.iso";
  const auto out = folder / out_name;
  WriteFile(in, disc);
  // The scratch folder's name is this program's own, so quoting is all the paths need.
  std::string line = command;
  for (const auto& [key, path] : {std::pair{std::string("{in}"), in}, {"{out}", out}})
  {
    // Replaces each occurrence, searching from the start again; this ends because the inserted
    // path does not contain the placeholder. "{out}.wia" becomes a quoted path followed by .wia,
    // which the shell joins into one word.
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key))
      line.replace(at, key.size(), "'" + path.string() + "'");
  }
  if (std::system((line + " >/dev/null 2>&1").c_str()) != 0)
    Fail("seed conversion failed: " + line);
  std::ifstream file(out, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty())
    Fail("seed conversion wrote nothing: " + line);
  return bytes;
}
} // namespace Fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  if (const char* folder = std::getenv("VELMORA_FUZZ_SEED_DIR"))
  {
    Fuzz::WriteSeeds(folder);
    std::exit(0);
  }
  return 0;
}
