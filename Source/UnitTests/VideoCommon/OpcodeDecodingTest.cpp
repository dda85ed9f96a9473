/*
 * Feeds hand-built byte streams to the opcode decoder and compares the callbacks it makes with
 * expected text. A recording callback turns the decoded commands into strings and keeps the size
 * reported for each command, so a whole decode can be checked by comparing two vectors. One table
 * of streams serves two tests: the first runs each entry alone, the second joins the entries and
 * cuts the result at each byte position. The remaining tests cover commands that lack bytes and an
 * XF load whose count is too large.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/AlertRecorder.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Registers/CPMemory.h"

namespace
{
using OpcodeDecoder::Primitive;

// Writes each handler call as one line.
class RecordingCallback final : public OpcodeDecoder::Callback
{
public:
  explicit RecordingCallback(u32 vertex_size = 4) : m_vertex_size(vertex_size) {}

  void OnXF(u16 address, u8 count, const u8* data) override
  {
    std::string line = fmt::format("XF {:04x} {}", address, count);
    // The count is in words of four bytes, so a count of 2 dumps eight bytes.
    for (u32 i = 0; i < count * 4u; ++i)
      line += fmt::format(" {:02x}", data[i]);
    lines.push_back(line);
  }
  void OnCP(u8 command, u32 value) override
  {
    lines.push_back(fmt::format("CP {:02x} {:08x}", command, value));
  }
  void OnBP(u8 command, u32 value) override
  {
    lines.push_back(fmt::format("BP {:02x} {:06x}", command, value));
  }
  void OnIndexedLoad(u32 array, u32 index, u16 address, u8 size) override
  {
    lines.push_back(fmt::format("INDX {} {} {:03x} {}", array, index, address, size));
  }
  void OnPrimitiveCommand(Primitive primitive, u8 vat, u32 vertex_size, u16 num_vertices,
                          const u8* data) override
  {
    std::string line = fmt::format("PRIM {} {} {} {}", static_cast<int>(primitive), vat,
                                   vertex_size, num_vertices);
    for (u32 i = 0; i < vertex_size * num_vertices; ++i)
      line += fmt::format(" {:02x}", data[i]);
    lines.push_back(line);
  }
  void OnDisplayList(u32 address, u32 size) override
  {
    lines.push_back(fmt::format("DL {:08x} {}", address, size));
  }
  // Leaves no text line, so in the comparisons a run of nops shows up only through its entry in
  // sizes.
  void OnNop(u32 count) override { nop_bytes += count; }
  void OnUnknown(u8 opcode, const u8*) override
  {
    lines.push_back(fmt::format("UNKNOWN {:02x}", opcode));
  }
  void OnCommand(const u8*, u32 size) override { sizes.push_back(size); }
  // OnCP records a load without applying it to this state, so no CP command in a stream can alter
  // how later ones decode.
  CPState& GetCPState() override { return m_state; }
  // The same size for each vertex format: with the default of 4, two vertices take 8 data bytes
  // whatever format the opcode names.
  u32 GetVertexSize(u8) override { return m_vertex_size; }

  std::vector<std::string> lines;
  std::vector<u32> sizes;
  u32 nop_bytes = 0;

private:
  u32 m_vertex_size;
  CPState m_state;
};

// The two expected lists may differ in length, since sizes has an entry for each command and lines
// skips nops.
struct StreamCase
{
  const char* name;
  std::vector<u8> bytes;
  std::vector<std::string> lines;
  std::vector<u32> sizes;
};

// The expected values show how fields are unpacked. The XF count is stored less one: 0x0001 loads
// 2 words, making 5 + 8 = 13 bytes. An indexed load keeps its size less one in the top four bits,
// so 0xB123 means 12 words at 0x123. Display list address and size drop to multiples of 32:
// 0x0012345F becomes 0x00123440 and 0x13F (319) becomes 288. Opcode 0x9D holds primitive 3 in bits
// 3-5 and format 5 in the low three bits.
const std::vector<StreamCase> kStreams = {
    {"cp load", {0x08, 0x50, 0x12, 0x34, 0x56, 0x78}, {"CP 50 12345678"}, {6}},
    {"bp load", {0x61, 0x45, 0x00, 0x00, 0x02}, {"BP 45 000002"}, {5}},
    {"xf load of two words",
     {0x10, 0x00, 0x01, 0x10, 0x0A, 0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x02, 0x03, 0x04},
     {"XF 100a 2 aa bb cc dd 01 02 03 04"},
     {13}},
    {"indexed loads A and D",
     {0x20, 0x00, 0x07, 0xB1, 0x23, 0x38, 0x12, 0x34, 0x00, 0x00},
     {"INDX 12 7 123 12", "INDX 15 4660 000 1"},
     {5, 5}},
    {"call display list rounds down",
     {0x40, 0x00, 0x12, 0x34, 0x5F, 0x00, 0x00, 0x01, 0x3F},
     {"DL 00123440 288"},
     {9}},
    {"triangle strip of two vertices on format 5",
     {0x9D, 0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8},
     {"PRIM 3 5 4 2 01 02 03 04 05 06 07 08"},
     {11}},
    {"primitive without vertices", {0xB8, 0x00, 0x00}, {"PRIM 7 0 4 0"}, {3}},
    {"metrics, cache invalidate and unknown opcodes take one byte",
     {0x44, 0x48, 0x50, 0x3F},
     {"UNKNOWN 44", "UNKNOWN 48", "UNKNOWN 50", "UNKNOWN 3f"},
     {1, 1, 1, 1}},
    {"a run of nops is one command",
     {0x00, 0x00, 0x00, 0x61, 0x00, 0x00, 0x00, 0x01},
     {"BP 00 000001"},
     {3, 5}},
};

// Decodes the bytes as if they arrived in two pieces, with one callback collecting from both
// calls. Pass null for sizes when only the lines matter.
std::vector<std::string> DecodeInTwoParts(const std::vector<u8>& bytes, size_t split,
                                          std::vector<u32>* sizes)
{
  RecordingCallback callback;
  const u8* const begin = bytes.data();
  const u8* const stop = OpcodeDecoder::RunCommands(begin, begin + split, callback);
  // Resumes where the first call stopped, which may lie before the split. With a six-byte CP load
  // cut at 3, the first call consumes nothing and this one starts again at byte 0.
  const u8* const end = OpcodeDecoder::RunCommands(stop, begin + bytes.size(), callback);
  EXPECT_EQ(end, begin + bytes.size());
  if (sizes)
    *sizes = callback.sizes;
  return callback.lines;
}
} // namespace

TEST(OpcodeDecoderTest, HandBuiltStreamsGiveTheirCallbacksAndSizes)
{
  for (const StreamCase& stream : kStreams)
  {
    SCOPED_TRACE(stream.name);
    RecordingCallback callback;
    const u8* const end = OpcodeDecoder::RunCommands(
        stream.bytes.data(), stream.bytes.data() + stream.bytes.size(), callback);
    EXPECT_EQ(end, stream.bytes.data() + stream.bytes.size());
    EXPECT_EQ(callback.lines, stream.lines);
    EXPECT_EQ(callback.sizes, stream.sizes);
  }
}

TEST(OpcodeDecoderTest, AStreamSplitAtAnyByteDecodesTheSame)
{
  std::vector<u8> all;
  for (const StreamCase& stream : kStreams)
  {
    // Nop runs would merge across the join of two cases; the rest is one stream.
    if (stream.bytes.front() != 0x00)
      all.insert(all.end(), stream.bytes.begin(), stream.bytes.end());
  }
  std::vector<u32> whole_sizes;
  const std::vector<std::string> whole = DecodeInTwoParts(all, all.size(), &whole_sizes);
  // Two empty results would compare equal at each split and prove nothing.
  ASSERT_FALSE(whole.empty());
  // Both ends are included, so an empty first part and an empty second part are covered too.
  for (size_t split = 0; split <= all.size(); ++split)
  {
    std::vector<u32> sizes;
    EXPECT_EQ(DecodeInTwoParts(all, split, &sizes), whole) << "split at " << split;
    EXPECT_EQ(sizes, whole_sizes) << "split at " << split;
  }
}

// Each entry ends before its command does; the display list call, for example, has 8 of its 9
// bytes. A return of 0 tells the caller to keep the bytes and retry with more, so no handler may
// have run by then.
TEST(OpcodeDecoderTest, IncompleteCommandsConsumeNothing)
{
  const std::vector<std::vector<u8>> partial = {
      {0x08, 0x50, 0x00},
      {0x10, 0x00, 0x01, 0x10, 0x00, 0xAA},
      {0x61, 0x45},
      {0x40, 0, 0, 0, 0, 0, 0, 0},
      {0x98, 0x00, 0x02, 1, 2},
      {0x20, 0x00},
  };
  for (const std::vector<u8>& bytes : partial)
  {
    RecordingCallback callback;
    EXPECT_EQ(OpcodeDecoder::RunCommand(bytes.data(), static_cast<u32>(bytes.size()), callback),
              0u);
    EXPECT_TRUE(callback.lines.empty());
  }
  RecordingCallback callback;
  // An empty range is valid input even with a null pointer.
  EXPECT_EQ(OpcodeDecoder::RunCommand(nullptr, 0, callback), 0u);
}

// The count field 0x0010 would mean 17 words. The decoder raises an alert quoting the command word
// and loads a single word, so it consumes 5 + 4 = 9 bytes.
TEST(OpcodeDecoderTest, OversizedXFCountAssertsAndLoadsOneWord)
{
  AlertRecorder alerts;
  RecordingCallback callback;
  const std::vector<u8> bytes = {0x10, 0x00, 0x10, 0x10, 0x00, 1, 2, 3, 4};
  EXPECT_EQ(OpcodeDecoder::RunCommand(bytes.data(), static_cast<u32>(bytes.size()), callback), 9u);
  EXPECT_EQ(callback.lines, (std::vector<std::string>{"XF 1000 1 01 02 03 04"}));
  EXPECT_TRUE(alerts.Saw("cmd2 = 0x00101000"));
}
