#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include "Common/Host/CPUDetect.h"
#include "Common/Math/Hash.h"
#include "TestSupport/PeerProcess.h"

namespace
{
constexpr u32 kSamples[] = {0, 1, 3, 16};

std::vector<u8> PseudoRandomBytes(std::size_t size, u32 seed)
{
  std::vector<u8> bytes(size);
  for (u8& byte : bytes)
  {
    seed = seed * 1103515245 + 12345;
    byte = static_cast<u8>(seed >> 16);
  }
  return bytes;
}

// Runs the Python reference over each buffer: per buffer one line with zlib's CRC-32 and
// Adler-32 and the Fletcher checksum, then one line with the CRC and Murmur 64-bit hashes for each
// of kSamples.
std::vector<std::string> ReferenceLines(const std::vector<std::vector<u8>>& buffers)
{
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / fmt::format("hash-test-{}", getpid());
  std::filesystem::create_directories(folder);
  std::string command = fmt::format("python3 '{}/Common/HashReference.py' {}",
                                    VELMORA_TEST_SOURCE_DIR, fmt::join(kSamples, ","));
  for (std::size_t i = 0; i < buffers.size(); ++i)
  {
    const std::filesystem::path file = folder / fmt::format("{}.bin", i);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(buffers[i].data()),
               static_cast<std::streamsize>(buffers[i].size()));
    command += fmt::format(" '{}'", file.string());
  }

  std::vector<std::string> lines = TestPeer::RunLines(command);
  std::filesystem::remove_all(folder);
  return lines;
}

// Runs `fn` with the CRC instruction reported present or absent.
template <typename Fn> auto WithCRC32Instruction(bool present, Fn fn)
{
  const bool saved = Common::cpu_info.bCRC32;
  Common::cpu_info.bCRC32 = present;
  auto result = fn();
  Common::cpu_info.bCRC32 = saved;
  return result;
}
} // namespace

TEST(HashTest, MatchesTheReferenceImplementations)
{
  const bool has_instruction = __builtin_cpu_supports("sse4.2");
  const std::size_t sizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 64, 100, 1029, 4099};
  // One byte in front of each buffer so that the hashed words are not aligned.
  std::vector<std::vector<u8>> padded;
  std::vector<std::vector<u8>> buffers;
  for (std::size_t size : sizes)
  {
    padded.push_back(PseudoRandomBytes(size + 1, static_cast<u32>(size)));
    buffers.emplace_back(padded.back().begin() + 1, padded.back().end());
  }
  const std::vector<std::string> lines = ReferenceLines(buffers);
  const std::size_t lines_per_buffer = 1 + std::size(kSamples);
  ASSERT_EQ(lines.size(), lines_per_buffer * std::size(sizes)) << "python3 reference failed";

  for (std::size_t b = 0; b < std::size(sizes); ++b)
  {
    const std::size_t size = sizes[b];
    const u8* p = padded[b].data() + 1;
    const u32 length = static_cast<u32>(size);
    const std::string* expected = &lines[b * lines_per_buffer];

    EXPECT_EQ(fmt::format("{:x} {:x} {:x}", Common::ComputeCRC32(p, size),
                          Common::HashAdler32(p, size), Common::HashFletcher(p, size)),
              expected[0])
        << size;
    for (std::size_t i = 0; i < std::size(kSamples); ++i)
    {
      const u32 samples = kSamples[i];
      const u64 software =
          WithCRC32Instruction(false, [&] { return Common::GetCRC32Hash64(p, length, samples); });
      EXPECT_EQ(fmt::format("{:x} {:x}", software, Common::GetMurmurHash64(p, length, samples)),
                expected[i + 1])
          << size << " bytes, " << samples << " samples";
      if (has_instruction)
      {
        EXPECT_EQ(
            WithCRC32Instruction(true, [&] { return Common::GetCRC32Hash64(p, length, samples); }),
            software)
            << size << " bytes, " << samples << " samples";
      }
    }
  }
}

TEST(HashTest, SamplingReadsOnlyTheChosenWords)
{
  // 64 bytes, one sample: step 8, so only word 0 (bytes 0-7) and block 0 (bytes 0-15) count.
  std::vector<u8> data = PseudoRandomBytes(64, 7);
  const u64 crc = Common::GetCRC32Hash64(data.data(), 64, 1);
  const u64 murmur = Common::GetMurmurHash64(data.data(), 64, 1);
  data[16] ^= 0xFF;
  data[63] ^= 0xFF;
  EXPECT_EQ(Common::GetCRC32Hash64(data.data(), 64, 1), crc);
  EXPECT_EQ(Common::GetMurmurHash64(data.data(), 64, 1), murmur);
  data[0] ^= 0xFF;
  EXPECT_NE(Common::GetCRC32Hash64(data.data(), 64, 1), crc);
  EXPECT_NE(Common::GetMurmurHash64(data.data(), 64, 1), murmur);

  EXPECT_EQ(Common::GetCRC32Hash64(nullptr, 0, 0), 0u);
}

TEST(HashTest, GetHash64KeepsOneImplementation)
{
  const std::vector<u8> data = PseudoRandomBytes(256, 3);
  const u64 expected = Common::cpu_info.bCRC32 ? Common::GetCRC32Hash64(data.data(), 256, 0)
                                               : Common::GetMurmurHash64(data.data(), 256, 0);
  EXPECT_EQ(Common::GetHash64(data.data(), 256, 0), expected);
  EXPECT_EQ(Common::GetHash64(data.data(), 256, 0), expected);
}

TEST(HashTest, SmallChecksums)
{
  struct Case
  {
    std::vector<u8> bytes;
    u32 rotate_xor;
  };
  const Case cases[] = {{{}, 0}, {{0x01}, 0x8}, {{0x01, 0x01}, 0x48}, {{0x80, 0, 0}, 0x10000}};
  for (const Case& c : cases)
    EXPECT_EQ(Common::HashRotateXor(c.bytes.data(), c.bytes.size()), c.rotate_xor);
  // Twelve rotations by 3 carry the bit past bit 31 and round again.
  const u8 twelve[12] = {0x80};
  EXPECT_EQ(Common::HashRotateXor(twelve, 12), std::rotl(u32{0x80}, 36));

  const std::vector<u8> data = PseudoRandomBytes(1000, 9);
  const u32 whole = Common::ComputeCRC32(data.data(), data.size());
  EXPECT_EQ(Common::UpdateCRC32(Common::StartCRC32(), data.data(), data.size()), whole);
  const u32 first = Common::UpdateCRC32(Common::StartCRC32(), data.data(), 333);
  EXPECT_EQ(Common::UpdateCRC32(first, data.data() + 333, 667), whole);
  EXPECT_EQ(Common::StartCRC32(), 0u);
  EXPECT_EQ(Common::HashAdler32(nullptr, 0), 1u);
}
