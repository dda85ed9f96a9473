#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/Video/VertexCapture.h"
#include "TestSupport/Video/VertexReferenceCase.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Fifo/CommandProcessor.h"
#include "VideoCommon/Fifo/FifoRecorder.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/FifoLog/FifoDataFile.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace
{
using OpcodeDecoder::Primitive;

constexpr u32 kArrays = 0x00100000;
constexpr u32 kPositions = kArrays;
constexpr u32 kColors = kArrays + 0x200;
constexpr u32 kTexCoords = kArrays + 0x300;
constexpr u32 kList = kArrays + 0x1000;

// GX command words as a guest program writes them.
class Stream
{
public:
  Stream& U8(u32 value)
  {
    bytes.push_back(static_cast<u8>(value));
    return *this;
  }
  Stream& U16(u32 value) { return U8(value >> 8).U8(value); }
  Stream& U32(u32 value) { return U16(value >> 16).U16(value); }
  Stream& F32(float value)
  {
    u32 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return U32(bits);
  }
  Stream& CP(u32 address, u32 value) { return U8(0x08).U8(address).U32(value); }
  Stream& XF(u32 address, u32 value) { return U8(0x10).U16(0).U16(address).U32(value); }
  Stream& BP(u32 address, u32 value) { return U8(0x61).U32((address << 24) | value); }
  Stream& Begin(Primitive primitive, u32 vat, u32 count)
  {
    return U8(0x80 | (static_cast<u32>(primitive) << 3) | vat).U16(count);
  }
  Stream& Call(u32 address, u32 size) { return U8(0x40).U32(address).U32(size); }
  Stream& Append(const Stream& other)
  {
    bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
    return *this;
  }

  std::vector<u8> bytes;
};

// VAT 0: direct float positions and RGBA8888 colours. VAT 1: the same through 8-bit and 16-bit
// indices, with an 8-bit indexed pair of float texture coordinates.
constexpr u32 kDirectVcd = (1u << 9) | (1u << 13);
constexpr u32 kIndexedVcd = (2u << 9) | (3u << 13);
constexpr u32 kGroupA = 1 | (4u << 1) | (1u << 13) | (5u << 14) | (1u << 21) | (4u << 22);

Stream UseDirect()
{
  return Stream{}.CP(0x50, kDirectVcd).CP(0x60, 0).XF(0x1008, 1);
}

Stream UseIndexed()
{
  return Stream{}.CP(0x50, kIndexedVcd).CP(0x60, 2).XF(0x1008, 1 | (1u << 4));
}

Stream DirectVertices(u32 count, float z)
{
  Stream s;
  for (u32 i = 0; i < count; ++i)
    s.F32(10.0f * i).F32(-2.5f * i).F32(z).U32(0x10203040u * (i + 1));
  return s;
}

Stream IndexedVertices(std::initializer_list<u32> indices)
{
  Stream s;
  for (u32 i : indices)
    s.U8(i).U16(7 - (i & 7)).U8(i & 7);
  return s;
}

class FifoRecorderTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    VertexLoaderManager::Clear();
    VertexLoaderManager::Init();
  }
  void TearDown() override
  {
    Recorder().StopRecording();
    VertexLoaderManager::Clear();
    VideoFixture::TearDown();
  }

  FifoRecorder& Recorder() { return m_system.GetFifoRecorder(); }

  void Write(u32 address, const std::vector<u8>& bytes)
  {
    u8* memory = m_console->GetPointerForRange(address, bytes.size());
    ASSERT_NE(memory, nullptr);
    std::memcpy(memory, bytes.data(), bytes.size());
  }

  void Run(const std::vector<u8>& bytes)
  {
    const u8* end = bytes.data() + bytes.size();
    EXPECT_EQ(OpcodeDecoder::RunFifo(*m_console, bytes.data(), end, nullptr), end);
  }

  // Indexed arrays and a display list in guest RAM, the formats and arrays set by the stream.
  Stream Scene()
  {
    Stream arrays;
    for (u32 i = 0; i < 8; ++i)
      arrays.F32(1.0f + i).F32(2.0f * i).F32(-0.5f * i);
    Write(kPositions, arrays.bytes);
    Stream colors;
    for (u32 i = 0; i < 8; ++i)
      colors.U32(0x11223344u + 0x01010101u * i);
    Write(kColors, colors.bytes);
    Stream texcoords;
    for (u32 i = 0; i < 8; ++i)
      texcoords.F32(0.125f * i).F32(1.0f - 0.125f * i);
    Write(kTexCoords, texcoords.bytes);

    Stream list = UseIndexed();
    list.Begin(Primitive::GX_DRAW_TRIANGLE_FAN, 1, 5).Append(IndexedVertices({0, 1, 2, 3, 4}));
    m_list_size = static_cast<u32>((list.bytes.size() + 31) & ~31u);
    list.bytes.resize(m_list_size, 0);
    Write(kList, list.bytes);

    Stream s;
    s.CP(0x70, kGroupA).CP(0x71, kGroupA).CP(0xA0, kPositions).CP(0xB0, 12);
    s.CP(0xA2, kColors).CP(0xB2, 4).CP(0xA4, kTexCoords).CP(0xB4, 8);
    return s;
  }

  u32 m_list_size = 0;
};
} // namespace

TEST_F(FifoRecorderTest, KeepsEveryCommandTheGpuPassRunsButTheDisplayListCalls)
{
  Stream s = Scene();
  s.Append(UseDirect()).Begin(Primitive::GX_DRAW_TRIANGLES, 0, 3).Append(DirectVertices(3, 1));
  s.BP(0x00, 0x123).U8(0).U8(0).Call(kList, m_list_size);
  // Nothing is kept before the recording starts.
  Run(s.bytes);
  EXPECT_TRUE(Recorder().GetCurrentFrameData().empty());

  Recorder().StartRecording();
  Run(s.bytes);
  // The preprocess pass feeds nothing.
  OpcodeDecoder::RunPreprocess(*m_console, s.bytes.data(), s.bytes.data() + s.bytes.size(),
                               nullptr);
  Recorder().StopRecording();
  Run(s.bytes);

  // The stream up to the call, then the list's commands in its place (its NOP padding one
  // command).
  std::vector<u8> expected(s.bytes.begin(), s.bytes.end() - 9);
  std::vector<u8> list(m_list_size);
  std::memcpy(list.data(), m_console->GetPointerForRange(kList, m_list_size), m_list_size);
  expected.insert(expected.end(), list.begin(), list.end());
  const std::span<const u8> kept = Recorder().GetCurrentFrameData();
  EXPECT_EQ(std::vector<u8>(kept.begin(), kept.end()), expected);
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(FifoRecorderTest, ACommandTheDecoderFindsIncompleteIsReportedAndStillKept)
{
  Recorder().StartRecording();
  const std::vector<u8> partial = {0x08, 0x50, 0x00};
  Recorder().WriteGPCommand(partial.data(), static_cast<u32>(partial.size()));
  EXPECT_TRUE(
      m_alerts.Saw("FifoRecorder: Expected command to be 0 bytes long, we were given 3 bytes"));
  const std::span<const u8> kept = Recorder().GetCurrentFrameData();
  EXPECT_EQ(std::vector<u8>(kept.begin(), kept.end()), partial);
}

TEST_F(FifoRecorderTest, AMemoryRangeIsRecordedOnlyWhenItChanged)
{
  Write(kColors, {1, 2, 3, 4, 5, 6, 7, 8});
  Recorder().StartRecording();
  const std::vector<u8> command = Stream().BP(0x28, 1).bytes;
  Recorder().UseMemory(kColors, 8, MemoryUpdate::TEXTURE_MAP);
  Recorder().WriteGPCommand(command.data(), static_cast<u32>(command.size()));
  Recorder().UseMemory(kColors, 8, MemoryUpdate::TEXTURE_MAP);
  ASSERT_EQ(Recorder().GetCurrentFrameUpdates().size(), 1u);

  // A change records the range again, due before the commands kept since.
  Write(kColors + 4, {9});
  Recorder().UseMemory(kColors, 8, MemoryUpdate::TMEM);
  const std::span<const MemoryUpdate> updates = Recorder().GetCurrentFrameUpdates();
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].fifo_position, 0u);
  EXPECT_EQ(updates[0].data, (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(updates[1].fifo_position, command.size());
  EXPECT_EQ(updates[1].address, kColors);
  EXPECT_EQ(updates[1].type, MemoryUpdate::TMEM);
  EXPECT_EQ(updates[1].data, (std::vector<u8>{1, 2, 3, 4, 9, 6, 7, 8}));

  // What the GPU wrote itself is only noted: reading it back records nothing.
  Write(kTexCoords, {7, 7, 7, 7});
  Recorder().UseMemory(kTexCoords, 4, MemoryUpdate::TEXTURE_MAP, true);
  Recorder().UseMemory(kTexCoords, 4, MemoryUpdate::TEXTURE_MAP);
  EXPECT_EQ(Recorder().GetCurrentFrameUpdates().size(), 2u);
  // A range no memory holds is left to the memory's report.
  Recorder().UseMemory(0x0C000000, 4, MemoryUpdate::TEXTURE_MAP);
  EXPECT_EQ(Recorder().GetCurrentFrameUpdates().size(), 2u);
}

TEST_F(FifoRecorderTest, AFrameEndsWithTheCommandAfterItsEndAndGoesIntoTheLog)
{
  Write(kColors, {1, 2, 3, 4});
  auto initial = std::make_unique<FifoDataFile>();
  initial->GetBPMem()[0x28] = 0x77;
  Recorder().StartRecording(std::move(initial));
  const std::vector<u8> first = Stream().BP(0x28, 1).bytes;
  const std::vector<u8> second = Stream().BP(0x28, 2).bytes;
  Recorder().UseMemory(kColors, 4, MemoryUpdate::TEXTURE_MAP);
  Recorder().WriteGPCommand(first.data(), static_cast<u32>(first.size()));
  Recorder().EndFrame();
  Recorder().WriteGPCommand(second.data(), static_cast<u32>(second.size()));
  EXPECT_EQ(Recorder().GetFrameCount(), 1u);
  EXPECT_TRUE(Recorder().GetCurrentFrameData().empty());
  EXPECT_TRUE(Recorder().GetCurrentFrameUpdates().empty());
  Recorder().WriteGPCommand(first.data(), static_cast<u32>(first.size()));

  const std::unique_ptr<FifoDataFile> log = Recorder().StopRecording();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->GetBPMem()[0x28], 0x77u);
  ASSERT_EQ(log->GetFrameCount(), 1u);
  const FifoFrameInfo& frame = log->GetFrame(0);
  std::vector<u8> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(frame.fifo_data, expected);
  ASSERT_EQ(frame.memory_updates.size(), 1u);
  EXPECT_EQ(frame.memory_updates[0].data, (std::vector<u8>{1, 2, 3, 4}));
  // The FIFO the frame was read from.
  const CommandProcessor::CPFifo& fifo = m_system.GetCommandProcessor().GetFifo();
  EXPECT_EQ(frame.fifo_start, fifo.CPBase.load());
  EXPECT_EQ(frame.fifo_end, fifo.CPEnd.load());
}

// Every primitive kind, direct and indexed, one inside a display list, and an indexed position
// of 0xFF that the loader skips: the batching's output matches the Python reference decoder's.
TEST_F(FifoRecorderTest, CapturedRunsMatchThePythonReferenceAndAFaultIsCaught)
{
  Stream s = Scene();
  s.Append(UseDirect());
  s.Begin(Primitive::GX_DRAW_QUADS, 0, 8).Append(DirectVertices(8, 1));
  s.Begin(Primitive::GX_DRAW_QUADS_2, 0, 4).Append(DirectVertices(4, 2));
  s.Begin(Primitive::GX_DRAW_TRIANGLES, 0, 6).Append(DirectVertices(6, 3));
  s.Begin(Primitive::GX_DRAW_TRIANGLE_STRIP, 0, 5).Append(DirectVertices(5, 4));
  s.Begin(Primitive::GX_DRAW_POINTS, 0, 0);
  s.Call(kList, m_list_size);
  s.Append(UseIndexed());
  s.Begin(Primitive::GX_DRAW_LINES, 1, 4).Append(IndexedVertices({1, 3, 5, 7}));
  s.Begin(Primitive::GX_DRAW_LINE_STRIP, 1, 3).Append(IndexedVertices({6, 2, 0}));
  s.Begin(Primitive::GX_DRAW_POINTS, 1, 3).Append(IndexedVertices({4, 0xFF, 5}));

  VertexCapture capture(Manager());
  Recorder().StartRecording();
  Run(s.bytes);
  Recorder().StopRecording();
  capture.Stop();

  VertexCapture::Cases cases = capture.ToReferenceCases(Recorder().GetCurrentFrameData());
  ASSERT_EQ(cases.error, "");
  ASSERT_EQ(capture.Runs().size(), 8u);
  EXPECT_EQ(capture.Runs().back().written, 2u);

  TestPeer::ScratchDir scratch;
  const auto check = [&scratch](const std::string& json, bool* ok)
  {
    const std::string file =
        scratch.Write("capture.json", {reinterpret_cast<const u8*>(json.data()), json.size()});
    return CheckWithReferenceDecoder(file, ok);
  };
  bool ok = false;
  const std::string report = check(cases.json, &ok);
  EXPECT_TRUE(ok) << report;

  // The same capture with one host vertex byte changed fails the check.
  const std::size_t vertices = cases.json.find("\"expected\": {\"written\": 8, ");
  ASSERT_NE(vertices, std::string::npos);
  const std::size_t byte = cases.json.find("\"vertices\": \"", vertices) + 13;
  cases.json[byte] = cases.json[byte] == '0' ? '1' : '0';
  check(cases.json, &ok);
  EXPECT_FALSE(ok);
}

// The arrays a primitive reads through its indices and the range of an indexed XF load are
// recorded before the command that reads them, each up to the highest element read; a vertex
// skipped by its position index reads nothing, and an array read past the memory's end is cut.
TEST_F(FifoRecorderTest, TheArraysAndXFRangesCommandsIndexAreRecordedBeforeThem)
{
  constexpr u32 kMatrices = kArrays + 0x800;
  constexpr u32 kMem1End = 0x01800000;
  Stream s = Scene();
  Stream matrices;
  for (u32 i = 0; i < 36; ++i)
    matrices.U32(0x3F800000u + i);
  Write(kMatrices, matrices.bytes);
  s.CP(0xAC, kMatrices).CP(0xBC, 48);
  s.Append(UseIndexed());
  const u32 draw_at = static_cast<u32>(s.bytes.size());
  s.Begin(Primitive::GX_DRAW_POINTS, 1, 3).Append(IndexedVertices({4, 0xFF, 5}));
  const u32 load_at = static_cast<u32>(s.bytes.size());
  // Twelve words of element 2 of array A into XF address 0x0C.
  s.U8(0x20).U32((2u << 16) | (11u << 12) | 0x0C);
  // Texture coordinates from two elements before the end of MEM1, indexed one further.
  s.CP(0xA4, kMem1End - 16);
  const u32 cut_at = static_cast<u32>(s.bytes.size());
  s.Begin(Primitive::GX_DRAW_POINTS, 1, 1).Append(IndexedVertices({2}));

  Recorder().StartRecording();
  Run(s.bytes);
  std::span<const MemoryUpdate> updates = Recorder().GetCurrentFrameUpdates();

  struct Expected
  {
    u32 fifo_position;
    u32 address;
    u8 type;
    std::size_t size;
  };
  // Positions to index 5 (12 bytes each), colours to index 3 (7 - 4; the skipped vertex's 7 - 7
  // is not counted), coordinates to index 5 (8 bytes each); then the XF range; then the last
  // vertex: its position within what was recorded (nothing), its colour at index 5 reaching past
  // it (the grown range again), its coordinates at the end of MEM1 still zero as the recorder's
  // empty shadow (nothing).
  const Expected expected[] = {
      {draw_at, kPositions, MemoryUpdate::VERTEX_STREAM, 5 * 12 + 12},
      {draw_at, kColors, MemoryUpdate::VERTEX_STREAM, 3 * 4 + 4},
      {draw_at, kTexCoords, MemoryUpdate::VERTEX_STREAM, 5 * 8 + 8},
      {load_at, kMatrices + 2 * 48, MemoryUpdate::XF_DATA, 12 * 4},
      {cut_at, kColors, MemoryUpdate::VERTEX_STREAM, 5 * 4 + 4},
  };
  ASSERT_GE(updates.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i)
  {
    SCOPED_TRACE(i);
    EXPECT_EQ(updates[i].fifo_position, expected[i].fifo_position);
    EXPECT_EQ(updates[i].address, expected[i].address);
    EXPECT_EQ(updates[i].type, expected[i].type);
    EXPECT_EQ(updates[i].data.size(), expected[i].size);
    const u8* live = m_console->GetPointerForRange(expected[i].address, expected[i].size);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(updates[i].data, std::vector<u8>(live, live + expected[i].size));
  }
  EXPECT_EQ(updates.size(), std::size(expected));
  // Once the end of MEM1 holds data, the coordinates' range is recorded, cut at that end.
  Write(kMem1End - 4, {1, 2, 3, 4});
  const std::vector<u8> again(s.bytes.begin() + cut_at, s.bytes.end());
  Run(again);
  updates = Recorder().GetCurrentFrameUpdates();
  ASSERT_EQ(updates.size(), std::size(expected) + 1);
  EXPECT_EQ(updates.back().address, kMem1End - 16);
  EXPECT_EQ(updates.back().data.size(), 16u);
  EXPECT_TRUE(m_alerts.texts().empty());
}
