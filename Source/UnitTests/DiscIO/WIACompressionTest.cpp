#include "DiscIO/Blob/WIACompression.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "Common/Crypto/SHA1.h"
#include "TestSupport/Disc/DiscFixture.h"

using namespace DiscTest;

namespace
{
// Runs a decompressor over `stored`, handing it `step` more input bytes per call, until it is
// done or stops making progress. Returns the output, or nothing on a failed call.
std::optional<std::vector<u8>> Decode(DiscIO::Decompressor& decompressor,
                                      const std::vector<u8>& stored, size_t out_size, size_t step,
                                      size_t already_consumed = 0)
{
  DiscIO::DecompressionBuffer in;
  in.data = stored;
  in.bytes_written = already_consumed;
  DiscIO::DecompressionBuffer out;
  out.data.resize(out_size);
  size_t consumed = already_consumed;
  while (!decompressor.Done())
  {
    const size_t before_in = consumed;
    const size_t before_out = out.bytes_written;
    const bool more = in.bytes_written < in.data.size();
    in.bytes_written = std::min(in.data.size(), in.bytes_written + step);
    if (!decompressor.Decompress(in, &out, &consumed))
      return std::nullopt;
    if (!more && consumed == before_in && out.bytes_written == before_out)
      break;
  }
  if (!decompressor.Done())
    return std::nullopt;
  out.data.resize(out.bytes_written);
  return out.data;
}

std::vector<u8> Compress(const std::string& command, const std::vector<u8>& data)
{
  TempFolder temp;
  WriteFile(temp / "in", data);
  bool ok = false;
  Shell(command + " < " + Quote(temp / "in") + " > " + Quote(temp / "out"), &ok);
  EXPECT_TRUE(ok) << command;
  return ReadFile(temp / "out");
}

// Disc-like data: text, a counter and noise.
std::vector<u8> SampleData()
{
  std::vector<u8> data = Pattern(0x6000, 21);
  for (size_t i = 0; i < 0x4000; ++i)
    data[i] = i < 0x2000 ? static_cast<u8>("Velmora "[i % 8]) : static_cast<u8>(i >> 4);
  return data;
}
} // namespace

TEST(WIACompression, LZMAPropertiesFromCompressorData)
{
  struct Case
  {
    bool lzma2;
    std::vector<u8> data;
    bool error;
    u32 dictionary;
  };
  const Case cases[] = {
      {true, {40}, false, 0xFFFFFFFF},
      {true, {41}, true, 0},
      {true, {0}, false, 4096},
      {true, {1}, false, 6144},
      {true, {16, 0}, true, 0},
      {false, {93, 0, 0, 0x10, 0}, false, 0x100000},
      {false, {225, 0, 0, 1, 0}, true, 0},
      {false, {93, 0, 0, 1}, true, 0},
  };
  for (const Case& c : cases)
  {
    DiscIO::LZMADecompressor decompressor(c.lzma2, c.data.data(), c.data.size());
    EXPECT_EQ(decompressor.HasError(), c.error) << int(c.data[0]);
    if (!c.error)
      EXPECT_EQ(decompressor.GetDictionarySize(), c.dictionary) << int(c.data[0]);
    else
      EXPECT_FALSE(Decode(decompressor, {1, 2, 3}, 16, 3));
  }
}

TEST(WIACompression, RawXzStreamsDecode)
{
  const std::vector<u8> data = SampleData();
  struct Case
  {
    bool lzma2;
    const char* command;
    std::vector<u8> properties;
  };
  // lc 3, lp 0, pb 2 is properties byte 93; LZMA2 byte 16 is a 1 MiB dictionary.
  const Case cases[] = {
      {false, "xz --format=raw --lzma1=preset=6,dict=1MiB,lc=3,lp=0,pb=2 -c", {93, 0, 0, 0x10, 0}},
      {true, "xz --format=raw --lzma2=preset=6,dict=1MiB -c", {16}},
  };
  for (const Case& c : cases)
  {
    const std::vector<u8> stored = Compress(c.command, data);
    for (const size_t step : {stored.size(), size_t{1}, size_t{777}})
    {
      DiscIO::LZMADecompressor decompressor(c.lzma2, c.properties.data(), c.properties.size());
      const auto out = Decode(decompressor, stored, data.size() + 16, step);
      ASSERT_TRUE(out) << c.command << " step " << step;
      EXPECT_TRUE(*out == data) << c.command << " step " << step;
      EXPECT_TRUE(decompressor.Done()) << c.command;
    }
    // A window as large as the output decodes the same stream.
    DiscIO::LZMADecompressor bounded(c.lzma2, c.properties.data(), c.properties.size(),
                                     data.size());
    EXPECT_EQ(bounded.GetWindowSize(), data.size());
    const auto out = Decode(bounded, stored, data.size() + 16, 777);
    ASSERT_TRUE(out) << c.command;
    EXPECT_TRUE(*out == data) << c.command;
  }
}

// The dictionary size is outside input (a 4 GiB claim in a few hundred bytes of file): the
// window the decoder allocates is bounded by what the stream can produce, and at least the
// library's minimum.
TEST(WIACompression, TheLZMAWindowIsBoundedByTheOutput)
{
  const struct
  {
    bool lzma2;
    std::vector<u8> data;
    u64 max_output;
    u32 window;
  } cases[] = {
      {true, {40}, 0x8000, 0x8000},
      {false, {93, 0, 0, 0, 0xF0}, 0x200000, 0x200000},
      {false, {93, 0, 0, 0, 0xF0}, 100, 4096},
      {true, {16}, u64{1} << 40, 0x100000},
  };
  for (const auto& c : cases)
  {
    DiscIO::LZMADecompressor decompressor(c.lzma2, c.data.data(), c.data.size(), c.max_output);
    EXPECT_EQ(decompressor.GetWindowSize(), c.window) << c.max_output;
  }
}

namespace
{
void PutSegment(std::vector<u8>& stream, u32 offset, const std::vector<u8>& bytes)
{
  const size_t at = stream.size();
  stream.resize(at + 8);
  PutBE32(stream, at, offset);
  PutBE32(stream, at + 4, static_cast<u32>(bytes.size()));
  stream.insert(stream.end(), bytes.begin(), bytes.end());
}

// Four bytes standing in for the exception lists, two segments, then the digest.
std::vector<u8> PurgeStream()
{
  std::vector<u8> stream = {0, 0, 0xAA, 0xBB};
  PutSegment(stream, 0x100, Pattern(0x40, 1));
  PutSegment(stream, 0x180, Pattern(0x20, 2));
  const auto digest = Common::SHA1::CalculateDigest(stream);
  stream.insert(stream.end(), digest.begin(), digest.end());
  return stream;
}
} // namespace

TEST(WIACompression, PurgeSegmentsOverZerosWithADigest)
{
  const std::vector<u8> stream = PurgeStream();
  std::vector<u8> expected(0x200, 0);
  const std::vector<u8> first = Pattern(0x40, 1);
  const std::vector<u8> second = Pattern(0x20, 2);
  std::copy(first.begin(), first.end(), expected.begin() + 0x100);
  std::copy(second.begin(), second.end(), expected.begin() + 0x180);

  for (const size_t step : {stream.size(), size_t{1}, size_t{5}})
  {
    DiscIO::PurgeDecompressor decompressor(0x200);
    const auto out = Decode(decompressor, stream, 0x200, step, 4);
    ASSERT_TRUE(out) << step;
    EXPECT_EQ(*out, expected) << step;
  }

  // Any changed byte, the bytes before the segments included, fails the digest.
  for (const size_t at : {size_t{2}, size_t{4}, size_t{12}, size_t{0x4C + 3}, stream.size() - 1})
  {
    std::vector<u8> bad = stream;
    bad[at] ^= 1;
    DiscIO::PurgeDecompressor decompressor(0x200);
    EXPECT_FALSE(Decode(decompressor, bad, 0x200, bad.size(), 4)) << at;
  }
}

TEST(WIACompression, PackedLiteralAndJunkRecords)
{
  u8 seed[DiscIO::LaggedFibonacciGenerator::SEED_BYTES];
  for (size_t i = 0; i < sizeof(seed); ++i)
    seed[i] = static_cast<u8>(i * 7 + 1);
  std::vector<u8> packed = {0, 0, 0, 3, 'a', 'b', 'c', 0x80, 0, 0, 0x10};
  packed.insert(packed.end(), std::begin(seed), std::end(seed));
  ASSERT_EQ(packed.size(), 79u);

  DiscIO::LaggedFibonacciGenerator lfg;
  lfg.Seed(seed);
  lfg.Skip(3);
  std::vector<u8> expected = {'a', 'b', 'c'};
  expected.resize(3 + 16);
  lfg.Generate(16, expected.data() + 3);

  // Handed over whole by the chunk's stream, or left to that stream a byte at a time.
  for (const bool handed_over : {true, false})
  {
    auto inner = std::make_unique<DiscIO::NoneDecompressor>();
    DiscIO::DecompressionBuffer decompressed;
    size_t consumed = 0;
    if (handed_over)
    {
      DiscIO::DecompressionBuffer in{packed, packed.size()};
      decompressed.data.resize(packed.size());
      ASSERT_TRUE(inner->Decompress(in, &decompressed, &consumed));
    }
    DiscIO::RVZPackDecompressor decompressor(std::move(inner), std::move(decompressed), 0, 79);
    const auto out = Decode(decompressor, packed, 19, 1, consumed);
    ASSERT_TRUE(out) << handed_over;
    EXPECT_EQ(*out, expected);
  }

  // A junk record at data offset 0x18010 starts 0x10 bytes into its sector's junk.
  {
    const std::vector<u8> junk(packed.begin() + 7, packed.end());
    DiscIO::RVZPackDecompressor decompressor(std::make_unique<DiscIO::NoneDecompressor>(), {},
                                             0x18010, 72);
    const auto out = Decode(decompressor, junk, 16, 72);
    ASSERT_TRUE(out);
    lfg.Seed(seed);
    std::vector<u8> from_sector(0x20);
    lfg.Generate(0x20, from_sector.data());
    EXPECT_TRUE(std::equal(out->begin(), out->end(), from_sector.begin() + 0x10));
  }

  // A literal record longer than the packed size allows fails instead of reading on.
  std::vector<u8> overlong = {0, 0, 0, 40};
  const std::vector<u8> tail = Pattern(40, 3);
  overlong.insert(overlong.end(), tail.begin(), tail.end());
  DiscIO::RVZPackDecompressor decompressor(std::make_unique<DiscIO::NoneDecompressor>(), {}, 0, 20);
  EXPECT_FALSE(Decode(decompressor, overlong, 40, overlong.size()));
}

// A literal record's bytes land in the output without touching the rest of it: clearing the
// rest for every record made a chunk of many small records quadratic in the chunk's size.
TEST(WIACompression, PackedLiteralRecordsLeaveTheRestOfTheOutputAlone)
{
  std::vector<u8> packed;
  std::vector<u8> expected;
  for (u8 record = 0; record < 64; ++record)
  {
    packed.insert(packed.end(), {0, 0, 0, 16});
    for (u8 i = 0; i < 16; ++i)
    {
      packed.push_back(static_cast<u8>(record * 16 + i));
      expected.push_back(static_cast<u8>(record * 16 + i));
    }
  }
  DiscIO::RVZPackDecompressor decompressor(std::make_unique<DiscIO::NoneDecompressor>(), {}, 0,
                                           static_cast<u32>(packed.size()));
  DiscIO::DecompressionBuffer in{packed, packed.size()};
  DiscIO::DecompressionBuffer out;
  out.data.assign(expected.size() + 256, 0xCC);
  size_t consumed = 0;
  ASSERT_TRUE(decompressor.Decompress(in, &out, &consumed));
  ASSERT_EQ(out.bytes_written, expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.data.begin()));
  EXPECT_TRUE(std::all_of(out.data.begin() + static_cast<std::ptrdiff_t>(expected.size()),
                          out.data.end(), [](u8 byte) { return byte == 0xCC; }));
  EXPECT_EQ(out.limit, SIZE_MAX);
}
