/*
 * Tests the EXI registers, the chip on channel 0 that serves the ROM, SRAM and clock, the SRAM
 * file, and the loading of fonts from dumps. The base fixture restarts the hardware with slot A
 * empty and sends commands the way a guest does: select, write the data register, start a transfer
 * through the control register. The SRAM tests then stop and start the hardware around a file,
 * because loading happens at start and writing at shutdown. The dump tests move the user folder to
 * a temporary one and restore it afterwards. Paths, settings and the region are global, so changes
 * to them reach the next hardware start.
 */
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Swap.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/HW/EXI/EXI.h"
#include "Core/HW/EXI/EXI_Channel.h"
#include "Core/HW/EXI/EXI_Device.h"
#include "Core/HW/EXI/EXI_DeviceIPL.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/Sram.h"
#include "Core/HW/SystemTimers.h"
#include "TestSupport/ChildProcess.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"

namespace
{
constexpr u32 kBase = 0x0C006800;

using ExpansionInterface::CEXIChannel;
using ExpansionInterface::EXIDeviceKind;

// The channels' register blocks lie 0x14 apart, so the immediate data of channel 2 is at
// 0x0C006800 + 0x28 + 0x10 = 0x0C006838.
u32 Channel(u32 index, u32 offset)
{
  return kBase + 0x14 * index + offset;
}

class EXITest : public BlockFixture
{
protected:
  // Slot A empty whatever user folder an earlier test left: a card changes the channel's status
  // and the SRAM's flash ID.
  void SetUp() override
  {
    BlockFixture::SetUp();
    Config::SetCurrent(Config::MAIN_SLOT_A, static_cast<int>(EXIDeviceKind::None));
    // The setting takes effect when the devices are created, so the hardware is started again
    // after it.
    HW::Shutdown(m_system);
    HW::Init(m_system);
  }

  void Write32(u32 address, u32 value) { Write<u32>(address, value); }
  u32 Read32(u32 address) { return Read<u32>(address); }

  // Selects channel 0's IPL device afresh and sends a command word.
  void IPLCommand(u32 command)
  {
    // Dropping the select ends the command before, so the next word is taken as a new command and
    // not as data. The value 2 is a select mask and means device 1.
    Write32(Channel(0, 0x00), 0);
    Write32(Channel(0, 0x00), 2u << 7);
    Write32(Channel(0, 0x10), command);
    // 3 in the length field means four bytes, bit 2 means write and bit 0 starts the transfer,
    // which makes 0x35.
    Write32(Channel(0, 0x0C), (3u << 4) | (1u << 2) | 1);
  }
  u32 IPLRead()
  {
    Write32(Channel(0, 0x0C), (3u << 4) | 1);
    return Read32(Channel(0, 0x10));
  }
  u8 IPLReadByte()
  {
    // A length field of 0 means one byte, which arrives in the top byte of the data register.
    Write32(Channel(0, 0x0C), 1);
    return static_cast<u8>(Read32(Channel(0, 0x10)) >> 24);
  }
  void IPLWriteByte(u8 byte)
  {
    Write32(Channel(0, 0x10), u32{byte} << 24);
    Write32(Channel(0, 0x0C), (1u << 2) | 1);
  }
  // The address sits above six low bits and bit 31 means write. Address 0x800004 becomes
  // 0x20000100 for a read and 0xA0000100 for a write.
  static u32 Command(bool write, u32 address) { return (write ? 0x80000000u : 0) | (address << 6); }

  ExpansionInterface::ExpansionInterfaceManager& m_exi = m_system.GetExpansionInterface();
};
} // namespace

TEST_F(EXITest, RegistersFollowTheirWriteRules)
{
  // Writing all ones sets the masks but clears the interrupt bits 0x002, 0x008 and 0x800, so they
  // are absent from 0x27F5. The results of the channels differ by 0x2000, the ROM disable, and by
  // 0x400, the device-change mask.
  const RegisterCase cases[] = {
      {"channel 0 starts with a device-change interrupt", Channel(0, 0), 32, false, 0, 0x800},
      {"channel 1 also selects its device 0", Channel(1, 0), 32, false, 0, 0x880},
      {"channel 2 starts clear", Channel(2, 0), 32, false, 0, 0},
      {"channel 0: masks, clock, ROM disable, chip selects; interrupts cleared", Channel(0, 0), 32,
       true, 0xFFFFFFFF, 0x27F5},
      {"channel 1 has no ROM disable", Channel(1, 0), 32, true, 0xFFFFFFFF, 0x07F5},
      {"channel 2 has no device-change bits", Channel(2, 0), 32, true, 0xFFFFFFFF, 0x03F5},
      {"DMA address is direct", Channel(1, 0x04), 32, true, 0x80001234, 0x80001234},
      {"DMA length is direct", Channel(2, 0x08), 32, true, 0x00000400, 0x00000400},
      {"immediate data is direct", Channel(2, 0x10), 32, true, 0xCAFEF00D, 0xCAFEF00D},
      {"a transfer with two chip selects waits", Channel(0, 0x0C), 32, true, 0x31, 0x31},
      {"only 32-bit handlers", Channel(0, 0x10), 16, false, 0, 0},
  };
  CheckRegisters(cases);
  EXPECT_FALSE(InterruptRaised(ProcessorInterface::INT_CAUSE_EXI));

  // A device change on slot B raises the device-change interrupt under its mask.
  Write32(Channel(1, 0), 0x400);
  m_system.GetExpansionInterface().GetChannel(1)->AddDevice(EXIDeviceKind::Dummy, 0);
  EXPECT_TRUE(InterruptRaised(ProcessorInterface::INT_CAUSE_EXI));
  // 0x800 clears the interrupt bit, and since 0x400 is not in the value the mask goes as well.
  Write32(Channel(1, 0), 0x800);
  EXPECT_FALSE(InterruptRaised(ProcessorInterface::INT_CAUSE_EXI));
}

TEST_F(EXITest, IPLDeviceAnswersWithTheSRAMAndTheClock)
{
  Sram& sram = m_system.GetSRAM();
  // The first four bytes are the clock, which the chip writes itself, so the pattern starts after
  // them.
  for (u32 i = 4; i < sizeof(Sram); ++i)
    sram[i] = static_cast<u8>(i * 7);

  // Reads from SRAM offset 4. The address moves on by itself while the chip stays selected, so 16
  // words cover bytes 4 to 67; the first is 0x1C232A31.
  IPLCommand(0x20000100);
  EXPECT_NE(Read32(Channel(0, 0)) & CEXIChannel::kTcInt, 0u) << "immediate completion";
  EXPECT_EQ(Read32(Channel(0, 0x0C)) & 1, 0u);
  for (u32 word = 0; word < 16; ++word)
  {
    const u32 offset = 4 + 4 * word;
    const u32 expected = (u32{sram[offset]} << 24) | (u32{sram[offset + 1]} << 16) |
                         (u32{sram[offset + 2]} << 8) | sram[offset + 3];
    EXPECT_EQ(IPLRead(), expected) << "word " << word;
  }

  // A write at an SRAM offset (in the command's address bits) changes that byte.
  IPLCommand(0xA0000100 | (0x10 << 6));
  Write32(Channel(0, 0x10), 0x5A000000);
  Write32(Channel(0, 0x0C), (1u << 2) | 1);
  EXPECT_EQ(sram[4 + 0x10], 0x5A);

  IPLCommand(0x20000000);
  const u32 rtc = IPLRead();
  const u32 now = ExpansionInterface::CEXIIPL::GetEmulatedTime(
      m_system, ExpansionInterface::CEXIIPL::kGameCubeEpoch);
  // The difference is unsigned, so a chip clock ahead of the host's would wrap to a huge number
  // and fail as well.
  EXPECT_LE(now - rtc, 2u) << "seconds since 2000";

  // DMA of the SRAM into guest memory; one that runs past RAM moves nothing.
  IPLCommand(0x20000100);
  Write32(Channel(0, 0x04), 0x00001000);
  Write32(Channel(0, 0x08), 64);
  // Bit 0 starts the transfer and bit 1 makes it a DMA. The copy begins at SRAM offset 4, so the
  // byte 0x5A written above appears at 0x10 in the buffer.
  Write32(Channel(0, 0x0C), 0x3);
  EXPECT_EQ(m_system.GetMemory().Read_U8(0x1000 + 0x10), 0x5A);
  IPLCommand(0x20000100);
  // The buffer starts 32 bytes before the end of RAM and is 64 bytes long, so half of it would lie
  // outside. The marker shows that the first half is not copied either.
  const u32 near_end = m_system.GetMemory().GetRamSizeReal() - 32;
  m_system.GetMemory().Write_U32(0x11223344, near_end);
  Write32(Channel(0, 0x04), near_end);
  Write32(Channel(0, 0x08), 64);
  Write32(Channel(0, 0x0C), 0x3);
  EXPECT_EQ(m_system.GetMemory().Read_U32(near_end), 0x11223344u);
  EXPECT_TRUE(m_alerts.Saw("Oversized range in GetPointerForRange"));
}

TEST_F(EXITest, DeviceChangeShowsTheSlotEmptyForASecond)
{
  const TempFolder folder;
  Config::SetCurrent(Config::MAIN_MEMCARD_B_PATH, folder / "card.raw");
  m_exi.ChangeDevice(1, 0, EXIDeviceKind::MemoryCard, CoreTiming::FromThread::CPU);
  // The change passes through an empty slot, so the guest can notice the old device leave before
  // the new one appears.
  AdvanceTicks(1000);
  EXPECT_EQ(m_exi.GetDevice(ExpansionInterface::Slot::B)->m_device_type, EXIDeviceKind::None);
  AdvanceTicks(m_system.GetSystemTimers().GetTicksPerSecond());
  EXPECT_EQ(m_exi.GetDevice(ExpansionInterface::Slot::B)->m_device_type, EXIDeviceKind::MemoryCard);
  EXPECT_EQ(m_exi.GetDevice(ExpansionInterface::Slot::SP1)->m_device_type, EXIDeviceKind::None);
  // GetDevice takes a select mask, where 2 means the device that AddDevice calls number 1.
  EXPECT_EQ(m_exi.GetChannel(0)->GetDevice(2)->m_device_type, EXIDeviceKind::MaskROM);
  // The card writes its file while the folder still exists.
  m_exi.GetChannel(1)->AddDevice(EXIDeviceKind::None, 0);
}

TEST_F(EXITest, MemoryCardSizeSettingSizesTheCardHeader)
{
  // Settings 0 to 4 double the size from 4 Mbit up, so 2 gives 4 << 2 = 16; values outside that
  // range, here -1 and 5, give 128.
  const std::pair<int, u16> cases[] = {{2, 16}, {0, 4}, {4, 64}, {-1, 128}, {5, 128}};
  for (const auto& [setting, mbits] : cases)
  {
    Config::SetCurrent(Config::MAIN_MEMORY_CARD_SIZE, setting);
    // The header is filled in at start, so a new setting needs a restart to show.
    HW::Shutdown(m_system);
    HW::Init(m_system);
    const auto& header = m_exi.GetChannel(1)->GetHeaderData();
    EXPECT_EQ((header.size_mbits[0] << 8) | header.size_mbits[1], mbits) << setting;
  }
}

TEST_F(EXITest, SavestateRoundTripsAndRestoresTheDevices)
{
  // Leaves the chip in the middle of a read, so the state has a position to keep and not just
  // start values.
  IPLCommand(0x20000100);
  IPLRead();
  m_exi.GetChannel(2)->AddDevice(EXIDeviceKind::AD16, 0);
  std::vector<u8> saved = ExpectRoundTrip(m_exi);
  // Removes the device that was saved, so the load has to create it again and cannot just fill in
  // the one present.
  m_exi.GetChannel(2)->AddDevice(EXIDeviceKind::None, 0);
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { m_exi.DoState(p); }));
  EXPECT_EQ(m_exi.GetDevice(ExpansionInterface::Slot::SP2)->m_device_type, EXIDeviceKind::AD16);
  EXPECT_EQ(SaveToBuffer([this](PointerWrap& p) { m_exi.DoState(p); }), saved);
}

// The SRAM file: loaded at start, written back at shutdown unless the run was given its own
// image, and never left half-written.
class SRAMFileTest : public EXITest
{
protected:
  void SetUp() override
  {
    EXITest::SetUp();
    // Restarted on a file of this test's own instead of the machine's fresh image.
    SConfig::GetInstance().m_sram_path = m_sram_path;
    HW::Shutdown(m_system);
    HW::Init(m_system);
  }
  void TearDown() override
  {
    // The path is cleared last, so that a shutdown during the base teardown still finds it.
    EXITest::TearDown();
    SConfig::GetInstance().m_sram_path.clear();
  }

  static std::vector<u8> ReadFile(const std::string& path)
  {
    std::vector<u8> bytes(File::GetSizeByPath(path));
    File::IOFile file(path, "rb");
    file.ReadBytes(bytes.data(), bytes.size());
    return bytes;
  }
  static void WriteFile(const std::string& path, const std::vector<u8>& bytes)
  {
    File::IOFile file(path, "wb");
    file.WriteBytes(bytes.data(), bytes.size());
  }

  TempFolder m_folder;
  // Members are initialised in the order they are declared, so this has to stay below m_folder.
  const std::string m_sram_path = m_folder / "SRAM.raw";
};

TEST_F(SRAMFileTest, ShutdownWritesTheSRAMBackUnlessOverridden)
{
  std::vector<u8> image(sizeof(Sram));
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<u8>(0xF0 ^ i);
  // The hardware has to be down before the file is written, or its own shutdown would overwrite
  // the image.
  HW::Shutdown(m_system);
  WriteFile(m_sram_path, image);
  HW::Init(m_system);
  EXPECT_EQ(m_system.GetSRAM()[0x20], image[0x20]) << "loaded from the file";
  // The boot chip starts with the clock and the bias at 0 and the configured language.
  Sram started;
  // The expected image gets the changes that a start makes. The checksums come last, because they
  // have to match the changed settings.
  std::memcpy(&started, image.data(), sizeof(started));
  started.rtc = {};
  started.settings.rtc_bias = {};
  started.settings.language = 0;
  SRAM::FixChecksums(started);
  std::memcpy(image.data(), &started, sizeof(started));

  m_system.GetSRAM()[0x20] = 0x77;
  HW::Shutdown(m_system);
  image[0x20] = 0x77;
  EXPECT_EQ(ReadFile(m_sram_path), image);
  EXPECT_FALSE(File::Exists(File::GetTempFilenameForAtomicWrite(m_sram_path)));

  Sram override_sram = SRAM::MakeDefault();
  HW::Init(m_system, &override_sram);
  // The file holds 0x77 at this offset, so 0x11 there would betray a write.
  m_system.GetSRAM()[0x20] = 0x11;
  HW::Shutdown(m_system);
  EXPECT_EQ(ReadFile(m_sram_path), image) << "an overridden SRAM is not written back";
  HW::Init(m_system);

  // A short file keeps the built-in settings.
  WriteFile(m_sram_path, {1, 2, 3});
  HW::Shutdown(m_system);
  // The shutdown has just written a full image over the three bytes, so they are put back before
  // the start that should read them.
  WriteFile(m_sram_path, {1, 2, 3});
  HW::Init(m_system);
  const Sram fresh = SRAM::MakeDefault();
  EXPECT_EQ(m_system.GetSRAM().settings.checksum, fresh.settings.checksum);
}

// With no memory card in either slot nothing else makes the GameCube folder, and the settings
// must still be kept.
TEST_F(SRAMFileTest, ShutdownMakesTheFolderOfTheSRAMFile)
{
  // The running hardware is stopped while the old path is still set, so its SRAM does not create
  // the new file early.
  HW::Shutdown(m_system);
  const std::string path = m_folder / "GC/SRAM.raw";
  SConfig::GetInstance().m_sram_path = path;
  HW::Init(m_system);
  m_system.GetSRAM()[0x20] = 0x5A;
  HW::Shutdown(m_system);
  const std::vector<u8> written = ReadFile(path);
  ASSERT_EQ(written.size(), sizeof(Sram));
  EXPECT_EQ(written[0x20], 0x5A);
  // The old path is restored before the restart, so the teardown works with the file of the
  // fixture.
  SConfig::GetInstance().m_sram_path = m_sram_path;
  HW::Init(m_system);
}

TEST_F(SRAMFileTest, FailedWriteKeepsTheOldFile)
{
  TempFolder folder;
  const std::string path = folder / "SRAM.raw";
  const std::vector<u8> old_settings(sizeof(Sram), 0xAB);
  WriteFile(path, old_settings);

  // A file-size limit below the image's 68 bytes stands for a full disk.
  const Sram sram = SRAM::MakeDefault();
  // The limit would stay in force for the rest of the process, so it is set in a child that
  // returns the outcome as its exit status.
  const int status = RunInChild(
      [&]
      {
        // Going over the limit raises this signal, which would kill the child; ignored, the write
        // returns an error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{32, 32};
        // 2 keeps a limit that could not be set apart from 1, a save that wrongly succeeded.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
          return 2;
        return SRAM::SaveToFile(sram, path) ? 1 : 0;
      });
  EXPECT_EQ(status, 0) << "the failed write must be reported";
  EXPECT_EQ(ReadFile(path), old_settings);
  EXPECT_FALSE(File::Exists(File::GetTempFilenameForAtomicWrite(path)));

  EXPECT_FALSE(SRAM::SaveToFile(sram, folder / "missing/SRAM.raw"));
  // The same call succeeds without the limit, so the failure above came from the size and not from
  // the path.
  EXPECT_TRUE(SRAM::SaveToFile(sram, path));
  EXPECT_EQ(ReadFile(path).size(), sizeof(Sram));
}

TEST_F(EXITest, IPLAddressMapWrapsAndRefusesUnknownAddresses)
{
  // The ROM wraps at 2 MiB; nothing of this build's image is loaded there.
  IPLCommand(Command(false, 0x1FFFFE));
  // The word takes two bytes from the end of the ROM and two from its start.
  EXPECT_EQ(IPLRead(), 0u);

  // SRAM addresses wrap at its 68 bytes; the command latch has just written the clock.
  Sram& sram = m_system.GetSRAM();
  // Offset 0x42 is 66, so a word read there takes the last two bytes and then sram[0] and sram[1],
  // the top half of the clock. It is read once and compared with the clock as it stands.
  sram[66] = 0x66;
  sram[67] = 0x67;
  IPLCommand(Command(false, 0x800042));
  const u32 wrapped = IPLRead();
  EXPECT_EQ(wrapped, (0x6667u << 16) | (u32{sram[0]} << 8) | sram[1]);

  IPLCommand(Command(true, 0x840020));
  IPLWriteByte(0xAB);
  IPLCommand(Command(false, 0x840020));
  EXPECT_EQ(IPLReadByte(), 0xAB);

  LogCapture log({"EXI", "OSREPORT"});
  IPLCommand(Command(false, 0x840024));
  IPLReadByte();
  IPLCommand(Command(true, 0x800400));
  // The zero byte is dropped, so the log has to show the two letters next to each other with 0x0D
  // as the end of the line.
  for (const u8 byte : {0x41, 0x00, 0x42, 0x0D})
    IPLWriteByte(byte);
  IPLCommand(Command(false, 0x800400));
  EXPECT_EQ(IPLReadByte(), 0);
  const std::string text = log.Take();
  EXPECT_NE(text.find("IPL-DEV Accessing unknown device"), std::string::npos);
  EXPECT_NE(text.find("AB\r"), std::string::npos) << text;

  // With no fonts loaded, the first read of the font area warns once.
  IPLCommand(Command(false, 0x1AFF00));
  IPLReadByte();
  EXPECT_TRUE(m_alerts.Saw("Trying to access Shift JIS fonts but they are not loaded"));
  m_alerts.clear();
  // This is the other font area. It would warn if it were read first, so silence shows that both
  // areas share one warning.
  IPLCommand(Command(false, 0x1FCF00));
  IPLReadByte();
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(EXITest, IPLClockCountsSecondsSince2000)
{
  // Makes local time equal to UTC, so a clock kept in local time can be compared with the count
  // from `date`.
  setenv("TZ", "UTC", 1);
  tzset();
  bool ok = false;
  const std::string now = TestPeer::Run("TZ=UTC date +%s", &ok);
  ASSERT_TRUE(ok);
  IPLCommand(Command(false, 0x800000));
  const s64 rtc = IPLRead();
  // 2000 began 10957 days after 1970, and 10957 * 86400 = 946684800 seconds. Two seconds are
  // allowed for the time between the two readings.
  EXPECT_LE(std::llabs(rtc - (std::stoll(now) - 946684800)), 2);
}

// A user folder of the test's own, with the region folders of a GC folder to put dumps in.
class IPLDumpTest : public EXITest
{
protected:
  void SetUp() override
  {
    EXITest::SetUp();
    // The user folder is shared by the whole process, so it is saved here and put back in
    // TearDown.
    m_saved_user_folder = File::GetUserPath(File::D_USER_IDX);
    File::SetUserPath(File::D_USER_IDX, (m_folder.Path() / "user/").string());
    m_gc = File::GetUserPath(File::D_GCUSER_IDX);
    // Without its last slash the folder can be joined to "/USA" and the like by the tests.
    if (m_gc.ends_with('/'))
      m_gc.pop_back();
  }
  void TearDown() override
  {
    File::SetUserPath(File::D_USER_IDX, m_saved_user_folder);
    EXITest::TearDown();
  }

  // A dump whose every byte differs from its neighbours, cut to `size` bytes.
  std::vector<u8> WriteDump(const std::string& region, std::size_t size)
  {
    std::vector<u8> dump(size);
    for (std::size_t i = 0; i < size; ++i)
      dump[i] = static_cast<u8>((i * 7) ^ (i >> 8) ^ 0x5A);
    std::filesystem::create_directories(m_gc + "/" + region);
    File::IOFile file(m_gc + "/" + region + "/IPL.bin", "wb");
    EXPECT_TRUE(file.WriteBytes(dump.data(), dump.size()));
    return dump;
  }

  TempFolder m_folder;
  std::string m_saved_user_folder;
  std::string m_gc;
};

TEST_F(IPLDumpTest, DumpsAreFoundInRegionOrder)
{
  using ExpansionInterface::CEXIIPL;
  EXPECT_EQ(CEXIIPL::FindIPLFile(m_gc), "");
  EXPECT_FALSE(CEXIIPL::IPLFileExists()) << "no dump in either folder";
  // The dumps are added from the lowest rank up, so each new one has to take over from the one
  // before.
  WriteDump("JAP", 16);
  EXPECT_EQ(CEXIIPL::FindIPLFile(m_gc), m_gc + "/JAP/IPL.bin");
  WriteDump("EUR", 16);
  EXPECT_EQ(CEXIIPL::FindIPLFile(m_gc), m_gc + "/EUR/IPL.bin");
  // The search joins with a slash of its own, so a folder that already ends in one gives two.
  EXPECT_EQ(CEXIIPL::FindIPLFile(m_gc + "/"), m_gc + "//EUR/IPL.bin");
  EXPECT_TRUE(CEXIIPL::IPLFileExists());
  std::filesystem::create_directories(m_gc + "/USA/IPL.bin");
  EXPECT_EQ(CEXIIPL::FindIPLFile(m_gc), m_gc + "/USA/IPL.bin") << "a folder counts as existing";
}

TEST_F(IPLDumpTest, FontsComeFromADumpAndOnlyTheFonts)
{
  const std::vector<u8> dump = WriteDump("USA", 0x200000);
  ExpansionInterface::CEXIIPL ipl(m_system);
  const u8* rom = ipl.GetROM();
  const auto Same = [&](u32 offset, u32 size)
  { return std::equal(rom + offset, rom + offset + size, dump.begin() + offset); };
  EXPECT_TRUE(Same(0x1AFF00, 0x4A24D)) << "Shift JIS font";
  EXPECT_TRUE(Same(0x1FCF00, 0x2575)) << "Windows-1252 font";
  // The dump holds 0xE0 at this offset, so a zero proves that the copy stopped in time.
  EXPECT_EQ(rom[0x1AFF00 + 0x4A24D], 0) << "nothing past the font";
  // The check starts at 0x100, because the chip can put a header text of its own below that.
  EXPECT_TRUE(std::all_of(rom + 0x100, rom + 0x1AFF00, [](u8 byte) { return byte == 0; }))
      << "the scrambled part of a dump is not taken";

  // Through the chip: the fonts are loaded, so no alert.
  m_system.GetExpansionInterface().GetChannel(0)->AddDevice(
      std::make_unique<ExpansionInterface::CEXIIPL>(m_system), 1, false);
  IPLCommand(Command(false, 0x1AFF00));
  EXPECT_EQ(IPLRead(), Common::swap32(dump.data() + 0x1AFF00));
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(IPLDumpTest, AShortDumpOrNoDumpLeavesTheFontsUnloaded)
{
  struct Case
  {
    const char* what;
    std::size_t dump_size;
    bool load_dumps;
    const char* log;
  };
  // A dump of 0x1B0000 bytes holds just 0x100 bytes of the font at 0x1AFF00 and nothing of the one
  // at 0x1FCF00.
  const Case cases[] = {
      {"a dump too short for the fonts", 0x1B0000, true, "Failed to read font from IPL dump."},
      {"dumps not wanted, no Sys font files", 0x200000, false, nullptr},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // Removes the dump of the case before, so the search cannot find it.
    std::filesystem::remove_all(m_gc);
    WriteDump("EUR", c.dump_size);
    Config::SetCurrent(Config::SESSION_LOAD_IPL_DUMP, c.load_dumps);
    // The capture has to start before the chip is built, because fonts are loaded while it is
    // constructed.
    LogCapture log({"BOOT"});
    m_system.GetExpansionInterface().GetChannel(0)->AddDevice(
        std::make_unique<ExpansionInterface::CEXIIPL>(m_system), 1, false);
    // Drops alerts from building the chip, so the one checked below must come from the read.
    m_alerts.clear();
    IPLCommand(Command(false, 0x1FCF00));
    EXPECT_EQ(IPLRead(), 0u);
    EXPECT_TRUE(m_alerts.Saw("Trying to access Windows-1252 fonts but they are not loaded"));
    if (c.log)
    {
      EXPECT_TRUE(log.Contains(c.log));
    }
  }
}

TEST_F(IPLDumpTest, FilesLoadIntoTheROMUpToItsEnd)
{
  ExpansionInterface::CEXIIPL ipl(m_system);
  const std::vector<u8> dump = WriteDump("USA", 0x100);
  const std::string path = m_gc + "/USA/IPL.bin";
  // 0x200000 is the first offset past the ROM, so there is no room for even one byte.
  EXPECT_FALSE(ipl.LoadFileIntoROM(path, 0x200000));
  EXPECT_FALSE(ipl.LoadFileIntoROM(m_gc + "/missing.bin", 0));
  EXPECT_TRUE(ipl.LoadFileIntoROM(path, 0x1FFF80)) << "the file is cut at the image's end";
  // From 0x1FFF80 just 0x80 bytes fit, so the first half of the 0x100-byte file is compared.
  EXPECT_TRUE(std::equal(ipl.GetROM() + 0x1FFF80, ipl.GetROM() + 0x200000, dump.begin()));
}

TEST_F(IPLDumpTest, TheHeaderNamesARevisionOutsideTheNTSCRegions)
{
  const std::string_view revision = "PAL  Revision 1.0  ";
  const DiscIO::Region saved = SConfig::GetInstance().m_region;
  for (const DiscIO::Region region : {DiscIO::Region::NTSC_U, DiscIO::Region::PAL})
  {
    SConfig::GetInstance().m_region = region;
    // Built after the region is set, since the header is chosen during construction.
    ExpansionInterface::CEXIIPL ipl(m_system);
    const std::string text(reinterpret_cast<const char*>(ipl.GetROM()) + 85, revision.size());
    EXPECT_EQ(text == revision, region == DiscIO::Region::PAL) << static_cast<int>(region);
    // The text starts at 85 and is 19 characters long, so 104 is the byte behind it and ends the
    // string.
    EXPECT_EQ(ipl.GetROM()[104], 0);
  }
  // The region is global and would otherwise carry over into later tests.
  SConfig::GetInstance().m_region = saved;
}
