// The Triforce media board on a started arcade machine: its command entry, the offset map onto
// guest memory, buffers and backing files (in a scratch Triforce folder), the command blocks, the
// EXI baseboard it signals, and savestates.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Network/SocketHeaders.h"
#include "Core/Boot/Boot.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/CoreTiming.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/CPU.h"
#include "Core/HW/DVD/AMMediaboard.h"
#include "Core/HW/DVD/AMMediaboardNetwork.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/EXI/EXI.h"
#include "Core/HW/EXI/EXI_Channel.h"
#include "Core/HW/EXI/EXI_DeviceBaseboard.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/SystemTimers.h"
#include "DiscIO/Enums.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "MMIO/MMIO.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/TempFolder.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace
{
using Bytes = std::vector<u8>;

constexpr u32 kBuffer = 0x00100000;
const std::string kGuestDir = VELMORA_TEST_BINARY_DIR "/guest/";

Bytes FileBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes Pattern(std::size_t size, u8 seed)
{
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<u8>(seed + i * 7);
  return bytes;
}

u32 LE32(const Bytes& bytes, std::size_t at)
{
  return u32{bytes[at]} | (u32{bytes[at + 1]} << 8) | (u32{bytes[at + 2]} << 16) |
         (u32{bytes[at + 3]} << 24);
}

class AMMediaboardTest : public ConsoleFixture
{
protected:
  void SetUp() override
  {
    ConsoleFixture::SetUp();
    m_saved_folder = File::GetUserPath(File::D_TRIUSER_IDX);
    File::SetUserPath(File::D_TRIUSER_IDX, m_folder.Path().string() + "/");
    Start("SEJE01");
  }
  // A fresh arcade machine running the game of that ID.
  void Start(const std::string& game_id)
  {
    StartMachine({.hardware = GuestMachine::Hardware::Full,
                  .boot_translation = false,
                  .game_id = game_id,
                  .triforce = true});
  }
  void TearDown() override
  {
    // The board's "OSReport" hooks stay installed until the map is cleared.
    HLE::ClearHookMap();
    m_machine.reset();
    m_system.SetIsTriforce(false);
    File::SetUserPath(File::D_TRIUSER_IDX, m_saved_folder);
    ConsoleFixture::TearDown();
  }

  Memory::MemoryManager& Mem() { return m_system.GetMemory(); }
  Bytes RAM(u32 address, u32 size)
  {
    Bytes bytes(size);
    Mem().CopyFromEmu(bytes.data(), address, size);
    return bytes;
  }
  void PutRAM(u32 address, const Bytes& bytes)
  {
    Mem().CopyToEmu(address, bytes.data(), bytes.size());
  }

  // One command with unscrambled words: the command byte, the offset, the DMA address and length.
  bool Run(u8 command, u32 offset, u32 address = kBuffer, u32 length = 32, u32* immediate = nullptr)
  {
    std::array<u32, 3> words{command, offset / 4, length};
    u32 result = 0;
    const bool handed_back = AMMediaboard::ExecuteCommand(words, result, address, length);
    if (immediate)
      *immediate = result;
    return handed_back;
  }
  Bytes ReadBoard(u32 offset, u32 length)
  {
    Mem().Memset(kBuffer, 0xEE, 0x400);
    EXPECT_FALSE(Run(0xA8, offset, kBuffer, length));
    return RAM(kBuffer, length);
  }
  void WriteBoard(u32 offset, const Bytes& bytes)
  {
    PutRAM(kBuffer, bytes);
    EXPECT_FALSE(Run(0xAA, offset, kBuffer, static_cast<u32>(bytes.size())));
  }
  // A command block with its ID, written through the register window, then started.
  void RegisterBlock(u16 id, const std::array<u32, 7>& words = {})
  {
    Bytes block(32);
    block[2] = static_cast<u8>(id);
    block[3] = static_cast<u8>(id >> 8);
    for (std::size_t i = 0; i < words.size(); ++i)
      for (int b = 0; b < 4; ++b)
        block[4 + 4 * i + b] = static_cast<u8>(words[i] >> (8 * b));
    WriteBoard(0x84000020, block);
  }
  std::string Path(const std::string& name) { return m_folder / name; }

  // Lets emulated time pass, running the events that fall due.
  void Advance(s64 ticks)
  {
    CoreTiming::CoreTimingManager& timing = m_system.GetCoreTiming();
    PowerPC::PowerPCState& ppc = m_system.GetPPCState();
    const s64 target = timing.GetTicks() + ticks;
    while (timing.GetTicks() < target)
    {
      ppc.cycles_left -=
          static_cast<s32>(std::min<s64>(target - timing.GetTicks(), ppc.cycles_left));
      timing.Advance();
    }
  }

  // A media-board disc packed by disc-pack: the guest program with a boot record of game code
  // "KP" (type 3), and data.bin holding `data`. Returns the folder's main.dol.
  std::string PackArcadeDisc(const Bytes& data)
  {
    const std::filesystem::path files = m_folder.Path() / "files";
    std::filesystem::create_directory(files);
    Bytes boot_id(0x1E0, 0);
    std::memcpy(boot_id.data(), "BTID", 4);
    boot_id[0x32] = 'K';
    boot_id[0x33] = 'P';
    boot_id[0x60] = 'S';
    std::memcpy(boot_id.data() + 0x80, "BOARD TEST", 10);
    WriteFile((files / "boot.id").string(), boot_id);
    WriteFile((files / "data.bin").string(), data);
    const std::string disc = (m_folder.Path() / "disc").string();
    const TestPeer::PeerResult packed =
        TestPeer::RunProgram({VELMORA_DISC_PACK, "--dol", kGuestDir + "am_mediaboard.dol",
                              "--apploader", kGuestDir + "apploader.elf", "--files", files.string(),
                              "--id", "GKPJ6E", "--title", "Board test", "--folder", disc});
    EXPECT_EQ(packed.status, 0) << packed.out;
    return disc + "/sys/main.dol";
  }

  // Packs the guest program with data.bin, starts the machine of its game and boots it; returns
  // data.bin's disc offset (0 when a step failed).
  u32 BootArcadeProgram(const Bytes& data)
  {
    const std::string disc = PackArcadeDisc(data);
    std::unique_ptr<DiscIO::VolumeDisc> volume = DiscIO::CreateDisc(disc);
    if (!volume || volume->GetVolumeType() != DiscIO::Platform::Triforce)
      return 0;
    const std::string game_id = volume->GetGameID(DiscIO::PARTITION_NONE);
    const auto file = volume->GetFileSystem(DiscIO::PARTITION_NONE)->FindFileInfoByPath("data.bin");
    if (!file)
      return 0;
    const u32 data_offset = static_cast<u32>(file->GetOffset());
    volume.reset();

    // The machine of that game, booted from the disc through the emulated boot ROM.
    Start(game_id);
    std::unique_ptr<BootParameters> boot = BootParameters::GenerateFromPath(disc);
    if (!boot || !SConfig::GetInstance().SetPathsAndGameMetadata(m_system, *boot) ||
        !m_system.IsTriforce())
    {
      return 0;
    }
    Core::CPUThreadGuard guard(m_system);
    return CBoot::BootUp(m_system, guard, std::move(boot)) ? data_offset : 0;
  }

  ExpansionInterface::CEXIBaseboard& Baseboard()
  {
    return static_cast<ExpansionInterface::CEXIBaseboard&>(
        *m_system.GetExpansionInterface().GetChannel(0)->GetDevice(4));
  }

  TempFolder m_folder;
  std::string m_saved_folder;
  AlertRecorder m_alerts;
};
} // namespace

TEST_F(AMMediaboardTest, StartsWithItsFilesAndReportsTheMissingFirmware)
{
  for (const char* name : {"trinetcfg.bin", "trinetctrl.bin", "triextra.bin", "tridimm_SEJE01.bin",
                           "backup_SEJE01.bin", "tribackup_SEJE01.bin"})
  {
    EXPECT_TRUE(File::Exists(Path(name))) << name;
  }
  ASSERT_EQ(m_alerts.texts().size(), 1u);
  EXPECT_EQ(m_alerts.texts()[0], "Failed to open segaboot.gcm(" + Path("segaboot.gcm") +
                                     "), which is required for test menus.");
  EXPECT_FALSE(AMMediaboard::IsTestMenuAvailable());
  EXPECT_EQ(m_system.GetExpansionInterface().GetChannel(0)->GetDevice(4)->m_device_type,
            ExpansionInterface::EXIDeviceKind::Baseboard);
}

TEST_F(AMMediaboardTest, MakesItsFolderInAFreshUserFolder)
{
  m_machine.reset();
  const std::string folder = (m_folder.Path() / "user" / "Triforce").string() + "/";
  File::SetUserPath(File::D_TRIUSER_IDX, folder);
  m_alerts.clear();
  Start("SEJE01");
  for (const char* name : {"trinetcfg.bin", "tridimm_SEJE01.bin", "tribackup_SEJE01.bin"})
    EXPECT_TRUE(File::Exists(folder + name)) << name;
  ASSERT_EQ(m_alerts.texts().size(), 1u) << "only the missing firmware image";
  EXPECT_TRUE(m_alerts.Saw("which is required for test menus."));
}

TEST_F(AMMediaboardTest, LoadsTheFirmwareImageAndReadsItInFirmwareMode)
{
  const Bytes firmware = Pattern(0x1000, 3);
  WriteFile(Path("segaboot.gcm"), firmware);
  Start("SEJE01");
  EXPECT_TRUE(AMMediaboard::IsTestMenuAvailable());

  // 32 bytes to 0x600000 switch reads below the disc size to the image, until an inquiry.
  WriteBoard(0x600000, Bytes(32, 0));
  EXPECT_EQ(ReadBoard(0x100, 64), Bytes(firmware.begin() + 0x100, firmware.begin() + 0x140));
  EXPECT_EQ(ReadBoard(0x1FFFE0, 32), Bytes(32, 0xFF)) << "the rest of the image is erased";
  // A guest write reaches the image at offset - 0x400000.
  WriteBoard(0x400020, Pattern(32, 90));
  EXPECT_EQ(ReadBoard(0x20, 32), Pattern(32, 90));
  EXPECT_FALSE(Run(0x12, 0));
  LogCapture log({"AMMB"});
  EXPECT_TRUE(Run(0xA8, 0x100, kBuffer, 64)) << "back to the DIMM disc, which has no reader yet";
  EXPECT_TRUE(log.Contains("No DIMM disc yet"));
}

TEST_F(AMMediaboardTest, CommandEntryDescramblesWithTheKeysOfLowMemory)
{
  // All keys 0 and nothing at guest address 0: the words pass unchanged.
  std::array<u32, 3> words{0x000000A8, 0x80000000 / 4, 32};
  u32 immediate = 0;
  EXPECT_FALSE(AMMediaboard::ExecuteCommand(words, immediate, kBuffer, 32));
  EXPECT_EQ(words, (std::array<u32, 3>{0x000000A8, 0x20000000, 32}));
  EXPECT_EQ(RAM(kBuffer, 2), (Bytes{0x00, 0x01}));
  EXPECT_TRUE(HLE::GetHookedAddresses().empty());

  // Once address 0 holds a value, the next command installs the hooks and loads the keys.
  Mem().Write_U32(0x12345678, 0);
  Mem().Write_U32(0x9ABCDEF0, 4);
  Mem().Write_U32(0x0F1E2D3C, 8);
  words = {0x00000012, 0, 0};
  EXPECT_FALSE(AMMediaboard::ExecuteCommand(words, immediate, kBuffer, 0));
  const std::vector<u32> hooked = HLE::GetHookedAddresses();
  EXPECT_NE(std::find(hooked.begin(), hooked.end(), 0x813048B8u), hooked.end());
  EXPECT_NE(std::find(hooked.begin(), hooked.end(), 0x8130095Cu), hooked.end());

  // A command scrambled with those keys reads register word 0x80000100.
  std::array<u32, 3> keys{0x12345678, 0x9ABCDEF0, 0x0F1E2D3C};
  const std::array<u32, 3> plain{0x000000A8, 0x80000100 / 4, 32};
  for (std::size_t i = 0; i < 3; ++i)
    words[i] = plain[i] ^ keys[i];
  EXPECT_FALSE(AMMediaboard::ExecuteCommand(words, immediate, kBuffer, 32));
  EXPECT_EQ(words, plain);
  EXPECT_EQ(RAM(kBuffer, 4), (Bytes{0x1F, 0x1F, 0x1F, 0x00}));
  // The keys moved on with the command's upper half (0 here) and were loaded again.
  for (std::size_t i = 0; i < 3; ++i)
    words[i] = plain[i] ^ keys[i];
  EXPECT_FALSE(AMMediaboard::ExecuteCommand(words, immediate, kBuffer, 32));
  EXPECT_EQ(words, plain);
  // With address 0 cleared the keys stay 0 and the words pass as they are.
  Mem().Write_U32(0, 0);
  for (std::size_t i = 0; i < 3; ++i)
    words[i] = plain[i] ^ keys[i];
  EXPECT_FALSE(AMMediaboard::ExecuteCommand(words, immediate, kBuffer, 32));
  words = plain;
  EXPECT_FALSE(AMMediaboard::ExecuteCommand(words, immediate, kBuffer, 32));
  EXPECT_EQ(words, plain);

  // An unlisted command byte alerts and completes.
  m_alerts.clear();
  EXPECT_FALSE(Run(0x42, 0));
  ASSERT_EQ(m_alerts.texts().size(), 1u);
  EXPECT_EQ(m_alerts.texts()[0], "Unhandled Media Board Command:42000000");
}

TEST_F(AMMediaboardTest, TheFirmwareBootCheckSetsFirmwareMode)
{
  struct Case
  {
    const char* what;
    u32 flag;
    u32 marker;
    bool firmware;
  } cases[] = {
      {"flag set, no marker", 1, 0, true},
      {"flag set, marker present", 1, 0x0A536567, false},
      {"flag clear", 0, 0, false},
  };
  for (const Case& c : cases)
  {
    EXPECT_FALSE(Run(0x12, 0));
    Mem().Write_U32(c.flag, 0x011FFF00);
    Mem().Write_U32(c.marker, 0x0006BF70);
    Mem().Memset(kBuffer, 0xEE, 32);
    // A write at 0x2440 is ignored; it only carries the check.
    EXPECT_FALSE(Run(0xAA, 0x2440, kBuffer, 32));
    // In firmware mode reads come from the (erased) image; else from the DIMM disc.
    EXPECT_EQ(Run(0xA8, 0x10000, kBuffer, 32), !c.firmware) << c.what;
  }
}

TEST_F(AMMediaboardTest, TheOffsetMapReachesBuffersAndFiles)
{
  // Register words.
  Bytes gcam(32, 0xFF);
  std::memcpy(gcam.data(), "\0\0\0\x20GCAM", 8);
  EXPECT_EQ(ReadBoard(0x80000040, 32), gcam);
  EXPECT_EQ(ReadBoard(0x80000020, 16), Bytes(16, 0));
  struct Word
  {
    u32 offset;
    Bytes bytes;
  } words[] = {{0x80000000, {0, 1}},       {0x80000120, {0xFA, 1, 0, 0}},
               {0x80000140, {1, 0, 0, 0}}, {0x80000160, {0, 0, 0x1E, 0}},
               {0x80000180, {0, 0, 0, 0}}, {0x800001A0, {0xFF, 0xFF, 0xFF, 0xFF}}};
  for (const Word& w : words)
  {
    Bytes expected = w.bytes;
    expected.resize(8, 0xEE);
    EXPECT_EQ(ReadBoard(w.offset, 8), expected) << std::hex << w.offset;
  }
  m_alerts.clear();
  ReadBoard(0x80000200, 8);
  EXPECT_TRUE(m_alerts.Saw("80000200")) << "an unlisted register word";

  // The All.Net text: always 230 bytes, and only from its start.
  const Bytes allnet = ReadBoard(0x89010000, 240);
  const std::string text(allnet.begin(), allnet.begin() + 230);
  EXPECT_TRUE(text.starts_with("uri=")) << text;
  EXPECT_TRUE(text.ends_with("&region_name3=export&end")) << text;
  EXPECT_EQ(allnet[230], 0xEE);
  {
    LogCapture log({"AMMB"});
    EXPECT_EQ(ReadBoard(0x89010004, 32), Bytes(32, 0xEE));
    EXPECT_TRUE(
        log.Contains("GC-AM: Read overflow: offset=0x00000004, length=230, source_size=230"));
  }

  // Windows onto one buffer alias: the register block written at 0x84000020 shows at 0x1F900020.
  WriteBoard(0x84000030, Pattern(16, 1));
  EXPECT_EQ(ReadBoard(0x1F900030, 16), Pattern(16, 1));
  WriteBoard(0x1FA00100, Pattern(32, 2));
  EXPECT_EQ(ReadBoard(0x89180100, 32), Pattern(32, 2)) << "the work buffer's windows";
  // 0x84000000 with 32 bytes is the register reply; with 64 the media buffer itself.
  EXPECT_EQ(ReadBoard(0x84000000, 32), Bytes(32, 0));
  const Bytes media = ReadBoard(0x84000000, 64);
  EXPECT_EQ(Bytes(media.begin() + 0x30, media.end()), Pattern(16, 1));

  // Files: the backup lands at position 0 whatever the offset.
  WriteBoard(0x1234, Pattern(8, 5));
  EXPECT_EQ(FileBytes(Path("backup_SEJE01.bin")), Pattern(8, 5));
  WriteBoard(0, Pattern(128, 6));
  EXPECT_EQ(FileBytes(Path("trinetcfg.bin")), Pattern(128, 6));
  EXPECT_EQ(ReadBoard(0, 128), Pattern(128, 6));
  Bytes zero_first = Pattern(128, 7);
  zero_first[0] = 0;
  WriteBoard(0x1FA00000, zero_first);
  EXPECT_EQ(FileBytes(Path("trinetcfg.bin")), Pattern(128, 6)) << "first byte 0: file untouched";
  WriteBoard(0x1FA00000, Pattern(128, 8));
  EXPECT_EQ(FileBytes(Path("trinetcfg.bin")), Pattern(128, 8));
  WriteBoard(0xFFFF0000, Pattern(32, 9));
  EXPECT_EQ(FileBytes(Path("trinetctrl.bin")), Pattern(32, 9));
  EXPECT_EQ(ReadBoard(0xFFFF0000, 32), Pattern(32, 9));
  WriteBoard(0x1FFEFFE0, Pattern(32, 10));
  EXPECT_EQ(FileBytes(Path("triextra.bin")), Pattern(32, 10));
  EXPECT_EQ(ReadBoard(0x1FFEFFE0, 32), Pattern(32, 10));

  // DIMM windows reach the file at offset - window start, through both windows.
  WriteBoard(0x1F000100, Pattern(64, 11));
  Bytes dimm = FileBytes(Path("tridimm_SEJE01.bin"));
  ASSERT_EQ(dimm.size(), 0x140u);
  EXPECT_EQ(Bytes(dimm.begin() + 0x100, dimm.end()), Pattern(64, 11));
  const Bytes dimm_data = Pattern(64, 11);
  EXPECT_EQ(ReadBoard(0xFF000120, 32), Bytes(dimm_data.begin() + 0x20, dimm_data.end()));
  WriteBoard(0xFF000000, Pattern(16, 12));
  EXPECT_EQ(ReadBoard(0x1F000000, 16), Pattern(16, 12));

  // The disc-size rule: below it writes are ignored, above it they alert.
  m_alerts.clear();
  WriteBoard(0x50000000, Pattern(32, 13));
  EXPECT_TRUE(m_alerts.texts().empty());
  WriteBoard(0x60000000, Pattern(32, 13));
  EXPECT_TRUE(m_alerts.Saw("60000000"));
  m_alerts.clear();
  ReadBoard(0x57058000, 32);
  EXPECT_TRUE(m_alerts.Saw("57058000"));
}

TEST_F(AMMediaboardTest, RegisterBlocksReportStatusAndProgress)
{
  // ID 0 changes nothing.
  RegisterBlock(0x0001);
  EXPECT_FALSE(Run(0xAB, 0, kBuffer, 0));
  const Bytes first = ReadBoard(0x84000000, 32);
  EXPECT_EQ(LE32(first, 0), 0x80010000u);
  EXPECT_EQ(LE32(first, 4), 0x20000000u);
  EXPECT_FALSE(Run(0xAB, 0, kBuffer, 0));
  EXPECT_EQ(ReadBoard(0x84000000, 32), first);

  // 0x0100: progress 80, 81, ... and status 5/100 from the 22nd call.
  for (u32 call = 1; call <= 22; ++call)
  {
    RegisterBlock(0x0100);
    EXPECT_FALSE(Run(0xAB, 0, kBuffer, 0));
    const Bytes reply = ReadBoard(0x84000000, 32);
    const u32 progress = std::min(79 + call, 100u);
    EXPECT_EQ(LE32(reply, 4), call < 22 ? 4u : 5u) << call;
    EXPECT_EQ(LE32(reply, 8), progress) << call;
  }
  // An execute command with a length is refused and leaves the block.
  RegisterBlock(0x0104);
  m_alerts.clear();
  EXPECT_FALSE(Run(0xAB, 0, kBuffer, 32));
  EXPECT_EQ(m_alerts.texts(), std::vector<std::string>{"Unhandled Media Board Execute:0104"});
  const Bytes kept = ReadBoard(0x84000020, 32);
  EXPECT_EQ(Bytes(kept.begin() + 2, kept.begin() + 4), (Bytes{0x04, 0x01}));

  // Serial and the test command writing "TSET\0KO " at the guest address in block word 4.
  RegisterBlock(0x0103);
  EXPECT_FALSE(Run(0xAB, 0, kBuffer, 0));
  const Bytes serial = ReadBoard(0x84000000, 32);
  EXPECT_EQ(serial[8], '-');
  RegisterBlock(0x0301, {0x55, 0, 0, 0x80200000});
  EXPECT_FALSE(Run(0xAB, 0, kBuffer, 0));
  EXPECT_EQ(RAM(0x00200000, 8), (Bytes{'T', 'S', 'E', 'T', 0, 'K', 'O', ' '}));
  EXPECT_EQ(LE32(ReadBoard(0x84000000, 32), 4), 0x55u);

  // A network command of the register table is not served: result -1.
  RegisterBlock(0x040B);
  EXPECT_FALSE(Run(0xAB, 0, kBuffer, 0));
  EXPECT_EQ(LE32(ReadBoard(0x84000000, 32), 4), 0xFFFFFFFFu);

  // SetupLink and SearchDevices only log.
  LogCapture log({"AMMB_NET"});
  RegisterBlock(0x0606, {0x00501234, 0x07, 0, 0x0100007F, 0, 0, 0});
  EXPECT_FALSE(Run(0xAB, 0, kBuffer, 0));
  RegisterBlock(0x0607, {0x00100000, 0x89FF0000});
  EXPECT_FALSE(Run(0xAB, 0, kBuffer, 0));
  const std::string text = log.Take();
  EXPECT_NE(text.find("GC-AM:  Size: (4660) "), std::string::npos) << text;
  EXPECT_NE(text.find("GC-AM:   IP:  (127.0.0.1)"), std::string::npos) << text;
  EXPECT_NE(text.find("SearchDevices: Bad data offset: 89ff0010"), std::string::npos) << text;
}

TEST_F(AMMediaboardTest, WrittenBlocksRaiseTheBaseboardInterrupt)
{
  ExpansionInterface::CEXIBaseboard& board = Baseboard();
  // First byte 2: a plain mapped write.
  Bytes plain = Pattern(32, 20);
  plain[0] = 2;
  WriteBoard(0x84000040, plain);
  EXPECT_EQ(ReadBoard(0x84000040, 32), plain);
  EXPECT_FALSE(board.IsInterruptSet());

  // First byte 1: the register block runs with the write column and raises status 4.
  RegisterBlock(0x0100);
  Bytes start(32, 0);
  start[0] = 1;
  WriteBoard(0x84000040, start);
  const Bytes reply = ReadBoard(0x84000000, 32);
  EXPECT_EQ(LE32(reply, 4), 5u);
  EXPECT_EQ(LE32(reply, 8), 100u);
  EXPECT_TRUE(board.IsInterruptSet());
}

TEST_F(AMMediaboardTest, TheNetworkBlockAndItsTestEvent)
{
  // A read of 0x88000000 with length 64 zero-fills 64 bytes.
  Bytes block(32, 0);
  block[2] = 0x01;
  block[3] = 0x03; // 0x0301, the test command
  block[4] = 0x77;
  block[8] = 0x00;
  block[9] = 0x00;
  block[10] = 0x30;
  block[11] = 0x80; // word 2: 0x80300000
  WriteBoard(0x89000200, block);
  Mem().Memset(kBuffer, 0xEE, 64);
  EXPECT_FALSE(Run(0xA8, 0x88000000, kBuffer, 64));
  EXPECT_EQ(RAM(kBuffer, 64), Bytes(64, 0));
  EXPECT_EQ(RAM(0x00300000, 8), (Bytes{'T', 'S', 'E', 'T', 0, 'K', 'O', ' '}));
  Bytes expected = block;
  expected[3] |= 0x80;
  EXPECT_EQ(ReadBoard(0x89000000, 32), expected) << "the block copy with bit 31";

  // A tenth of a millisecond later: 0x03020000, 2, 100 and a second interrupt.
  ExpansionInterface::CEXIBaseboard& board = Baseboard();
  for (int i = 0; i < 13; ++i)
    board.IsInterruptSet();
  EXPECT_FALSE(board.IsInterruptSet());
  const s64 delay = m_system.GetSystemTimers().GetTicksPerSecond() / 10000;
  Advance(delay - 100);
  EXPECT_EQ(ReadBoard(0x89000000, 32), expected) << "not yet";
  Advance(200);
  const Bytes late = ReadBoard(0x89000000, 32);
  EXPECT_EQ(LE32(late, 0), 0x03020000u);
  EXPECT_EQ(LE32(late, 4), 2u);
  EXPECT_EQ(LE32(late, 8), 100u);
  EXPECT_TRUE(board.IsInterruptSet());

  // Network configuration pending: the next 128-byte mapped read gives the stored file.
  Bytes config = Pattern(128, 30);
  config[0] = 0;
  WriteFile(Path("trinetcfg.bin"), config);
  block.assign(32, 0);
  block[2] = 0x04;
  block[3] = 0x01; // 0x0104
  WriteBoard(0x89000200, block);
  EXPECT_FALSE(Run(0xA8, 0x88000000, kBuffer, 32));
  config[0] = 2;
  EXPECT_EQ(ReadBoard(0x1FA00000, 128), config);
  EXPECT_NE(ReadBoard(0x1FA00000, 128), config) << "only once";
}

TEST_F(AMMediaboardTest, GameTypesAndTheInquiryReply)
{
  struct Case
  {
    const char* id;
    int type;
    u32 inquiry;
    bool alert;
  } cases[] = {
      {"SGGE01", 1, 0x21484100, false}, {"SHAE01", 2, 0x21484100, false},
      {"SKPE01", 3, 0x29484100, false}, {"SNLE01", 4, 0x29484100, false},
      {"SEYE01", 5, 0x21484100, false}, {"SHJE01", 6, 0x21484100, false},
      {"SLKE01", 7, 0x29484100, false}, {"SGXE01", 8, 0x21484100, false},
      {"SFXE01", 9, 0x29484100, false}, {"S00E01", 10, 0x29484100, false},
      {"SEJ", 5, 0x21484100, false},    {"SQQE01", 5, 0x21484100, true},
  };
  for (const Case& c : cases)
  {
    SConfig::GetInstance().SetRunningGameMetadata(c.id);
    m_alerts.clear();
    EXPECT_EQ(AMMediaboard::GetGameType(), c.type) << c.id;
    u32 immediate = 0;
    EXPECT_FALSE(Run(0x12, 0, kBuffer, 0, &immediate));
    EXPECT_EQ(immediate, c.inquiry) << c.id;
    EXPECT_EQ(!m_alerts.texts().empty(), c.alert) << c.id;
  }
  m_alerts.clear();
  SConfig::GetInstance().SetRunningGameMetadata("SQQE01");
  AMMediaboard::GetGameType();
  EXPECT_EQ(m_alerts.texts()[0], "Unknown game ID:00005151, using default controls.");
}

TEST_F(AMMediaboardTest, TransfersNearTheEndOfGuestMemoryWriteNothingPastIt)
{
  const u32 ram = Mem().GetRamSizeReal();
  const u32 tail = ram - 16;
  struct Case
  {
    const char* what;
    u8 command;
    u32 offset;
    const char* message;
  } cases[] = {
      {"zero register fill", 0xA8, 0x80000020, "GC-AM: Memory buffer too small"},
      {"0xFF register fill", 0xA8, 0x80000040, "GC-AM: Memory buffer too small"},
      {"network block fill", 0xA8, 0x88000000, "GC-AM: Memory buffer too small"},
      {"buffer to guest", 0xA8, 0x1FA00000, "GC-AM: Memory buffer too small"},
      {"guest to buffer", 0xAA, 0x1FA00000, "GC-AM: Memory buffer too small"},
      {"file to guest", 0xA8, 0x1F000000, "GC-AM: Read overflow: address="},
      {"guest to file", 0xAA, 0x1F000000, "GC-AM: Write overflow: address="},
      {"buffer past its end", 0xA8, 0x1EFFFFF0 + 0x0, "GC-AM: Read overflow: offset="},
      {"firmware image", 0xAA, 0x5FFFF0, "GC-AM: Write overflow: offset="},
  };
  WriteBoard(0x600000, Bytes(32, 0));
  for (const Case& c : cases)
  {
    PutRAM(tail, Bytes(16, 0xAB));
    LogCapture log({"AMMB"});
    const bool far_buffer = std::string(c.what).find("past") != std::string::npos ||
                            std::string(c.what).find("firmware") != std::string::npos;
    EXPECT_FALSE(Run(c.command, c.offset, far_buffer ? kBuffer : tail, 0x8600));
    EXPECT_TRUE(log.Contains(c.message)) << c.what << "\n" << log.Take();
    EXPECT_EQ(RAM(tail, 16), Bytes(16, 0xAB)) << c.what;
  }
  // A DIMM disc read that does not fit goes back to the drive.
  EXPECT_FALSE(Run(0x12, 0));
  EXPECT_TRUE(Run(0xA8, 0x1000, tail, 64));
}

TEST_F(AMMediaboardTest, ASavestateGivesTheSameReplies)
{
  RegisterBlock(0x0100);
  EXPECT_FALSE(Run(0xAB, 0, kBuffer, 0));
  WriteBoard(0x1FA00000, Pattern(64, 40));
  std::vector<u8> saved = SaveToBuffer([](PointerWrap& p) { AMMediaboard::DoState(p); });
  const Bytes reply = ReadBoard(0x84000000, 32);

  RegisterBlock(0x0100);
  EXPECT_FALSE(Run(0xAB, 0, kBuffer, 0));
  WriteBoard(0x1FA00000, Pattern(64, 41));
  ASSERT_TRUE(LoadFromBuffer(saved, [](PointerWrap& p) { AMMediaboard::DoState(p); }));
  EXPECT_EQ(ReadBoard(0x84000000, 32), reply);
  EXPECT_EQ(ReadBoard(0x1FA00000, 64), Pattern(64, 40));
  RegisterBlock(0x0100);
  EXPECT_FALSE(Run(0xAB, 0, kBuffer, 0));
  EXPECT_EQ(LE32(ReadBoard(0x84000000, 32), 8), 81u) << "the progress counter came back";
  EXPECT_EQ(SaveToBuffer([](PointerWrap& p) { AMMediaboard::DoState(p); }).size(), saved.size());

  // A cut state fails to load.
  std::vector<u8> cut(saved.begin(), saved.begin() + saved.size() / 2);
  EXPECT_FALSE(LoadFromBuffer(cut, [](PointerWrap& p) { AMMediaboard::DoState(p); }));
}

TEST_F(AMMediaboardTest, AnArcadeDiscProgramDrivesTheBoardThroughTheDVDInterface)
{
  const Bytes data = Pattern(0x1000, 17);
  const u32 data_offset = BootArcadeProgram(data);
  ASSERT_NE(data_offset, 0u);
  Mem().Write_U32(data_offset, 0x2100);
  Mem().Write_U32(0x100, 0x2104);
  m_alerts.clear();

  const auto result = [this](u32 index) { return Mem().Read_U32(0x2000 + 4 * index); };
  GuestMachine::StepInterpreterWhile(m_system, 200'000'000, [&] { return result(0) != 1; });
  ASSERT_EQ(result(0), 1u) << "the program did not finish";

  EXPECT_EQ(result(1), 0x29484100u) << "inquiry of a type-3 game";
  EXPECT_EQ(result(2), 0x00000020u);
  EXPECT_EQ(result(3), 0x4743414Du) << "\"GCAM\"";
  EXPECT_EQ(result(4), 0x1F1F1F00u);
  EXPECT_EQ(result(5), 0x1F1F1F00u) << "the keys moved on as the guest moved them";
  EXPECT_EQ(result(6), 4u) << "boot status";
  EXPECT_EQ(result(7), 80u) << "boot progress";
  u32 sum = 0;
  for (std::size_t i = 0; i < 0x100; ++i)
    sum += data[i];
  EXPECT_EQ(result(8), sum) << "the DIMM disc read of data.bin";
  EXPECT_EQ(result(9), 0x83010000u) << "the block copy with bit 31";
  EXPECT_EQ(result(10), 0x03020000u) << "the test's end, a tenth of a millisecond later";
  EXPECT_EQ(result(11), 2u) << "two baseboard interrupts";
  EXPECT_EQ(result(12), 0x10u);
  EXPECT_EQ(result(13), 0x10u);
  EXPECT_EQ(result(14), 0x54534554u) << "\"TSET\"";
  EXPECT_EQ(result(15), 0x10u) << "an unlisted command byte still completes";
  EXPECT_EQ(m_alerts.texts(), std::vector<std::string>{"Unhandled Media Board Command:77000000"});
}

TEST_F(AMMediaboardTest, TheDVDInterfaceHandsItsCommandsToTheBoard)
{
  constexpr u32 kDI = 0x0C006000;
  MMIO::Mapping& mmio = *Mem().GetMMIOMapping();
  EXPECT_EQ(mmio.Read<u32>(kDI + 0x24), 9u) << "DICFG on an arcade system";
  EXPECT_EQ(mmio.Read<u32>(kDI + 0x04), 0u) << "DICVR: the cover is closed";
  const auto start = [&](u32 word0, u32 offset, u32 length)
  {
    mmio.Write<u32>(kDI + 0x00, 0x54);
    mmio.Write<u32>(kDI + 0x08, word0);
    mmio.Write<u32>(kDI + 0x0C, offset / 4);
    mmio.Write<u32>(kDI + 0x10, length);
    mmio.Write<u32>(kDI + 0x14, kBuffer);
    mmio.Write<u32>(kDI + 0x18, length);
    mmio.Write<u32>(kDI + 0x1C, 3);
  };

  // A board command completes at once.
  start(0xA8, 0x80000100, 32);
  EXPECT_EQ(mmio.Read<u32>(kDI + 0x1C) & 1, 0u);
  EXPECT_EQ(mmio.Read<u32>(kDI + 0x00) & 0x10, 0x10u) << "transfer complete";
  EXPECT_EQ(mmio.Read<u32>(kDI + 0x14), kBuffer + 32);
  EXPECT_EQ(mmio.Read<u32>(kDI + 0x18), 0u);
  EXPECT_EQ(RAM(kBuffer, 4), (Bytes{0x1F, 0x1F, 0x1F, 0x00}));

  // Before the boot hands the disc over, a DIMM disc read is the drive's ordinary read of the
  // disc in it, with the command byte moved to the top.
  const Bytes data = Pattern(0x1000, 23);
  std::unique_ptr<DiscIO::VolumeDisc> volume = DiscIO::CreateDisc(PackArcadeDisc(data));
  ASSERT_TRUE(volume);
  const u32 offset = static_cast<u32>(
      volume->GetFileSystem(DiscIO::PARTITION_NONE)->FindFileInfoByPath("data.bin")->GetOffset());
  m_system.GetDVDInterface().SetDisc(std::move(volume), {});
  // As the boot leaves the drive once it has read the disc ID.
  m_system.GetDVDInterface().ForceDrivePhase(DVD::DrivePhase::ReadyNoReads);
  Mem().Memset(kBuffer, 0xEE, 0x100);
  LogCapture log({"AMMB"});
  start(0xA8, offset, 0x100);
  EXPECT_EQ(mmio.Read<u32>(kDI + 0x08), 0xA8000000u);
  for (int i = 0; i < 1000 && (mmio.Read<u32>(kDI + 0x1C) & 1); ++i)
    Advance(100000);
  EXPECT_EQ(mmio.Read<u32>(kDI + 0x00) & 0x10, 0x10u);
  EXPECT_EQ(RAM(kBuffer, 0x100), Bytes(data.begin(), data.begin() + 0x100));
  EXPECT_TRUE(log.Contains("GC-AM: No DIMM disc yet for the read"));
  m_system.GetDVDInterface().SetDisc(nullptr, {});
}

TEST_F(AMMediaboardTest, ALoadedStateOpensFreshSocketsForTheRecordedOnes)
{
  std::vector<u8> saved = SaveToBuffer([](PointerWrap& p) { AMMediaboard::DoState(p); });
  ASSERT_GE(saved.size(), 32u);
  // The state ends with the bit set of open guest sockets: sockets 3 and 7.
  std::fill(saved.end() - 32, saved.end(), u8{0});
  saved[saved.size() - 32] = (1 << 3) | (1 << 7);
  ASSERT_TRUE(LoadFromBuffer(saved, [](PointerWrap& p) { AMMediaboard::DoState(p); }));
  const std::vector<u8> again = SaveToBuffer([](PointerWrap& p) { AMMediaboard::DoState(p); });
  EXPECT_EQ(again, saved) << "entries 3 and 7 hold host sockets, the others none";
  // Loading a state without them closes them again.
  std::fill(saved.end() - 32, saved.end(), u8{0});
  ASSERT_TRUE(LoadFromBuffer(saved, [](PointerWrap& p) { AMMediaboard::DoState(p); }));
  EXPECT_EQ(SaveToBuffer([](PointerWrap& p) { AMMediaboard::DoState(p); }), saved);
}

// The EXI baseboard through its byte protocol, as the channel drives it.
class EXIBaseboardTest : public AMMediaboardTest
{
};

TEST_F(EXIBaseboardTest, AnswersItsByteProtocol)
{
  ExpansionInterface::CEXIBaseboard& board = Baseboard();
  // Identification: 00 00, then 06 04 10 00 repeating (reads send nothing of their own).
  board.SetCS(1);
  board.ImmWrite(0x00000000, 2);
  EXPECT_EQ(board.ImmRead(4), 0x06041000u);
  EXPECT_EQ(board.ImmRead(4), 0x06041000u);

  // 01 00 10 00 and one byte set the backup offset; a 32-byte DMA reads bytes 0x10-0x2F.
  const Bytes backup = Pattern(0x100, 50);
  WriteFile(Path("tribackup_SEJE01.bin"), backup);
  Start("SEJE01");
  ExpansionInterface::CEXIBaseboard& fresh = Baseboard();
  fresh.SetCS(1);
  fresh.ImmWrite(0x01001000, 4);
  EXPECT_EQ(fresh.ImmRead(1), 0x01000000u);
  fresh.DMARead(kBuffer, 32);
  EXPECT_EQ(RAM(kBuffer, 32), Bytes(backup.begin() + 0x10, backup.begin() + 0x30));
  // Command 03 reads on from where the DMA left the file.
  fresh.SetCS(1);
  fresh.ImmWrite(0x03000000, 4);
  EXPECT_EQ(fresh.ImmRead(1), 0x01000000u);
  EXPECT_EQ(fresh.ImmRead(2) >> 16, (u32{backup[0x30]} << 8) | backup[0x31]);
  // A DMA write lands at the backup offset.
  PutRAM(kBuffer, Pattern(16, 60));
  fresh.DMAWrite(kBuffer, 16);
  const Bytes written = FileBytes(Path("tribackup_SEJE01.bin"));
  EXPECT_EQ(Bytes(written.begin() + 0x10, written.begin() + 0x20), Pattern(16, 60));

  // FF 00 00 00 raises ISR 2; the seven-byte 82 transfer answers FF FF FF FF 04 04 02.
  fresh.SetCS(1);
  fresh.ImmWrite(0xFF000000, 4);
  EXPECT_EQ(fresh.ImmRead(1), 0x08000000u);
  fresh.SetCS(1);
  fresh.ImmWrite(0x82000000, 4);
  EXPECT_EQ(fresh.ImmRead(3), 0x04040200u);
  EXPECT_FALSE(fresh.IsInterruptSet()) << "reading the ISR cleared the flag";

  // Without a read: 13 true polls, then false.
  const auto true_polls = [&fresh]
  {
    int polls = 0;
    while (fresh.IsInterruptSet() && polls < 100)
      ++polls;
    return polls;
  };
  fresh.SetCS(1);
  fresh.ImmWrite(0xFF000000, 4);
  fresh.ImmRead(1);
  EXPECT_EQ(true_polls(), 13);
  // The media board's interrupt: the expansion interface's own update is the first poll.
  ExpansionInterface::CEXIBaseboard::GenerateInterrupt(m_system.GetExpansionInterface(), 4);
  EXPECT_EQ(true_polls(), 12);

  // A new chip select restarts the command bytes.
  fresh.SetCS(1);
  fresh.ImmWrite(0x01, 1);
  fresh.SetCS(1);
  fresh.ImmWrite(0x00000000, 2);
  EXPECT_EQ(fresh.ImmRead(2), 0x06040000u);
}

TEST_F(EXIBaseboardTest, FixesTheRecordsOfTypeSixAndEightInPlace)
{
  Bytes backup = Pattern(2048, 70);
  WriteFile(Path("tribackup_SHJE01.bin"), backup);
  Start("SHJE01");
  const Bytes fixed = FileBytes(Path("tribackup_SHJE01.bin"));
  ASSERT_EQ(fixed.size(), backup.size());
  for (std::size_t record = 0; record < 1024; record += 512)
  {
    backup[record + 18] = 0x03;
    backup[record + 19] = 0x17;
    u16 sum = 0;
    for (std::size_t i = 12; i < 512; ++i)
      sum = static_cast<u16>(sum + backup[record + i]);
    backup[record + 10] = static_cast<u8>(sum >> 8);
    backup[record + 11] = static_cast<u8>(sum);
  }
  EXPECT_EQ(fixed, backup);
  EXPECT_FALSE(File::Exists(Path("tribackup_SHJE01.bin.new")));
  // The device works on the replaced file.
  ExpansionInterface::CEXIBaseboard& board = Baseboard();
  board.SetCS(1);
  board.ImmWrite(0x01000000, 4);
  board.ImmRead(1);
  board.DMARead(kBuffer, 32);
  EXPECT_EQ(RAM(kBuffer, 32), Bytes(backup.begin(), backup.begin() + 32));
}

TEST_F(EXIBaseboardTest, AFailedFixKeepsTheOldBackup)
{
  // The replacement cannot be written: a folder stands where it would go.
  const Bytes backup = Pattern(2048, 80);
  WriteFile(Path("tribackup_SGXE01.bin"), backup);
  std::filesystem::create_directory(Path("tribackup_SGXE01.bin.new"));
  LogCapture log({"SP1"});
  Start("SGXE01");
  EXPECT_EQ(FileBytes(Path("tribackup_SGXE01.bin")), backup);
  EXPECT_TRUE(log.Contains("the backup stays as it was"));
  ExpansionInterface::CEXIBaseboard& board = Baseboard();
  board.SetCS(1);
  board.ImmWrite(0x01000000, 4);
  board.ImmRead(1);
  board.DMARead(kBuffer, 32);
  EXPECT_EQ(RAM(kBuffer, 32), Bytes(backup.begin(), backup.begin() + 32)) << "the handle works";
}

TEST_F(EXIBaseboardTest, AnUnopenableBackupFallsBackToARandomTemporaryName)
{
  // A folder in place of the backup file: neither "rb+" nor "wb+" opens it.
  m_machine.reset();
  File::Delete(Path("tribackup_SEJE01.bin"));
  ASSERT_TRUE(std::filesystem::create_directory(Path("tribackup_SEJE01.bin")));
  m_alerts.clear();
  Start("SEJE01");
  EXPECT_TRUE(
      m_alerts.Saw("Failed to open " + Path("tribackup_SEJE01.bin") + "\nFile might be in use."));
  const std::string first = Baseboard().GetBackupPath();
  EXPECT_TRUE(first.starts_with(Path("tribackup_tmp_"))) << first;
  EXPECT_TRUE(first.ends_with("SEJE01.bin")) << first;
  Start("SEJE01");
  EXPECT_NE(Baseboard().GetBackupPath(), first) << "two starts in one second differ";
}

TEST_F(EXIBaseboardTest, ItsStateRoundTrips)
{
  ExpansionInterface::CEXIBaseboard& board = Baseboard();
  board.SetCS(1);
  board.ImmWrite(0xFF000000, 4);
  std::vector<u8> saved = SaveToBuffer([&](PointerWrap& p) { board.DoState(p); });
  EXPECT_EQ(saved.size(), 4u + 1u + 4u);
  board.SetCS(1);
  board.ImmWrite(0x00000000, 2);
  ASSERT_TRUE(LoadFromBuffer(saved, [&](PointerWrap& p) { board.DoState(p); }));
  EXPECT_EQ(board.ImmRead(1), 0x08000000u) << "the command bytes and position came back";
  EXPECT_TRUE(board.IsInterruptSet());
}

// The board's socket service over real host sockets on loopback, with Python peers; the cases
// that need an address of their own or a TAP device run in a private network namespace.
namespace
{
// A TCP server, a TCP client and a UDP echo for the socket commands. Each says "ready" in its
// status file once it listens (or has connected), then logs what it received.
constexpr const char* kPeerScript = R"(
import socket, sys, time
mode, out = sys.argv[1], sys.argv[2]
def status(text):
    with open(out + '.tmp', 'w') as f: f.write(text)
    import os; os.replace(out + '.tmp', out)
if mode == 'server':
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('127.0.0.1', int(sys.argv[3]))); s.listen(1); status('ready')
    c, _ = s.accept(); data = c.recv(1000); c.sendall(b'pong:' + data)
    status('got:' + data.decode()); c.recv(10); time.sleep(0.2)
elif mode == 'hold':
    s = socket.socket(); s.bind(('0.0.0.0', int(sys.argv[3]))); s.listen(1); status('ready')
    time.sleep(60)
elif mode == 'client':
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if int(sys.argv[5]): s.bind(('127.0.0.1', int(sys.argv[5])))
    s.connect((sys.argv[3], int(sys.argv[4]))); s.sendall(sys.argv[6].encode()); status('ready')
    time.sleep(5)
elif mode == 'retryclient':
    for attempt in range(500):
        try:
            s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(('127.0.0.1', int(sys.argv[5]))); s.connect((sys.argv[3], int(sys.argv[4])))
            break
        except OSError: s.close(); time.sleep(0.02)
    s.sendall(sys.argv[6].encode()); status('ready'); time.sleep(5)
elif mode == 'udp':
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('127.0.0.1', int(sys.argv[3])))
    status('ready'); data, peer = s.recvfrom(1000); s.sendto(data, peer); time.sleep(0.5)
)";

constexpr u32 kNet = 0x89040200; // the network buffer, as the board's offsets reach it
constexpr u32 kAddressRecord = kNet + 0x100;
constexpr u32 kLengthWord = kNet + 0x120;
constexpr u32 kReadSet = kNet + 0x140;
constexpr u32 kTimeout = kNet + 0x180;
constexpr u32 kData = kNet + 0x400;
// 16 bytes before the end of the work buffer.
constexpr u32 kWorkEnd = 0x891FFFF0;

bool InPrivateNetwork()
{
  return std::getenv("VELMORA_AMMB_PRIVATE_NETWORK") != nullptr;
}

class AMMediaboardNetworkTest : public AMMediaboardTest
{
protected:
  void SetUp() override
  {
    // The default rules fix the ports these cases use: on the host's own network, the suite's
    // processes (ctest runs them side by side) take turns. A private network has its own ports.
    if (!InPrivateNetwork())
    {
      m_port_lock = open("/tmp/velmora-ammb-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (m_port_lock >= 0)
        flock(m_port_lock, LOCK_EX);
    }
    AMMediaboardTest::SetUp();
    m_script = m_scratch.Write(
        "peer.py", std::span(reinterpret_cast<const u8*>(kPeerScript), std::strlen(kPeerScript)));
    OSD::ClearMessages();
  }

  // Runs a network block command; returns the reply the guest reads at 0x89000000.
  Bytes Net(u16 id, std::initializer_list<u32> parameters)
  {
    Bytes block(32);
    block[2] = static_cast<u8>(id);
    block[3] = static_cast<u8>(id >> 8);
    std::size_t at = 8;
    for (u32 value : parameters)
    {
      for (int b = 0; b < 4; ++b)
        block[at + b] = static_cast<u8>(value >> (8 * b));
      at += 4;
    }
    WriteBoard(0x89000200, block);
    EXPECT_FALSE(Run(0xA8, 0x88000000));
    return ReadBoard(0x89000000, 32);
  }
  s32 Result(u16 id, std::initializer_list<u32> parameters)
  {
    return static_cast<s32>(LE32(Net(id, parameters), 4));
  }
  s32 LastError() { return Result(0x0411, {0}); }
  s32 Socket(int type = SOCK_STREAM) { return Result(0x040B, {AF_INET, static_cast<u32>(type)}); }
  void PutAddress(const std::string& address, u16 port)
  {
    Bytes record(16);
    record[1] = AF_INET;
    record[2] = static_cast<u8>(port >> 8);
    record[3] = static_cast<u8>(port);
    const u32 a = inet_addr(address.c_str());
    std::memcpy(record.data() + 4, &a, 4);
    WriteBoard(kAddressRecord, record);
  }
  s32 Connect(s32 socket, const std::string& address, u16 port)
  {
    PutAddress(address, port);
    return Result(0x0404, {static_cast<u32>(socket), kAddressRecord, 16});
  }
  s32 Bind(s32 socket, const std::string& address, u16 port)
  {
    PutAddress(address, port);
    return Result(0x0402, {static_cast<u32>(socket), kAddressRecord, 16});
  }
  void ModifyMyIP(const std::string& address)
  {
    Bytes text(address.begin(), address.end());
    text.resize(32, 0);
    WriteBoard(kNet + 0x800, text);
    Net(0x0415, {kNet + 0x800});
  }
  void PutTimeout(s64 seconds, u32 microseconds)
  {
    Bytes record(16);
    for (int b = 0; b < 8; ++b)
      record[b] = static_cast<u8>(static_cast<u64>(seconds) >> (8 * b));
    for (int b = 0; b < 4; ++b)
      record[8 + b] = static_cast<u8>(microseconds >> (8 * b));
    WriteBoard(kTimeout, record);
  }

  // A Python peer; returns once it says it is ready.
  std::unique_ptr<TestPeer::BackgroundProgram> Peer(const std::vector<std::string>& arguments,
                                                    const std::string& status_name)
  {
    std::vector<std::string> argv{"/usr/bin/python3", m_script, arguments[0],
                                  m_scratch.File(status_name)};
    argv.insert(argv.end(), arguments.begin() + 1, arguments.end());
    auto peer = std::make_unique<TestPeer::BackgroundProgram>(argv);
    EXPECT_TRUE(WaitStatus(status_name, "ready")) << "the peer did not start";
    return peer;
  }
  bool WaitStatus(const std::string& status_name, const std::string& prefix)
  {
    for (int i = 0; i < 1000; ++i)
    {
      if (Status(status_name).starts_with(prefix))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string Status(const std::string& status_name)
  {
    std::ifstream in(m_scratch.File(status_name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void TearDown() override
  {
    AMMediaboardTest::TearDown();
    if (m_port_lock >= 0)
      close(m_port_lock);
  }

  TestPeer::ScratchDir m_scratch;
  std::string m_script;
  int m_port_lock = -1;
};
} // namespace

TEST(AMMediaboardRedirection, TranslatesEndpointsByTheRuleRanges)
{
  const auto range = [](std::string_view text) { return *Common::StringToIPv4EndpointRange(text); };
  const auto endpoint = [](const char* address, u16 port) {
    return Common::IPv4Endpoint{inet_addr(address), htons(port)};
  };
  struct Case
  {
    const char* from;
    const char* to;
    const char* address;
    u16 port;
    const char* want_address;
    u16 want_port;
  };
  const std::array<Case, 7> cases{{
      {"192.168.29.151:5000-5008", "127.0.0.1:5010-5018", "192.168.29.151", 5002, "127.0.0.1",
       5012},
      {"192.168.29.104-107", "127.0.0.1", "192.168.29.106", 80, "127.0.0.1", 80},
      {"192.168.13.0/24", "10.0.0.0/24", "192.168.13.77", 9000, "10.0.0.77", 9000},
      {"10.0.0.0/24", "127.0.0.1:7000-7001", "10.0.0.9", 65535, "127.0.0.1", 7001},
      // A range of every address and port: the reverse translation of such a rule once divided
      // by a span of 0 and crashed.
      {"0.0.0.0/0", "127.0.0.1", "1.2.3.4", 0, "127.0.0.1", 0},
      {"127.0.0.1", "0.0.0.0/0", "127.0.0.1", 4242, "0.0.0.0", 4242},
      {"0.0.0.0/0", "0.0.0.0/0", "203.0.113.9", 65535, "203.0.113.9", 65535},
  }};
  for (const Case& c : cases)
  {
    const Common::IPv4Endpoint got =
        AMMediaboard::TranslateEndpoint(range(c.from), range(c.to), endpoint(c.address, c.port));
    const Common::IPv4Endpoint want = endpoint(c.want_address, c.want_port);
    EXPECT_EQ(got.address, want.address) << c.from << " = " << c.to << " of " << c.address;
    EXPECT_EQ(got.GetPort(), want.GetPort()) << c.from << " = " << c.to << " of " << c.address;
  }

  // The defaults, both ways, and a list with a bad entry that keeps the others.
  const auto rules =
      AMMediaboard::ParseIPRedirections(Config::MAIN_TRIFORCE_IP_REDIRECTIONS.GetDefaultValue());
  ASSERT_EQ(rules.size(), 12u);
  EXPECT_EQ(AMMediaboard::RedirectForward(rules, endpoint("192.168.29.152", 5003))->GetPort(),
            5023);
  EXPECT_EQ(AMMediaboard::RedirectForward(rules, endpoint("192.168.13.77", 9000))->address,
            inet_addr("127.0.0.1"));
  EXPECT_FALSE(AMMediaboard::RedirectForward(rules, endpoint("10.1.1.1", 80)));
  const auto back = AMMediaboard::RedirectReverse(rules, endpoint("127.0.0.1", 5012));
  EXPECT_EQ(back->address, inet_addr("192.168.29.151"));
  EXPECT_EQ(back->GetPort(), 5002);
  LogCapture log({"AMMB"});
  const auto custom = AMMediaboard::ParseIPRedirections(
      "10.0.0.1=127.0.0.1 first,10.0.0.300=127.0.0.1 broken,no-equals,0.0.0.0/0=127.0.0.1");
  EXPECT_EQ(custom.size(), 2u);
  EXPECT_TRUE(log.Contains("Bad IP redirection string: 10.0.0.300=127.0.0.1 broken"));
  EXPECT_EQ(AMMediaboard::RedirectReverse(custom, endpoint("127.0.0.1", 1))->address,
            inet_addr("10.0.0.1"));
}

TEST_F(AMMediaboardNetworkTest, TheSocketTableHandsOutSlotsOneToSixtyThree)
{
  std::vector<s32> opened;
  for (int i = 0; i < 63; ++i)
    opened.push_back(Socket());
  std::vector<s32> want(63);
  std::iota(want.begin(), want.end(), 1);
  EXPECT_EQ(opened, want);
  EXPECT_EQ(Socket(), -1) << "every slot is taken";

  // The failed search went round to slot 0. With 1 and 2 free and the next slot at 2, socket
  // takes 2, then wraps past 0 to 1.
  EXPECT_EQ(Result(0x0403, {1}), 0);
  EXPECT_EQ(Result(0x0403, {2}), 0);
  EXPECT_EQ(Socket(), 1);
  EXPECT_EQ(Result(0x0403, {1}), 0);
  EXPECT_EQ(Socket(), 2);
  EXPECT_EQ(Socket(), 1);

  // Closing an invalid entry reports the host's error and leaves it invalid; the status byte 1
  // of closesocket is the block's own.
  EXPECT_EQ(Result(0x0403, {5}), 0);
  const Bytes reply = Net(0x0403, {5});
  EXPECT_EQ(static_cast<s32>(LE32(reply, 4)), -1);
  EXPECT_EQ(Socket(), 5) << "the entry is free again";
  LogCapture log({"AMMB"});
  EXPECT_EQ(Result(0x0403, {64}), -1);
  EXPECT_TRUE(log.Contains("GC-AM: Bad GuestSocket value: 64"));
}

TEST_F(AMMediaboardNetworkTest, AClientTalksToAServerThroughTheDefaultRedirection)
{
  auto server = Peer({"server", "5023"}, "server");
  const s32 s = Socket();
  ASSERT_GT(s, 0);
  EXPECT_EQ(Connect(s, "192.168.29.152", 5003), 0) << "redirected to 127.0.0.1:5023";
  EXPECT_EQ(LastError(), 70);
  const std::string ping = "ping from the board";
  WriteBoard(kData, Bytes(ping.begin(), ping.end()));
  EXPECT_EQ(Result(0x040A, {static_cast<u32>(s), kData, static_cast<u32>(ping.size())}),
            static_cast<s32>(ping.size()));
  EXPECT_TRUE(WaitStatus("server", "got:"));
  EXPECT_EQ(Status("server"), "got:" + ping);
  // A recv longer than the bytes the offset has receives nothing, once data
  // is there.
  LogCapture log({"AMMB_NET"});
  EXPECT_EQ(Result(0x0409, {static_cast<u32>(s), kWorkEnd, 0x20}), 0);
  EXPECT_TRUE(log.Contains("AMMBCommandRecv: Bad data offset or length: off=891ffff0 len=32"));
  const Bytes reply = Net(0x0409, {static_cast<u32>(s), kData + 0x100, 100});
  const s32 received = static_cast<s32>(LE32(reply, 4));
  EXPECT_EQ(received, static_cast<s32>(ping.size() + 5));
  EXPECT_EQ(reply[1], static_cast<u8>(s)) << "byte 1 is the low byte of the socket";
  const Bytes data = ReadBoard(kData + 0x100, static_cast<u32>(std::max(received, 0)));
  EXPECT_EQ(std::string(data.begin(), data.end()), "pong:" + ping);

  EXPECT_EQ(Result(0x0403, {static_cast<u32>(s)}), 0);
  EXPECT_EQ(server->Wait(std::chrono::seconds(10)), 0);
}

TEST_F(AMMediaboardNetworkTest, AnArcadeDiscProgramRunsTheSocketSequences)
{
  auto server = Peer({"server", "5023"}, "server");
  // The client keeps trying until the guest listens on the seat's port.
  TestPeer::BackgroundProgram client({"/usr/bin/python3", m_script, "retryclient",
                                      m_scratch.File("client"), "127.0.0.1", "5010", "5012",
                                      "hello world"});
  ASSERT_NE(BootArcadeProgram(Pattern(0x100, 3)), 0u);
  Mem().Write_U32(1, 0x2108);
  const auto result = [this](u32 index) { return Mem().Read_U32(0x2000 + 4 * index); };
  GuestMachine::StepInterpreterWhile(m_system, 400'000'000, [&] { return result(0) != 1; });
  ASSERT_EQ(result(0), 1u) << "the program did not finish: "
                           << [&]
  {
    std::string text;
    for (u32 i = 16; i < 36; ++i)
      text += fmt::format("[{}]={:08x} ", i, result(i));
    return text;
  }();

  EXPECT_EQ(result(16), 1u) << "socket";
  EXPECT_EQ(result(17), 0u) << "connect to 192.168.29.152:5003, the server on 127.0.0.1:5023";
  EXPECT_EQ(result(18), 19u) << "send";
  EXPECT_EQ(Status("server"), "got:ping from the guest");
  EXPECT_EQ(result(19), 24u) << "recv of the answer";
  EXPECT_EQ(result(20), 0x706F6E67u) << "\"pong\"";
  EXPECT_EQ(result(21), 0u) << "closesocket";
  EXPECT_EQ(result(22), 2u) << "the next slot";
  EXPECT_EQ(result(23), 0u) << "bind of 0.0.0.0:5000, on 127.0.0.1:5010";
  EXPECT_EQ(result(24), 0u) << "listen";
  EXPECT_EQ(static_cast<s32>(result(25)), -1) << "accept before the client";
  EXPECT_EQ(result(26), 70u);
  EXPECT_EQ(result(27), 3u) << "the accepted socket";
  // The client's 127.0.0.1:5012 as the seat's rule reports it.
  EXPECT_EQ(result(28), 5002u);
  EXPECT_EQ(result(29), 0xC0A81D97u) << "192.168.29.151";
  EXPECT_EQ(result(30), 5u);
  EXPECT_EQ(result(31), 0x68656C6Cu) << "\"hell\"";
  EXPECT_EQ(result(32), 1u) << "\" world\" waits on the accepted socket";
  EXPECT_EQ(result(33), 1u << 27) << "its bit (3) alone, in the first byte";
  EXPECT_EQ(result(34), 4u) << "socket through the register block";
  EXPECT_EQ(result(35), 0u);
}

TEST_F(AMMediaboardNetworkTest, ALoadedStateGivesTheRecordedSocketsFreshTCPSockets)
{
  std::vector<u8> saved = SaveToBuffer([](PointerWrap& p) { AMMediaboard::DoState(p); });
  std::fill(saved.end() - 32, saved.end(), u8{0});
  saved[saved.size() - 32] = (1 << 3) | (1 << 7);
  ASSERT_TRUE(LoadFromBuffer(saved, [](PointerWrap& p) { AMMediaboard::DoState(p); }));
  auto holder = Peer({"hold", "5805"}, "hold");
  EXPECT_EQ(Connect(3, "192.168.13.77", 5805), 0) << "an unconnected TCP socket";
  EXPECT_EQ(Connect(7, "192.168.13.77", 5805), 0);
  EXPECT_EQ(Connect(5, "192.168.13.77", 5805), -1) << "not recorded: invalid";
  EXPECT_EQ(Socket(), 1);
}

TEST_F(AMMediaboardNetworkTest, ConnectFailuresSetTheLastError)
{
  // A closed port on 127.0.0.1 (192.168.13.x goes there unchanged) refuses at once.
  const s32 s = Socket();
  EXPECT_EQ(Connect(s, "192.168.13.77", 9), -1);
  EXPECT_EQ(LastError(), -1);
  // Bad records leave the result as the block had it and the last error alone.
  LogCapture log({"AMMB_NET"});
  EXPECT_EQ(Result(0x0404, {static_cast<u32>(s), kAddressRecord, 8}), 0);
  EXPECT_EQ(Result(0x0404, {static_cast<u32>(s), 0x12345678, 16}), 0);
  EXPECT_TRUE(log.Contains("AMMBCommandConnect: Unexpected length: 8"));
  EXPECT_TRUE(log.Contains("AMMBCommandConnect: Bad address offset: 12345678"));
  EXPECT_EQ(LastError(), -1);
}

TEST_F(AMMediaboardNetworkTest, AListenerAcceptsWithoutWaitingAndReportsTheGuestAddress)
{
  // After the game sets its address, a bind to any address lands where the seat's rule says.
  ModifyMyIP("192.168.29.151");
  const s32 listener = Socket();
  EXPECT_EQ(Bind(listener, "0.0.0.0", 5000), 0) << "bound to 127.0.0.1:5010";
  EXPECT_EQ(Result(0x0408, {static_cast<u32>(listener), 4}), 0);
  WriteBoard(kLengthWord, {16, 0, 0, 0});
  const auto accept = [&] {
    return Result(0x0401, {static_cast<u32>(listener), kAddressRecord, kLengthWord});
  };
  EXPECT_EQ(accept(), -1) << "nobody has connected yet";
  EXPECT_EQ(LastError(), 70);

  // The client connects from 127.0.0.1:5012, which the seat's rule reports as 5002.
  auto client = Peer({"client", "127.0.0.1", "5010", "5012", "hello"}, "client");
  s32 accepted = -1;
  for (int i = 0; i < 200 && accepted < 0; ++i)
    accepted = accept();
  ASSERT_GT(accepted, 0);
  EXPECT_NE(accepted, listener);
  const Bytes record = ReadBoard(kAddressRecord, 16);
  EXPECT_EQ(record[1], AF_INET);
  EXPECT_EQ((record[2] << 8) | record[3], 5002);
  u32 address = 0;
  std::memcpy(&address, record.data() + 4, 4);
  EXPECT_EQ(address, inet_addr("192.168.29.151"));
  EXPECT_EQ(ReadBoard(kLengthWord, 1)[0], 16);
  EXPECT_EQ(Result(0x0409, {static_cast<u32>(accepted), kData, 5}), 5);
  EXPECT_EQ(ReadBoard(kData, 5), (Bytes{'h', 'e', 'l', 'l', 'o'}));

  // A short length word cuts the record; a bad address offset gives last error 14.
  WriteBoard(kLengthWord, {4, 0, 0, 0});
  EXPECT_EQ(Result(0x0401, {static_cast<u32>(listener), 0x12345678, kLengthWord}), -1);
  EXPECT_EQ(LastError(), 14);
}

TEST_F(AMMediaboardNetworkTest, AFailedBindShowsAMessageAndABindWithoutARuleTakesAnyAddress)
{
  auto holder = Peer({"hold", "5801"}, "hold");
  const s32 s = Socket();
  EXPECT_EQ(Bind(s, "0.0.0.0", 5801), -1);
  EXPECT_EQ(OSD::GetMessageTexts(), std::vector<std::string>{"Failed to bind socket 0.0.0.0:5801"});
  EXPECT_EQ(LastError(), 70);
  holder.reset();

  // No rule holds 0.0.0.0:5802 while the game has no address: the socket listens everywhere.
  const s32 other = Socket();
  EXPECT_EQ(Bind(other, "0.0.0.0", 5802), 0);
  EXPECT_EQ(Result(0x0408, {static_cast<u32>(other), 1}), 0);
  const std::string listening = TestPeer::Run("ss -ltnH 'sport = :5802'");
  EXPECT_NE(listening.find("0.0.0.0:5802"), std::string::npos) << listening;
}

TEST_F(AMMediaboardNetworkTest, SelectWaitsForItsTimeOutAndWritesTheReadySets)
{
  auto echo = Peer({"udp", "5803"}, "udp");
  const s32 a = Socket(SOCK_DGRAM);
  const s32 b = Socket(SOCK_DGRAM);
  EXPECT_EQ(Connect(a, "127.0.0.1", 5803), 0);
  EXPECT_EQ(Connect(b, "127.0.0.1", 5803), 0);
  Bytes set(32);
  set[a / 8] |= static_cast<u8>(1 << (a % 8));
  set[b / 8] |= static_cast<u8>(1 << (b % 8));
  const auto select = [&](u32 timeout_offset)
  {
    WriteBoard(kReadSet, set);
    const auto start = std::chrono::steady_clock::now();
    const s32 result = Result(0x040C, {64, kReadSet, 0, 0, timeout_offset});
    return std::pair{result, std::chrono::steady_clock::now() - start};
  };
  PutTimeout(0, 0);
  auto [ready, took] = select(kTimeout);
  EXPECT_EQ(ready, 0);
  EXPECT_LT(took, std::chrono::milliseconds(90)) << "a zero record returns at once";
  EXPECT_EQ(ReadBoard(kReadSet, 32), Bytes(32)) << "nothing is ready";
  PutTimeout(0, 100000);
  std::tie(ready, took) = select(kTimeout);
  EXPECT_EQ(ready, 0);
  EXPECT_GE(took, std::chrono::milliseconds(95));

  // The echo answers b: only its bit comes back.
  WriteBoard(kData, {'x'});
  EXPECT_EQ(Result(0x040A, {static_cast<u32>(b), kData, 1}), 1);
  PutTimeout(5, 0);
  std::tie(ready, took) = select(kTimeout);
  EXPECT_EQ(ready, 1);
  Bytes want(32);
  want[b / 8] |= static_cast<u8>(1 << (b % 8));
  EXPECT_EQ(ReadBoard(kReadSet, 32), want);

  // A set offset near a buffer's end is refused and skipped.
  PutTimeout(0, 0);
  LogCapture log({"AMMB_NET"});
  EXPECT_EQ(Result(0x040C, {64, kWorkEnd, 0, 0, kTimeout}), 0);
  EXPECT_TRUE(log.Contains("Bad FDSET offset: 891ffff0"));
}

TEST_F(AMMediaboardNetworkTest, AGuestWaitingForEverLetsTheCoreStop)
{
  // select with no time-out record and a recv with no receive time-out, each on the CPU thread
  // until the core is asked to stop.
  const s32 a = Socket(SOCK_DGRAM);
  Bytes set(32);
  set[a / 8] = static_cast<u8>(1 << (a % 8));
  WriteBoard(kReadSet, set);
  Bytes block(32);
  block[2] = 0x0C;
  block[3] = 0x04;
  block[8] = 64;
  block[12] = static_cast<u8>(kReadSet);
  for (int i = 1; i < 4; ++i)
    block[12 + i] = static_cast<u8>(kReadSet >> (8 * i));
  WriteBoard(0x89000200, block);
  LogCapture log({"AMMB", "AMMB_NET"});
  std::atomic<bool> done = false;
  std::thread cpu(
      [&]
      {
        Run(0xA8, 0x88000000);
        done = true;
      });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "an infinite select waits";
  m_system.GetCPU().Stop();
  cpu.join();
  EXPECT_TRUE(log.Contains("AMMBCommandSelect: Infinite timout!"));
  EXPECT_TRUE(log.Contains("a socket wait ends: the emulation is stopping"));
  EXPECT_EQ(static_cast<s32>(LE32(ReadBoard(0x89000000, 32), 4)), -1);
  // A recv on a blocking socket without a receive time-out gives up the same way (it would wait
  // for ever here, with nothing ever sent to it).
  EXPECT_EQ(Result(0x0409, {static_cast<u32>(a), kData, 10}), -1);
}

TEST_F(AMMediaboardNetworkTest, AddressesAndSettingsOfTheService)
{
  // InetAddr reads the start of the network buffer, bounded to 16 bytes.
  const auto inet = [&](const std::string& text)
  {
    Bytes bytes(text.begin(), text.end());
    bytes.resize(32, 0);
    WriteBoard(0x1F800200, bytes);
    return static_cast<u32>(Result(0x0406, {0}));
  };
  EXPECT_EQ(inet("192.168.29.1"), inet_addr("192.168.29.1"));
  EXPECT_EQ(inet("not an address"), 0xFFFFFFFFu);
  EXPECT_EQ(inet("1234567890.1234567890"), 0u) << "too long: the result stays";
  Bytes full(0x1040, '1');
  WriteBoard(0x1F800200, full);
  EXPECT_EQ(Result(0x0406, {0}), 0) << "no NUL anywhere in the buffer";

  const s32 s = Socket();
  EXPECT_EQ(Result(0x0410, {static_cast<u32>(s), 250000, 1000, 2000}), 0);
  EXPECT_EQ(Result(0x0410, {40, 1, 2, 3}), -1) << "an invalid socket";
  // A receive time-out ends a recv with nothing to read, as the host's own would.
  const s32 udp = Socket(SOCK_DGRAM);
  EXPECT_EQ(Result(0x0410, {static_cast<u32>(udp), 250000, 1000, 150}), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Result(0x0409, {static_cast<u32>(udp), kData, 10}), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
  const u32 one = 1;
  WriteBoard(kData, {1, 0, 0, 0});
  EXPECT_EQ(Result(0x040E, {static_cast<u32>(s), SOL_SOCKET, SO_REUSEADDR, kData, sizeof(one)}), 0);
  EXPECT_EQ(Result(0x040E, {static_cast<u32>(s), SOL_SOCKET, SO_REUSEADDR, kWorkEnd + 14, 4}), 0)
      << "a value past the buffer is refused";
  EXPECT_EQ(Result(0x0414, {7}), 0);
  // The block's own word 1 stays the result of a command that writes none.
  EXPECT_EQ(LE32(Net(0x0415, {0x12345678}), 4), 0u);
}

// The cases that need addresses and devices of their own, run again in a private network.
TEST_F(AMMediaboardNetworkTest, InAPrivateNetworkNamespace)
{
  if (InPrivateNetwork())
    GTEST_SKIP() << "already inside";
  if (TestPeer::RunCommand("unshare -rn sh -c 'ip link set lo up' 2>/dev/null").status != 0)
    GTEST_SKIP() << "unshare -rn is refused on this machine: no private network namespace";
  const std::string script =
      "ip link set lo up && ip addr add 192.168.29.151/24 dev lo && "
      "VELMORA_AMMB_PRIVATE_NETWORK=1 exec " +
      TestPeer::ShellQuote(std::filesystem::read_symlink("/proc/self/exe").string()) +
      " --gtest_filter='AMMediaboardNetworkTest.*:AMMediaboardPrivateNetworkTest.*'";
  const TestPeer::PeerResult result = TestPeer::RunProgram({"unshare", "-rn", "sh", "-c", script});
  EXPECT_EQ(result.status, 0) << result.out;
}

class AMMediaboardPrivateNetworkTest : public AMMediaboardNetworkTest
{
protected:
  void SetUp() override
  {
    if (!InPrivateNetwork())
      GTEST_SKIP() << "runs inside the private network namespace of InAPrivateNetworkNamespace";
    AMMediaboardNetworkTest::SetUp();
  }
  void TearDown() override
  {
    // A skipped case started no machine.
    if (InPrivateNetwork())
      AMMediaboardNetworkTest::TearDown();
  }
};

TEST_F(AMMediaboardPrivateNetworkTest, AConnectToANetworkThatNeverAnswersTimesOut)
{
  // Addresses of 10.77.0.0/24 go to a TAP device nobody reads: the SYN gets no answer.
  const TestPeer::PeerResult tap = TestPeer::RunCommand(
      "ip tuntap add dev ammbtap0 mode tap && ip addr add 10.77.0.1/24 dev ammbtap0 && "
      "ip link set ammbtap0 up 2>&1");
  if (tap.status != 0)
    GTEST_SKIP() << "ip tuntap is refused here: " << tap.out;
  const s32 s = Socket();
  // Connect time-out 300 ms.
  EXPECT_EQ(Result(0x0410, {static_cast<u32>(s), 300000, 1000, 1000}), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Connect(s, "10.77.0.2", 80), -1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  EXPECT_EQ(LastError(), 70) << "timed out";

  // No route at all fails at once.
  const s32 t = Socket();
  EXPECT_EQ(Connect(t, "10.99.0.2", 80), -1);
  EXPECT_EQ(LastError(), -1);
  TestPeer::RunCommand("ip link del ammbtap0");
}

TEST_F(AMMediaboardPrivateNetworkTest, AGameAddressOfItsOwnConnectsFromTheSeatsPorts)
{
  // With the game's address set, connect binds the seat's ephemeral ports of 127.0.0.1 first.
  auto server = Peer({"server", "5023"}, "server");
  ModifyMyIP("192.168.29.151");
  const s32 s = Socket();
  EXPECT_EQ(Connect(s, "192.168.29.152", 5003), 0);
  const std::string connections = TestPeer::Run("ss -tnH state established");
  EXPECT_NE(connections.find("127.0.0.1:51"), std::string::npos) << connections;
  WriteBoard(kData, {'h', 'i'});
  EXPECT_EQ(Result(0x040A, {static_cast<u32>(s), kData, 2}), 2);
  EXPECT_TRUE(WaitStatus("server", "got:hi"));

  // A bind to the game's own address, which this namespace has, takes it without a rule.
  Config::SetCurrent(Config::MAIN_TRIFORCE_IP_REDIRECTIONS, std::string("10.0.0.1=127.0.0.1"));
  const s32 t = Socket();
  EXPECT_EQ(Bind(t, "192.168.29.151", 5804), 0);
  EXPECT_EQ(Result(0x0408, {static_cast<u32>(t), 1}), 0);
  const std::string listening = TestPeer::Run("ss -ltnH");
  EXPECT_NE(listening.find("192.168.29.151:5804"), std::string::npos) << listening;
}
