#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/CommonTypes.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
struct Record
{
  u32 a;
  u16 b;
  u8 c;
  u8 d;
};

struct Sample
{
  u8 byte = 0;
  s32 number = 0;
  u64 wide = 0;
  float single = 0;
  double precise = 0;
  bool flag = false;
  Record record{};
  std::array<u16, 3> fixed{};
  std::string text;
  std::vector<u32> numbers;
  std::vector<std::string> names;
  std::map<u32, std::string> table;
  std::deque<u32> queue;

  void DoState(PointerWrap& p)
  {
    p.Do(byte);
    p.Do(number);
    p.Do(wide);
    p.Do(single);
    p.Do(precise);
    p.Do(flag);
    p.Do(record);
    p.Do(fixed);
    p.Do(text);
    p.DoMarker("middle");
    p.Do(numbers);
    p.Do(names);
    p.Do(table);
    p.Do(queue);
    p.DoMarker("end");
  }

  bool operator==(const Sample& other) const
  {
    return byte == other.byte && number == other.number && wide == other.wide &&
           single == other.single && precise == other.precise && flag == other.flag &&
           std::memcmp(&record, &other.record, sizeof(record)) == 0 && fixed == other.fixed &&
           text == other.text && numbers == other.numbers && names == other.names &&
           table == other.table && queue == other.queue;
  }
};

Sample MakeSample()
{
  Sample s;
  s.byte = 0xAB;
  s.number = -123456;
  s.wide = 0x0123456789ABCDEF;
  s.single = 1.5f;
  s.precise = -2.25;
  s.flag = true;
  s.record = {0xDEADBEEF, 0x1234, 0x56, 0x78};
  s.fixed = {1, 2, 3};
  s.text = "hello";
  s.numbers = {10, 20, 30};
  s.names = {"a", "", "xyz"};
  s.table = {{1, "one"}, {2, "two"}};
  s.queue = {0x10000040, 0x00010000};
  return s;
}

std::vector<u8> Save(Sample& sample)
{
  return SaveToBuffer([&](PointerWrap& p) { sample.DoState(p); });
}

bool Load(std::vector<u8>& buffer, Sample& sample)
{
  return LoadFromBuffer(buffer, [&](PointerWrap& p) { sample.DoState(p); });
}

class PointerWrapTest : public ::testing::Test
{
protected:
  AlertRecorder m_alerts;
};
} // namespace

TEST_F(PointerWrapTest, WriteThenReadRestoresEveryValue)
{
  Sample original = MakeSample();
  std::vector<u8> buffer = Save(original);

  Sample loaded;
  loaded.names = {"stale", "entries", "dropped", "on", "read"};
  loaded.table = {{99, "stale"}};
  ASSERT_TRUE(Load(buffer, loaded));
  EXPECT_TRUE(loaded == original);
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(PointerWrapTest, LayoutIsLittleEndianWithCountedSequences)
{
  u32 value = 0x11223344;
  bool flag = true;
  std::string empty;
  std::string text = "ab";
  std::array<u8, 15> buffer{};
  u8* ptr = buffer.data();
  PointerWrap p(&ptr, buffer.size(), PointerWrap::Mode::Write);
  p.Do(value);
  p.Do(flag);
  p.Do(empty);
  p.Do(text);
  ASSERT_EQ(ptr - buffer.data(), 4 + 1 + 4 + 6);
  const std::array<u8, 15> expected{0x44, 0x33, 0x22, 0x11, 1, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 'b'};
  EXPECT_EQ(buffer, expected);
}

TEST_F(PointerWrapTest, DequesAreTheirCountThenTheWordsAndPeekingStaysPut)
{
  std::deque<u32> queue{0x11223344, 5};
  std::array<u8, 12> buffer{};
  u8* ptr = buffer.data();
  PointerWrap write(&ptr, buffer.size(), PointerWrap::Mode::Write);
  write.Do(queue);
  const std::array<u8, 12> expected{2, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0};
  EXPECT_EQ(buffer, expected);
  u32 peeked = 0;
  EXPECT_FALSE(write.Peek(peeked)) << "peeking is for reading";

  ptr = buffer.data();
  PointerWrap read(&ptr, buffer.size(), PointerWrap::Mode::Read);
  ASSERT_TRUE(read.Peek(peeked));
  EXPECT_EQ(peeked, 2u);
  std::deque<u32> loaded{9, 9, 9};
  read.Do(loaded);
  EXPECT_EQ(loaded, queue);
  EXPECT_FALSE(read.Peek(peeked)) << "nothing left to peek at";
  EXPECT_EQ(read.GetMode(), PointerWrap::Mode::Read);
}

TEST_F(PointerWrapTest, EmptySequencesRoundTripAsTheirCountAlone)
{
  // An empty vector has no storage; its zero bytes must not be copied from or to it.
  std::vector<u8> bytes;
  std::string text;
  std::vector<u8> buffer(8, 0xFF);
  u8* ptr = buffer.data();
  PointerWrap save(&ptr, buffer.size(), PointerWrap::Mode::Write);
  save.Do(bytes);
  save.Do(text);
  ASSERT_TRUE(save.IsWriteMode());
  EXPECT_EQ(buffer, std::vector<u8>(8, 0));

  std::vector<u8> loaded_bytes{1, 2};
  std::string loaded_text = "stale";
  ptr = buffer.data();
  PointerWrap load(&ptr, buffer.size(), PointerWrap::Mode::Read);
  load.Do(loaded_bytes);
  load.Do(loaded_text);
  ASSERT_TRUE(load.IsReadMode());
  EXPECT_TRUE(loaded_bytes.empty());
  EXPECT_TRUE(loaded_text.empty());
}

TEST_F(PointerWrapTest, AnyNonZeroFlagByteReadsTrue)
{
  std::array<u8, 2> buffer{2, 0};
  u8* ptr = buffer.data();
  PointerWrap p(&ptr, buffer.size(), PointerWrap::Mode::Read);
  bool first = false;
  bool second = true;
  p.Do(first);
  p.Do(second);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
}

TEST_F(PointerWrapTest, ShortBufferFallsIntoMeasureModeAndKeepsCounting)
{
  Sample sample = MakeSample();
  const std::size_t full_size = Save(sample).size();

  std::vector<u8> small(3);
  u8* ptr = small.data();
  PointerWrap p(&ptr, small.size(), PointerWrap::Mode::Write);
  sample.DoState(p);
  EXPECT_EQ(p.GetMode(), PointerWrap::Mode::Measure);
  EXPECT_EQ(static_cast<std::size_t>(ptr - small.data()), full_size);

  // A truncated state leaves the objects it could not reach untouched.
  std::vector<u8> buffer = Save(sample);
  buffer.resize(buffer.size() / 2);
  Sample loaded;
  loaded.table = {{7, "kept"}};
  EXPECT_FALSE(Load(buffer, loaded));
  EXPECT_EQ(loaded.table, (std::map<u32, std::string>{{7, "kept"}}));
}

TEST_F(PointerWrapTest, MarkerMismatchAlertsAndStopsTheLoad)
{
  Sample original = MakeSample();
  std::vector<u8> buffer = Save(original);
  // The "middle" marker follows the text.
  const std::size_t marker_offset = 1 + 4 + 8 + 4 + 8 + 1 + sizeof(Record) + 6 + 4 + 5;
  ASSERT_EQ(buffer[marker_offset], 0x42);
  buffer[marker_offset] = 0x43;

  Sample loaded;
  EXPECT_FALSE(Load(buffer, loaded));
  ASSERT_EQ(m_alerts.texts().size(), 1u);
  EXPECT_EQ(m_alerts.texts()[0],
            "Error: After \"middle\", found 67 (0x43) instead of save marker 66 "
            "(0x42). Aborting savestate load...");
  EXPECT_EQ(loaded.text, "hello");
  EXPECT_TRUE(loaded.numbers.empty());
}

TEST_F(PointerWrapTest, DamagedCountFailsWithoutAllocating)
{
  struct Case
  {
    const char* name;
    u32 count;
  };
  const std::array<Case, 3> cases{{{"huge", 0xFFFFFFFF}, {"one past", 4}, {"large", 0x40000000}}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A u32 vector claiming `count` elements, followed by 12 bytes (3 elements).
    std::vector<u8> buffer(4 + 12, 0);
    std::memcpy(buffer.data(), &c.count, sizeof(c.count));
    u8* ptr = buffer.data();
    PointerWrap p(&ptr, buffer.size(), PointerWrap::Mode::Read);
    std::vector<u32> numbers{5};
    p.Do(numbers);
    EXPECT_EQ(p.GetMode(), PointerWrap::Mode::Measure);
    EXPECT_EQ(numbers, std::vector<u32>{5});
  }

  // Strings of strings: each element needs at least its own count.
  std::vector<u8> buffer(4 + 8, 0);
  const u32 count = 3;
  std::memcpy(buffer.data(), &count, sizeof(count));
  u8* ptr = buffer.data();
  PointerWrap p(&ptr, buffer.size(), PointerWrap::Mode::Read);
  std::vector<std::string> names;
  p.Do(names);
  EXPECT_EQ(p.GetMode(), PointerWrap::Mode::Measure);
  EXPECT_TRUE(names.empty());
}
