// Sequential reads of WIA (LZMA, written by wit) and RVZ (Zstandard) images through the blob
// factory and the chunk cache, beside the raw decompressors run over the same stored chunks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <lzma.h>
#include <unistd.h>
#include <zstd.h>

#include "Common/BigEndian.h"
#include "Common/CommonTypes.h"
#include "Common/Swap.h"
#include "DiscIO/Blob/Blob.h"

namespace
{
namespace fs = std::filesystem;

constexpr size_t kDataSize = 32 << 20;
constexpr u32 kReadSize = 0x8000;

std::vector<u8> ReadFile(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::vector<u8>& bytes)
{
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Disc-like bytes: runs of text, counters and noise.
std::vector<u8> MakeData()
{
  std::vector<u8> data(kDataSize);
  u32 state = 12345;
  for (size_t i = 0; i < data.size(); ++i)
  {
    state = state * 1103515245u + 12345u;
    // Blocks of 4096 bytes take turns: bytes 0 to 4095 are text, 4096 to 8191 a counter that steps
    // every 64 bytes, 8192 to 12287 noise of four random bits per byte. The generator has a fixed
    // seed and advances on every byte, so each run builds the same data.
    const size_t phase = (i / 4096) % 3;
    data[i] = phase == 0   ? static_cast<u8>("Velmora Tidecoat "[i % 17])
              : phase == 1 ? static_cast<u8>(i >> 6)
                           : static_cast<u8>((state >> 16) & 0x0F);
  }
  return data;
}

// Where one chunk lies in the image file: offset is in bytes, and a stored_size of 0 marks a group
// without stored data, which RawDecompress skips.
struct Group
{
  u64 offset;
  u32 stored_size;
  bool compressed;
};

struct Image
{
  std::string path;
  u64 disc_size = 0;
  u32 chunk_size = 0;
  std::vector<Group> groups;
  // The whole image file in memory, so that the raw baseline does no file access while timed.
  std::vector<u8> file;
};

struct Images
{
  fs::path folder;
  Image wia;
  Image rvz;
};

void Run(const std::string& command)
{
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// Decodes one headerless LZMA stream whose output size is known beforehand. properties points at
// five bytes: the packed lc, lp and pb, then the dictionary size.
std::vector<u8> LzmaDecode(const u8* in, size_t in_size, size_t out_size, const u8* properties,
                           bool* ok)
{
  lzma_options_lzma options{};
  // The byte packs (pb * 5 + lp) * 9 + lc. For example 93 gives lc 3, lp 0 and pb 2.
  options.lc = properties[0] % 9;
  options.lp = (properties[0] / 9) % 5;
  options.pb = properties[0] / 45;
  std::memcpy(&options.dict_size, properties + 1, 4);
  // The list has to end with LZMA_VLI_UNKNOWN, by which liblzma finds its end.
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  std::vector<u8> out(out_size);
  *ok = lzma_raw_decoder(&stream, filters) == LZMA_OK;
  stream.next_in = in;
  stream.avail_in = in_size;
  stream.next_out = out.data();
  stream.avail_out = out.size();
  // A raw stream may lack an end marker, so LZMA_OK is accepted too and a full output buffer is
  // what shows that decoding finished.
  const lzma_ret result = lzma_code(&stream, LZMA_RUN);
  *ok = *ok && (result == LZMA_OK || result == LZMA_STREAM_END) && stream.avail_out == 0;
  lzma_end(&stream);
  return out;
}

// Reads the group table of an image (compressed with its own method) for the baseline.
Image Load(const std::string& path, bool rvz)
{
  Image image;
  image.path = path;
  image.file = ReadFile(path);
  const u8* h1 = image.file.data();
  // The second header follows the 0x48 bytes of the first, and the offsets added to h2 count from
  // there.
  const u8* h2 = h1 + 0x48;
  image.disc_size = Common::swap64(h1 + 0x24);
  image.chunk_size = Common::swap32(h2 + 0x0C);
  const u32 count = Common::swap32(h2 + 0xC4);
  const u64 table_offset = Common::swap64(h2 + 0xC8);
  const u32 table_size = Common::swap32(h2 + 0xD0);
  // RVZ entries carry a third word, which is stepped over; the loop below reads the first two.
  const size_t entry_size = rvz ? 12 : 8;
  std::vector<u8> table(count * entry_size);
  bool ok = true;
  if (rvz)
    ZSTD_decompress(table.data(), table.size(), h1 + table_offset, table_size);
  else
    table = LzmaDecode(h1 + table_offset, table_size, table.size(), h2 + 0xD5, &ok);
  for (u32 i = 0; i < count; ++i)
  {
    const u32 offset = Common::swap32(table.data() + i * entry_size);
    const u32 size = Common::swap32(table.data() + i * entry_size + 4);
    // Offsets are stored in units of 4 bytes and widened before multiplying, so they can pass 4
    // GiB. In RVZ the top bit of the size marks compression: 0x80001000 is 0x1000 compressed
    // bytes, 0x00001000 the same count stored plain. WIA groups here all count as compressed.
    image.groups.push_back(
        {u64{offset} * 4, rvz ? size & 0x7FFFFFFF : size, !rvz || (size & 0x80000000) != 0});
  }
  return image;
}

// Creates the test images on the first call, which the benchmarks make before their timed loops,
// and returns the same ones afterwards. The order matters: the game folder, the ISO read from it,
// the WIA files, then the RVZ made from one of them.
const Images& GetImages()
{
  static const Images images = []
  {
    Images result;
    result.folder =
        fs::temp_directory_path() / ("velmora-wia-benchmark-" + std::to_string(getpid()));
    const fs::path game = result.folder / "game";
    std::vector<u8> boot(0x440, 0);
    std::memcpy(boot.data(), "DKVN35", 6);
    Common::PutBE32(boot, 0x1C, 0xC2339F3D);
    std::memcpy(boot.data() + 0x20, "Velmora Tidecoat", 16);
    std::vector<u8> apploader(0x20 + 0x100, 0);
    std::memcpy(apploader.data(), "2026/12/21", 10);
    Common::PutBE32(apploader, 0x10, 0x81200000);
    Common::PutBE32(apploader, 0x14, 0x100);
    std::vector<u8> dol(0x200, 0);
    Common::PutBE32(dol, 0x00, 0x100);
    Common::PutBE32(dol, 0x48, 0x80003100);
    Common::PutBE32(dol, 0x90, 0x100);
    Common::PutBE32(dol, 0xE0, 0x80003100);
    WriteFile(game / "sys/boot.bin", boot);
    WriteFile(game / "sys/bi2.bin", std::vector<u8>(0x2000, 0));
    WriteFile(game / "sys/apploader.img", apploader);
    WriteFile(game / "sys/main.dol", dol);
    WriteFile(game / "files/data.bin", MakeData());

    const std::string iso = result.folder / "game.iso";
    // Opened through main.dol, the game folder reads as one whole disc, so all its files must be
    // written by now. wit needs that disc as a plain ISO.
    std::unique_ptr<DiscIO::BlobReader> reader =
        DiscIO::CreateBlobReader((game / "sys/main.dol").string());
    std::vector<u8> disc(reader ? reader->GetDataSize() : 0);
    if (reader)
      reader->Read(0, disc.size(), disc.data());
    WriteFile(iso, disc);

    const std::string folder = result.folder.string();
    Run("wit copy -q --wia=LZMA '" + iso + "' '" + folder + "/game.wia'");
    // This uncompressed WIA is only an intermediate, the input of the RVZ conversion below.
    Run("wit copy -q --wia=NONE '" + iso + "' '" + folder + "/none.wia'");
    Run("python3 '" VELMORA_SOURCE_ROOT "/Source/UnitTests/DiscIO/rvz_tool.py' transcode '" +
        folder + "/none.wia' '" + folder + "/game.rvz' 0x200000 --no-junk > /dev/null");
    result.wia = Load(folder + "/game.wia", false);
    result.rvz = Load(folder + "/game.rvz", true);
    return result;
  }();
  return images;
}

// A fresh reader every pass, so each pass decompresses every chunk once.
void SequentialRead(benchmark::State& state, const Image& image)
{
  std::vector<u8> out(kReadSize);
  for (auto _ : state)
  {
    // Opening the image is part of the timed pass.
    std::unique_ptr<DiscIO::BlobReader> reader = DiscIO::CreateBlobReader(image.path);
    if (!reader)
    {
      state.SkipWithError("the image did not open");
      return;
    }
    for (u64 offset = 0; offset < image.disc_size; offset += kReadSize)
    {
      // The last read is cut at the end of the disc: a size of 0x8001 gives one read of 0x8000
      // bytes and one of 1.
      const u64 n = std::min<u64>(kReadSize, image.disc_size - offset);
      if (!reader->Read(offset, n, out.data()))
        state.SkipWithError("read failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.disc_size));
}

// The same stored chunks through the library alone, each into a chunk-sized buffer.
void RawDecompress(benchmark::State& state, const Image& image, bool rvz)
{
  // The same property bytes that Load passes to LzmaDecode, at file offset 0x11D. Only the LZMA
  // branch reads them.
  const u8* properties = image.file.data() + 0x48 + 0xD5;
  std::vector<u8> out(image.chunk_size);
  for (auto _ : state)
  {
    for (const Group& group : image.groups)
    {
      if (group.stored_size == 0)
        continue;
      const u8* in = image.file.data() + group.offset;
      if (!group.compressed)
        std::memcpy(out.data(), in, std::min<size_t>(group.stored_size, out.size()));
      else if (rvz)
        ZSTD_decompress(out.data(), out.size(), in, group.stored_size);
      else
      {
        // A WIA chunk holds only its region's bytes; decode until the stream ends.
        lzma_options_lzma options{};
        options.lc = properties[0] % 9;
        options.lp = (properties[0] / 9) % 5;
        options.pb = properties[0] / 45;
        std::memcpy(&options.dict_size, properties + 1, 4);
        lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_stream stream = LZMA_STREAM_INIT;
        // Each chunk is a stream of its own, so it gets a fresh decoder, and the setup cost is
        // part of the timing.
        if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
          state.SkipWithError("lzma_raw_decoder failed");
        stream.next_in = in;
        stream.avail_in = group.stored_size;
        stream.next_out = out.data();
        stream.avail_out = out.size();
        // LZMA_OK and LZMA_STREAM_END are the two lowest codes, so anything above them is taken as
        // an error. Unlike in LzmaDecode, a partly filled buffer is accepted.
        if (lzma_code(&stream, LZMA_RUN) > LZMA_STREAM_END)
          state.SkipWithError("lzma_code failed");
        lzma_end(&stream);
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Counts disc bytes, not stored bytes, as SequentialRead does, so the two rates can be compared
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.disc_size));
}

void WIALZMARead(benchmark::State& state)
{
  SequentialRead(state, GetImages().wia);
}
void RawLZMA(benchmark::State& state)
{
  RawDecompress(state, GetImages().wia, false);
}
void RVZZstdRead(benchmark::State& state)
{
  SequentialRead(state, GetImages().rvz);
}
void RawZstd(benchmark::State& state)
{
  RawDecompress(state, GetImages().rvz, true);
}

BENCHMARK(WIALZMARead)->Unit(benchmark::kMillisecond);
BENCHMARK(RawLZMA)->Unit(benchmark::kMillisecond);
BENCHMARK(RVZZstdRead)->Unit(benchmark::kMillisecond);
BENCHMARK(RawZstd)->Unit(benchmark::kMillisecond);
} // namespace

// Written out instead of BENCHMARK_MAIN because the temporary folder has to be removed after the
// last benchmark.
int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // If a filter ran no benchmark, this call first builds the images and then deletes them. The
  // error_code overload keeps a failed removal from throwing.
  fs::remove_all(GetImages().folder, ignored);
  return 0;
}
