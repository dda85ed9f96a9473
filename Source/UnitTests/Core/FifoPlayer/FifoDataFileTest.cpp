// The VXF loader against files made by the recording tool's writer, patched where a case needs a
// field the writer would not write.

#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/TempFolder.h"
#include "VideoCommon/FifoLog/FifoDataFile.h"
#include "VxfWriter.h"

namespace
{
using namespace FifoFileStruct;

// A log of one frame of FIFO bytes with one memory update, and a recognisable register and
// texture image.
std::unique_ptr<FifoDataFile> SampleLog()
{
  auto log = std::make_unique<FifoDataFile>();
  // Each word carries its own index, so a shifted or short read shows at once: word 0x28 must be
  // 0x01000028.
  for (u32 i = 0; i < FifoDataFile::BP_MEM_SIZE; ++i)
    log->GetBPMem()[i] = 0x01000000 | i;
  log->GetCPMem()[0x50] = 0x200;
  log->GetXFMem()[7] = 0x3F800000;
  log->GetXFRegs()[5] = 0x55;
  // The first and the last byte are marked, so an image that is cut short or misplaced fails at
  // one end.
  log->GetTexMem()[0] = 0xAB;
  log->GetTexMem()[FifoDataFile::TEX_MEM_SIZE - 1] = 0xCD;
  log->SetRamSizes(DEFAULT_MEM1_SIZE, DEFAULT_MEM2_SIZE);
  log->SetGameID("DKVN35");
  FifoFrameInfo frame;
  // Five bytes of commands, and the update below is placed at position 5, right after the last of
  // them: the end of the stream is a valid position.
  frame.fifo_data = {0x61, 0x28, 0x00, 0x00, 0x01};
  frame.fifo_start = 0x00100000;
  frame.fifo_end = 0x00110000;
  frame.memory_updates.push_back({.fifo_position = 5,
                                  .address = 0x00200000,
                                  .data = {1, 2, 3, 4, 5, 6, 7, 8},
                                  .type = MemoryUpdate::TEXTURE_MAP});
  log->AddFrame(frame);
  return log;
}

// Overwrites sizeof(T) bytes in the host's byte order. Callers spell out T, because the width of
// the field, not the type of the literal, must decide how much is written. The offset plus that
// width has to lie within the vector; memcpy also copes with an unaligned offset.
template <typename T> void Patch(std::vector<u8>& bytes, size_t offset, T value)
{
  std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

// Reads back what Patch would write, under the same bounds. T appears in no parameter, so it
// cannot be deduced and each call names it.
template <typename T> T Field(const std::vector<u8>& bytes, size_t offset)
{
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

// Sends bytes through a real file into the loader and records the alerts raised on the way, so a
// test can check both the returned log and the reason for a refusal.
class FifoDataFileTest : public ConsoleFixture
{
protected:
  void SetUp() override
  {
    ConsoleFixture::SetUp();
    // The loader compares the log's memory sizes with the emulated memory's.
    StartMachine({.hardware = GuestMachine::Hardware::Full});
  }

  std::unique_ptr<FifoDataFile> LoadBytes(const std::vector<u8>& bytes, bool header_only = false)
  {
    const std::string path = m_folder / "log.vxf";
    // The stream is a temporary, destroyed at the end of this statement, so the file is complete
    // and closed before Load opens it. Each call overwrites the previous file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return FifoDataFile::Load(path, header_only);
  }

  TempFolder m_folder;
  AlertRecorder m_alerts;
};

TEST_F(FifoDataFileTest, AWrittenLogLoadsBackWhole)
{
  const std::unique_ptr<FifoDataFile> log = LoadBytes(VxfWriter::Serialize(*SampleLog()));
  // The list is checked for being empty before its first text is used, as a load can fail without
  // an alert.
  ASSERT_NE(log, nullptr) << (m_alerts.texts().empty() ? "" : m_alerts.texts()[0]);
  EXPECT_EQ(log->GetBPMem()[0x28], 0x01000028u);
  EXPECT_EQ(log->GetCPMem()[0x50], 0x200u);
  EXPECT_EQ(log->GetXFMem()[7], 0x3F800000u);
  EXPECT_EQ(log->GetXFRegs()[5], 0x55u);
  EXPECT_EQ(log->GetTexMem()[FifoDataFile::TEX_MEM_SIZE - 1], 0xCD);
  EXPECT_EQ(log->GetGameID(), "DKVN35");
  EXPECT_FALSE(log->GetIsWii());
  EXPECT_FALSE(log->HasOldEFBCopies());
  ASSERT_EQ(log->GetFrameCount(), 1u);
  const FifoFrameInfo& frame = log->GetFrame(0);
  EXPECT_EQ(frame.fifo_data, (std::vector<u8>{0x61, 0x28, 0x00, 0x00, 0x01}));
  EXPECT_EQ(frame.fifo_start, 0x00100000u);
  EXPECT_EQ(frame.fifo_end, 0x00110000u);
  ASSERT_EQ(frame.memory_updates.size(), 1u);
  EXPECT_EQ(frame.memory_updates[0].fifo_position, 5u);
  EXPECT_EQ(frame.memory_updates[0].address, 0x00200000u);
  EXPECT_EQ(frame.memory_updates[0].data, (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(frame.memory_updates[0].type, MemoryUpdate::TEXTURE_MAP);
  // A load that succeeds must also be silent.
  EXPECT_TRUE(m_alerts.texts().empty());
}

// What each patched file loads as.
struct LoadCase
{
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // Gets the bytes of a freshly written log and may change or resize them.
  std::function<void(std::vector<u8>&)> patch;
  // Empty: the file loads, and `check` holds of it; else the alert it is refused with.
  const char* refusal;
  // Null in the cases with a refusal, where it is not called.
  std::function<void(const FifoDataFile&)> check;
};

constexpr size_t kVersion = offsetof(FileHeader, file_version);
constexpr size_t kMinLoader = offsetof(FileHeader, min_loader_version);

// The update's data: the last block of the file.
size_t UpdateDataOffset(const std::vector<u8>& bytes)
{
  // Follows the file's own offsets, each counted from the start of the file: header to frame list,
  // first frame to its updates, first update to its data. The bytes must still be whole when it is
  // called. The truncation case keeps 4 bytes past the result, half of the update's eight.
  const u64 frames = Field<u64>(bytes, offsetof(FileHeader, frame_list_offset));
  const u64 updates = Field<u64>(bytes, frames + offsetof(FileFrameInfo, memory_updates_offset));
  return Field<u64>(bytes, updates + offsetof(FileMemoryUpdate, data_offset));
}

const LoadCase kLoadCases[] = {
    {"Version4HasTheOldSizesAndNoGameID",
     [](std::vector<u8>& b)
     {
       // The patched MEM1 size differs from the machine's and would get a newer file refused. In
       // version 4 the field is not used, so the log loads with the old fixed sizes instead.
       Patch<u32>(b, kVersion, 4);
       Patch<u32>(b, offsetof(FileHeader, mem1_size), 0x02000000);
     },
     nullptr,
     [](const FifoDataFile& f)
     {
       EXPECT_EQ(f.GetRamSizeReal(), 0x01800000u);
       EXPECT_EQ(f.GetExRamSizeReal(), 0x04000000u);
       // The game ID in the bytes is passed over as well and eight zeros stand in for it.
       EXPECT_EQ(f.GetGameID(), "00000000");
       // The texture image is still read in version 4; the version 3 case below is the one without
       // it.
       EXPECT_EQ(f.GetTexMem()[0], 0xAB);
     }},
    {"MinimumLoaderVersion7IsRefused", [](std::vector<u8>& b) { Patch<u32>(b, kMinLoader, 7); },
     "The VXF's minimum loader version (7) exceeds the version of this FIFO Player (6)", nullptr},
    {"MinimumLoaderVersion6OfAVersion9FileLoads",
     [](std::vector<u8>& b)
     {
       // Only the minimum loader version decides: 6 equals the player's own version and passes,
       // although the file's version, 9, is newer.
       Patch<u32>(b, kMinLoader, 6);
       Patch<u32>(b, kVersion, 9);
     },
     nullptr, [](const FifoDataFile& f) { EXPECT_EQ(f.GetVersion(), 9u); }},
    {"NoFramesLoads",
     [](std::vector<u8>& b) { Patch<u32>(b, offsetof(FileHeader, frame_count), 0); }, nullptr,
     [](const FifoDataFile& f) { EXPECT_EQ(f.GetFrameCount(), 0u); }},
    {"ABPSizeOf300ReadsTheFirst256",
     [](std::vector<u8>& b) { Patch<u32>(b, offsetof(FileHeader, bp_mem_size), 300); }, nullptr,
     [](const FifoDataFile& f) { EXPECT_EQ(f.GetBPMem()[255], 0x010000FFu); }},
    {"ABPSizeOf10LeavesTheRestZero",
     [](std::vector<u8>& b) { Patch<u32>(b, offsetof(FileHeader, bp_mem_size), 10); }, nullptr,
     [](const FifoDataFile& f)
     {
       // The size counts words, not bytes: 10 fills entries 0 to 9.
       EXPECT_EQ(f.GetBPMem()[9], 0x01000009u);
       // The written log has a nonzero value in each of these words, so a loader that ignored the
       // size would fail at entry 10. The fatal check stops at the first wrong word instead of
       // reporting hundreds.
       for (u32 i = 10; i < FifoDataFile::BP_MEM_SIZE; ++i)
         ASSERT_EQ(f.GetBPMem()[i], 0u) << i;
     }},
    {"Version3HasNoTextureImage", [](std::vector<u8>& b) { Patch<u32>(b, kVersion, 3); }, nullptr,
     [](const FifoDataFile& f)
     {
       // The file still holds the marks 0xAB and 0xCD at the ends of its image, and neither may
       // reach the log.
       for (u32 i = 0; i < FifoDataFile::TEX_MEM_SIZE; ++i)
         ASSERT_EQ(f.GetTexMem()[i], 0) << i;
     }},
    {"Version1HasOldEFBCopies", [](std::vector<u8>& b) { Patch<u32>(b, kVersion, 1); }, nullptr,
     [](const FifoDataFile& f) { EXPECT_TRUE(f.HasOldEFBCopies()); }},
    {"TheWiiFlagIsBit0", [](std::vector<u8>& b) { Patch<u32>(b, offsetof(FileHeader, flags), 3); },
     nullptr,
     [](const FifoDataFile& f)
     {
       // The value 3 sets bits 0 and 1: the first makes it a Wii log, and GetFlags still returns
       // both.
       EXPECT_TRUE(f.GetIsWii());
       EXPECT_EQ(f.GetFlags(), 3u);
     }},
    {"TruncatedInAnUpdatesDataIsRefused",
     [](std::vector<u8>& b) { b.resize(UpdateDataOffset(b) + 4); }, "Failed to read VXF file.",
     nullptr},
    {"ABadMagicIsRefused", [](std::vector<u8>& b) { Patch<u32>(b, 0, 0x12345678); },
     "VXF file magic number is incorrect: got 12345678, expected 5a3c9e17", nullptr},
    {"AnotherMemorySizeIsRefused",
     [](std::vector<u8>& b) { Patch<u32>(b, offsetof(FileHeader, mem1_size), 0x02000000); },
     "Emulated memory size mismatch!\nCurrent: MEM1 01800000 (24 MiB), MEM2 04000000 (64 "
     "MiB)\nVXF: "
     "MEM1 02000000 (32 MiB), MEM2 04000000 (64 MiB)",
     nullptr},
    // The counts and sizes come from the file: each is checked against the bytes it holds
    // before anything is made for it.
    {"AFrameCountPastTheFileIsRefused",
     [](std::vector<u8>& b) { Patch<u32>(b, offsetof(FileHeader, frame_count), 0xFFFFFFFF); },
     "Failed to read VXF file.", nullptr},
    {"AnUpdateCountPastTheFileIsRefused",
     [](std::vector<u8>& b)
     {
       const u64 frames = Field<u64>(b, offsetof(FileHeader, frame_list_offset));
       // This count belongs to the first frame, so the loader has already accepted the header and
       // the frame list when it meets it.
       Patch<u32>(b, frames + offsetof(FileFrameInfo, num_memory_updates), 0x40000000);
     },
     "Failed to read VXF file.", nullptr},
    {"AFifoSizePastTheFileIsRefused",
     [](std::vector<u8>& b)
     {
       const u64 frames = Field<u64>(b, offsetof(FileHeader, frame_list_offset));
       Patch<u32>(b, frames + offsetof(FileFrameInfo, fifo_data_size), 0xFFFFFFF0);
     },
     "Failed to read VXF file.", nullptr},
    {"AnUpdateSizePastTheFileIsRefused",
     [](std::vector<u8>& b)
     {
       const u64 frames = Field<u64>(b, offsetof(FileHeader, frame_list_offset));
       const u64 updates = Field<u64>(b, frames + offsetof(FileFrameInfo, memory_updates_offset));
       // Two offsets deep: the frame and its update count are valid, and only the update's own
       // size is too large.
       Patch<u32>(b, updates + offsetof(FileMemoryUpdate, data_size), 0xFFFFFFFF);
     },
     "Failed to read VXF file.", nullptr},
    // The sizes become the memory map: none may be empty or claim more than 256 MiB.
    {"AnEmptyMEM1IsRefused",
     [](std::vector<u8>& b) { Patch<u32>(b, offsetof(FileHeader, mem1_size), 0); },
     "The VXF's memory sizes are invalid: MEM1 00000000, MEM2 04000000", nullptr},
    {"AMEM2PastItsSpanIsRefused",
     [](std::vector<u8>& b) { Patch<u32>(b, offsetof(FileHeader, mem2_size), 0x10000001); },
     "The VXF's memory sizes are invalid: MEM1 01800000, MEM2 10000001", nullptr},
};

// A class apart from FifoDataFileTest, so that the plain tests below can go on using TEST_F
// without a parameter.
class FifoDataFileLoadTest : public FifoDataFileTest, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(FifoDataFileLoadTest, LoadsOrRefusesAsTheFileSays)
{
  const LoadCase& test = GetParam();
  // Serialised anew for each case, so no patch carries over into another.
  std::vector<u8> bytes = VxfWriter::Serialize(*SampleLog());
  test.patch(bytes);
  const std::unique_ptr<FifoDataFile> log = LoadBytes(bytes);
  // The refusal text alone picks the branch: null means the file has to load without an alert,
  // otherwise it must give no log and raise that alert.
  if (test.refusal == nullptr)
  {
    ASSERT_NE(log, nullptr) << (m_alerts.texts().empty() ? "" : m_alerts.texts()[0]);
    test.check(*log);
    EXPECT_TRUE(m_alerts.texts().empty());
  }
  else
  {
    EXPECT_EQ(log, nullptr);
    EXPECT_TRUE(m_alerts.Saw(test.refusal))
        << (m_alerts.texts().empty() ? "no alert" : m_alerts.texts()[0]);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FifoDataFileLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FifoDataFileTest, EmptyOrMissingFilesLoadNothing)
{
  // No bytes and too few bytes are reported differently: size 0 has its own message, while two
  // bytes fail as a read.
  EXPECT_EQ(LoadBytes({}), nullptr);
  EXPECT_TRUE(m_alerts.Saw("VXF file size is 0; corrupt/incomplete file?"));
  // Cleared so that the next check cannot be met by the alert of the load before it.
  m_alerts.clear();
  EXPECT_EQ(LoadBytes({0x17, 0x9E}), nullptr);
  EXPECT_TRUE(m_alerts.Saw("Failed to read VXF file."));
  m_alerts.clear();
  // A file that does not open is no news to anyone.
  EXPECT_EQ(FifoDataFile::Load(m_folder / "missing.vxf", false), nullptr);
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(FifoDataFileTest, TheHeaderAloneSetsTheRunsMemorySizes)
{
  std::vector<u8> bytes = VxfWriter::Serialize(*SampleLog());
  // Both sizes differ from those of the running machine, which would refuse a full load. The
  // header-only load accepts them and writes them to the settings instead.
  Patch<u32>(bytes, offsetof(FileHeader, flags), FLAG_IS_WII);
  Patch<u32>(bytes, offsetof(FileHeader, mem1_size), 0x02000000);
  Patch<u32>(bytes, offsetof(FileHeader, mem2_size), 0x08000000);
  // Nothing past the header is read.
  bytes.resize(sizeof(FileHeader));
  const std::unique_ptr<FifoDataFile> log = LoadBytes(bytes, true);
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->GetIsWii());
  EXPECT_EQ(log->GetGameID(), "DKVN35");
  // The header still says one frame, but no frame has been read.
  EXPECT_EQ(log->GetFrameCount(), 0u);
  EXPECT_TRUE(Config::Get(Config::MAIN_RAM_OVERRIDE_ENABLE));
  EXPECT_EQ(Config::Get(Config::MAIN_MEM1_SIZE), 0x02000000u);
  EXPECT_EQ(Config::Get(Config::MAIN_MEM2_SIZE), 0x08000000u);
}
} // namespace
