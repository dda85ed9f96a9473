/*
 * Boots the emulated memory for different consoles and checks where each address leads, through
 * accessors, physical lookups, fastmem images and savestates. Nearly all of it works on the one
 * global system object, so settings go into a temporary config layer before booting, and teardown
 * removes the layer and restores the system. Real RAM may be smaller than the power-of-two view
 * behind it: accessors stop at the real size, while lookups and savestates cover the whole view.
 * Failed accesses are recognised by recorded alerts and by memory that stays unchanged. The last
 * test runs in a child process, because it starves the process of address space.
 */
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/MsgHandler.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
// Bytes of address space the process holds now (VmSize).
rlim_t CurrentAddressSpace()
{
  // Linux reports this value in KiB, hence the factor of 1024 below.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
  {
    // The label is seven characters long. The number parser skips the blanks after it and stops
    // before the unit.
    if (line.starts_with("VmSize:"))
      return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// The two choices that decide which regions exist: EXRAM needs a Wii, and fake VMEM needs a
// GameCube without the MMU setting.
struct Machine
{
  bool wii;
  bool mmu;
};

// Boots guest memory for one console configuration and shuts it down afterwards.
class MemmapTest : public ::testing::Test
{
protected:
  // Catches alerts as text, so that tests can compare their wording, number and order.
  AlertRecorder m_alerts;

  void SetUp() override
  {
    // Tests change settings in this layer only, so removing it undoes all of them together.
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
  }

  void TearDown() override
  {
    // A test may have shut the memory down itself, and then there is nothing left to release.
    if (m_memory.IsInitialized())
      m_memory.Shutdown();
    Config::RemoveLayer(Config::LayerType::CurrentRun);
    // The system object is shared by all tests in the process, so a Wii left set here would leak
    // into the next one.
    m_system.SetIsWii(false);
    m_system.Initialize();
  }

  // May be called several times in one test. Settings that shape memory must be stored before the
  // call, since Init lays out the regions from them.
  void Boot(Machine machine)
  {
    // Guest memory still up from an earlier Boot has to go before Init builds the new layout.
    if (m_memory.IsInitialized())
      m_memory.Shutdown();
    Config::SetCurrent(Config::MAIN_MMU, machine.mmu);
    m_system.Initialize();
    m_system.SetIsWii(machine.wii);
    m_memory.Init();
  }

  std::vector<u8> SaveState()
  {
    // Saving and loading share one DoState, and only the mode of the wrapper differs, so both walk
    // the fields in the same order.
    return SaveToBuffer([this](PointerWrap& p) { m_memory.DoState(p); });
  }

  bool LoadState(std::vector<u8>& buffer)
  {
    return LoadFromBuffer(buffer, [this](PointerWrap& p) { m_memory.DoState(p); });
  }

  // Declared before the memory reference, which is initialised from it. Members are initialised in
  // the order of declaration.
  Core::System& m_system = Core::System::GetInstance();
  Memory::MemoryManager& m_memory = m_system.GetMemory();
};
} // namespace

TEST_F(MemmapTest, RegionsFollowTheConsole)
{
  struct Case
  {
    Machine machine;
    bool fake_vmem;
    bool exram;
  };
  const std::vector<Case> cases{
      {{false, false}, true, false},
      {{false, true}, false, false},
      {{true, false}, false, true},
      {{true, true}, false, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "wii " << c.machine.wii << " mmu " << c.machine.mmu);
    Boot(c.machine);
    EXPECT_NE(m_memory.GetRAM(), nullptr);
    EXPECT_NE(m_memory.GetL1Cache(), nullptr);
    EXPECT_EQ(m_memory.GetFakeVMEM() != nullptr, c.fake_vmem);
    EXPECT_EQ(m_memory.GetEXRAM() != nullptr, c.exram);
    // The console has 24 MiB, but the view is rounded up to 32 MiB so that mirrors can be folded
    // with a mask of size minus one.
    EXPECT_EQ(m_memory.GetRamSizeReal(), 0x01800000u);
    EXPECT_EQ(m_memory.GetRamSize(), 0x02000000u);
    EXPECT_EQ(m_memory.GetRamMask(), 0x01FFFFFFu);
    // Holds in every row, also where EXRAM is absent: the size alone does not tell whether the
    // region exists.
    EXPECT_EQ(m_memory.GetExRamSize(), 0x04000000u);
    // Every view starts zeroed, over its power-of-two size.
    EXPECT_EQ(m_memory.GetRAM()[m_memory.GetRamSize() - 1], 0);
    // A page is 0x20000 bytes, so entry 0x80 stands for physical address 0x01000000, which lies
    // inside real RAM.
    EXPECT_EQ(m_memory.GetPhysicalPageTable()[0x80], m_memory.GetRAM() + 0x80 * 0x20000);
  }
}

TEST_F(MemmapTest, LookupFollowsThePhysicalMap)
{
  using R = Memory::PhysicalRegion;
  // An expected lookup result. The remaining length counts to the end of the region or of the
  // current mirror, so for 0x0C008000 it is 0x04000000 - 0x8000 = 0x03FF8000.
  struct Row
  {
    u32 address;
    R region;
    u32 offset;
    u32 bytes_left;
  };
  // Shared by every console: RAM with its mirrors up to the EFB, EFB, MMIO, locked cache.
  const std::vector<Row> common{
      {0x00000000, R::RAM, 0, 0x02000000},
      {0x01FFFFFF, R::RAM, 0x01FFFFFF, 1},
      {0x02000000, R::RAM, 0, 0x02000000},
      {0x07FFFFFF, R::RAM, 0x01FFFFFF, 1},
      {0x08000000, R::EFB, 0, 0x04000000},
      {0x0BFFFFFF, R::EFB, 0x03FFFFFF, 1},
      {0x0C000000, R::MMIO, 0, 0x04000000},
      {0x0C008000, R::MMIO, 0x8000, 0x03FF8000},
      {0x0D800000, R::MMIO, 0x01800000, 0x02800000},
      {0x0FFFFFFF, R::MMIO, 0x03FFFFFF, 1},
      {0x7DFFFFFF, R::None, 0, 0},
      {0x80000000, R::None, 0, 0},
      {0xDFFFFFFF, R::None, 0, 0},
      {0xE0000000, R::LockedCache, 0, 0x40000},
      {0xE003FFFF, R::LockedCache, 0x3FFFF, 1},
      {0xE0040000, R::None, 0, 0},
      {0xFFFFFFFF, R::None, 0, 0},
  };
  const std::vector<Row> fake_vmem{
      {0x7E000000, R::FakeVMEM, 0, 0x02000000},
      {0x7FFFFFFF, R::FakeVMEM, 0x01FFFFFF, 1},
  };
  // The same addresses as above, to check that an absent region answers like a hole in the map.
  const std::vector<Row> no_fake_vmem{{0x7E000000, R::None, 0, 0}, {0x7FFFFFFF, R::None, 0, 0}};
  const std::vector<Row> exram{
      {0x10000000, R::EXRAM, 0, 0x04000000},
      {0x13FFFFFF, R::EXRAM, 0x03FFFFFF, 1},
      {0x14000000, R::None, 0, 0},
  };
  const std::vector<Row> no_exram{{0x10000000, R::None, 0, 0}, {0x13FFFFFF, R::None, 0, 0}};

  struct Case
  {
    const char* name;
    Machine machine;
    std::vector<std::vector<Row>> rows;
  };
  const std::vector<Case> cases{
      {"GameCube", {false, false}, {common, fake_vmem, no_exram}},
      {"GameCube with MMU", {false, true}, {common, no_fake_vmem, no_exram}},
      {"Wii", {true, false}, {common, no_fake_vmem, exram}},
  };
  // Gives the start of the host memory behind a region, or null for regions that have none, such
  // as the EFB and MMIO.
  const auto view_of = [this](R region) -> u8*
  {
    switch (region)
    {
    case R::RAM:
      return m_memory.GetRAM();
    case R::LockedCache:
      return m_memory.GetL1Cache();
    case R::FakeVMEM:
      return m_memory.GetFakeVMEM();
    case R::EXRAM:
      return m_memory.GetEXRAM();
    default:
      return nullptr;
    }
  };
  for (const Case& c : cases)
  {
    Boot(c.machine);
    for (const std::vector<Row>& rows : c.rows)
    {
      for (const Row& row : rows)
      {
        SCOPED_TRACE(testing::Message() << c.name << " at " << std::hex << row.address);
        const Memory::PhysicalLocation location = m_memory.LookupPhysical(row.address);
        EXPECT_EQ(location.region, row.region);
        EXPECT_EQ(location.offset, row.offset);
        EXPECT_EQ(location.bytes_left, row.bytes_left);
        // Fetched again for every row, because each Boot may place the views elsewhere.
        u8* const view = view_of(row.region);
        // The host pointer must agree with the offset. Device regions have an offset but no
        // pointer, and the null test keeps the offset from being added to null.
        EXPECT_EQ(location.host, view != nullptr ? view + row.offset : nullptr);
      }
    }
  }

  // Without guest memory only the devices answer.
  m_memory.Shutdown();
  // RAM and the locked cache disappear with their views, whereas the EFB and MMIO ranges do not
  // depend on host memory.
  EXPECT_EQ(m_memory.LookupPhysical(0x00000000).region, R::None);
  EXPECT_EQ(m_memory.LookupPhysical(0xE0000000).region, R::None);
  EXPECT_EQ(m_memory.LookupPhysical(0x08000000).region, R::EFB);
  EXPECT_EQ(m_memory.LookupPhysical(0x0C003000).region, R::MMIO);
}

TEST_F(MemmapTest, LookupFollowsTheSizeOverride)
{
  using R = Memory::PhysicalRegion;
  // All three settings must be in place before Boot, which fixes the sizes.
  Config::SetCurrent(Config::MAIN_RAM_OVERRIDE_ENABLE, true);
  // 48 MiB becomes a 64 MiB view, and the 80 MiB below become 128 MiB. EXRAM therefore reaches
  // from 0x10000000 up to 0x18000000.
  Config::SetCurrent(Config::MAIN_MEM1_SIZE, 0x03000000u);
  Config::SetCurrent(Config::MAIN_MEM2_SIZE, 0x05000000u);
  Boot({true, false});
  struct Row
  {
    u32 address;
    R region;
    u32 offset;
  };
  // The guest sees the power-of-two sizes; RAM mirrors from 64 MiB on.
  const std::vector<Row> rows{
      {0x03FFFFFF, R::RAM, 0x03FFFFFF}, {0x04000000, R::RAM, 0},
      {0x07FFFFFF, R::RAM, 0x03FFFFFF}, {0x17FFFFFF, R::EXRAM, 0x07FFFFFF},
      {0x18000000, R::None, 0},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(testing::Message() << std::hex << row.address);
    const Memory::PhysicalLocation location = m_memory.LookupPhysical(row.address);
    EXPECT_EQ(location.region, row.region);
    EXPECT_EQ(location.offset, row.offset);
  }
}

TEST_F(MemmapTest, SizeOverrideRoundsUpToAPowerOfTwo)
{
  Config::SetCurrent(Config::MAIN_RAM_OVERRIDE_ENABLE, true);
  Config::SetCurrent(Config::MAIN_MEM1_SIZE, 0x03000000u);
  Config::SetCurrent(Config::MAIN_MEM2_SIZE, 0x05000000u);
  Boot({true, false});
  // The real size keeps the configured value, and only the view size and the mask are rounded up.
  EXPECT_EQ(m_memory.GetRamSizeReal(), 0x03000000u);
  EXPECT_EQ(m_memory.GetRamSize(), 0x04000000u);
  EXPECT_EQ(m_memory.GetRamMask(), 0x03FFFFFFu);
  EXPECT_EQ(m_memory.GetExRamSizeReal(), 0x05000000u);
  EXPECT_EQ(m_memory.GetExRamSize(), 0x08000000u);
  // The last byte of the 48 MiB of real RAM, which the mask 0x03FFFFFF turns into offset
  // 0x02FFFFFF.
  m_memory.Write_U8(0x77, 0x82FFFFFF);
  EXPECT_EQ(m_memory.GetRAM()[0x02FFFFFF], 0x77);
}

TEST_F(MemmapTest, BigEndianAccessThroughEveryMirror)
{
  Boot({false, false});
  m_memory.Write_U32(0x12345678, 0x80000000);
  const u8* ram = m_memory.GetRAM();
  EXPECT_EQ(std::vector<u8>(ram, ram + 4), (std::vector<u8>{0x12, 0x34, 0x56, 0x78}));
  // The mirrors differ only in the top two address bits, which the accessors must ignore.
  for (u32 mirror : {0x00000000u, 0x40000000u, 0x80000000u, 0xC0000000u})
  {
    EXPECT_EQ(m_memory.Read_U32(mirror), 0x12345678u);
    EXPECT_EQ(m_memory.Read_U16(mirror + 2), 0x5678);
    EXPECT_EQ(m_memory.Read_U8(mirror + 1), 0x34);
  }
  // The raw access does not swap, so a little-endian host sees the big-endian bytes in reverse.
  EXPECT_EQ(m_memory.Read_U32_Raw(0x80000000), 0x78563412u);

  // A raw write stores the value in host order, hence the reversed bytes compared below.
  m_memory.Write_U32_Raw(0x12345678, 0x80000010);
  EXPECT_EQ(std::vector<u8>(ram + 0x10, ram + 0x14), (std::vector<u8>{0x78, 0x56, 0x34, 0x12}));
  m_memory.Write_U64(0x0102030405060708, 0x80000020);
  EXPECT_EQ(ram[0x20], 0x01);
  EXPECT_EQ(m_memory.Read_U64(0x00000020), 0x0102030405060708u);
  m_memory.Write_U16(0xBEEF, 0x80000030);
  EXPECT_EQ(m_memory.Read_U16(0x80000030), 0xBEEF);

  // Fills three bytes and reads back four: the zero at the end shows that the fill did not run
  // over.
  m_memory.Memset(0x80000100, 0xEE, 3);
  std::vector<u8> copy(4);
  m_memory.CopyFromEmu(copy.data(), 0x80000100, copy.size());
  EXPECT_EQ(copy, (std::vector<u8>{0xEE, 0xEE, 0xEE, 0x00}));
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(MemmapTest, SwappingCopiesKeepTheWordsOfEveryLength)
{
  // Lengths around the copies' eight-word groups, an odd byte count (its last byte is not
  // copied) and an address off any group boundary.
  Boot({false, false});
  u8* ram = m_memory.GetRAM();
  for (const u32 bytes : {2u, 5u, 14u, 16u, 18u, 31u, 32u, 34u, 0x180u})
  {
    // Offset 0x1006 is even but not a multiple of the 16 bytes that eight words take.
    const u32 address = 0x80001006;
    std::vector<u8> guest(bytes + 4);
    // The pattern depends on the length, so bytes left over from the previous pass do not match by
    // chance.
    for (size_t i = 0; i < guest.size(); ++i)
      guest[i] = static_cast<u8>(0x11 * i + bytes);
    std::memcpy(ram + 0x1006, guest.data(), guest.size());
    // At least two words longer than the copy. The filler behind the last copied word exposes a
    // group copied too far.
    std::vector<u16> words(bytes / 2 + 2, 0xAAAA);
    m_memory.CopyFromEmuSwap16(words.data(), address, bytes);
    for (u32 i = 0; i < bytes / 2; ++i)
      ASSERT_EQ(words[i], (guest[2 * i] << 8) | guest[2 * i + 1]) << bytes << " bytes, word " << i;
    // With 5 bytes two words are copied, and the word at index 2 must still be filler.
    EXPECT_EQ(words[bytes / 2], 0xAAAA) << bytes << " bytes: one word too many";

    // No 16-bit value maps to itself here, as that would need 2 * word + 1 to be a multiple of
    // 65536. A copy back that does nothing is thus noticed.
    for (u16& word : words)
      word = static_cast<u16>(word * 3 + 1);
    m_memory.CopyToEmuSwap16(address, words.data(), bytes);
    for (u32 i = 0; i < bytes / 2; ++i)
    {
      // The high byte must land at the lower address, as the guest is big-endian.
      ASSERT_EQ(ram[0x1006 + 2 * i], words[i] >> 8) << bytes << " bytes, word " << i;
      ASSERT_EQ(ram[0x1006 + 2 * i + 1], words[i] & 0xFF) << bytes << " bytes, word " << i;
    }
    // The first byte behind the whole words keeps its old value. With 5 bytes that is the odd
    // fifth one, at index 4.
    EXPECT_EQ(ram[0x1006 + 2 * (bytes / 2)], guest[2 * (bytes / 2)]) << bytes << " bytes";
  }
}

TEST_F(MemmapTest, OutOfRangeAccessAlertsAndChangesNothing)
{
  Boot({false, false});
  // The alert text quotes both registers, so they get known values first.
  m_system.GetPPCState().pc = 0x80003100;
  m_system.GetPPCState().spr[PowerPC::SPR_LR] = 0x80003000;

  // Past the real RAM size, though inside the power-of-two view.
  EXPECT_EQ(m_memory.GetPointerForRange(0x01800000, 1), nullptr);
  ASSERT_EQ(m_alerts.texts().size(), 1u);
  EXPECT_EQ(m_alerts.texts()[0], "Unknown Pointer 0x01800000 PC 0x80003100 LR 0x80003000");

  m_alerts.clear();
  // Starts 4 bytes before the end of real RAM and needs 8. The read gives 0 and raises two alerts,
  // one from the range lookup and one from the copy.
  EXPECT_EQ(m_memory.Read_U64(0x817FFFFC), 0u);
  EXPECT_EQ(m_alerts.texts(), (std::vector<std::string>{
                                  "Oversized range in GetPointerForRange. 8 bytes at 0x817ffffc",
                                  "Invalid range in CopyFromEmu. 8 bytes from 0x817ffffc"}));

  m_alerts.clear();
  const u8 source[4] = {1, 2, 3, 4};
  // Two of the four bytes would still fit, but the range is refused as a whole and the fitting
  // part is not written either.
  m_memory.CopyToEmu(0x817FFFFE, source, sizeof(source));
  m_memory.Memset(0x817FFFFE, 0xFF, 4);
  // Fake VMEM exists in this configuration, yet the ordinary accessors do not reach it.
  m_memory.Write_U32(0xFFFFFFFF, 0x7E000000);
  // Three refused calls with two alerts each. The second alert of a pair names the operation,
  // which is why indices 1 and 3 are compared.
  EXPECT_EQ(m_alerts.texts().size(), 6u);
  EXPECT_EQ(m_alerts.texts()[1], "Invalid range in CopyToEmu. 4 bytes to 0x817ffffe");
  EXPECT_EQ(m_alerts.texts()[3], "Invalid range in Memset. 4 bytes at 0x817ffffe");
  EXPECT_EQ(m_memory.GetRAM()[0x017FFFFE], 0);
  EXPECT_EQ(m_memory.GetFakeVMEM()[0], 0);

  // Size 0 does nothing, not even an alert.
  m_alerts.clear();
  m_memory.CopyToEmu(0x7E000000, source, 0);
  EXPECT_TRUE(m_alerts.texts().empty());

  // The span runs to the end of real RAM, not to that of the view: 0x01800000 - 0x017FFFF0 = 0x10.
  const std::span<u8> span = m_memory.GetSpanForAddress(0x817FFFF0);
  EXPECT_EQ(span.data(), m_memory.GetRAM() + 0x017FFFF0);
  EXPECT_EQ(span.size(), 0x10u);
}

TEST_F(MemmapTest, ExramIsReachedAtItsOwnWindow)
{
  Boot({true, false});
  m_memory.Write_U32(0xA1B2C3D4, 0x90000004);
  EXPECT_EQ(m_memory.GetEXRAM()[4], 0xA1);
  // The second mirror of the same memory, as 0xC0000000 is for RAM.
  EXPECT_EQ(m_memory.Read_U32(0xD0000004), 0xA1B2C3D4u);
  // 0x94000000 - 0x93FFFFFC leaves 4 bytes. One address further on, the read below fails with an
  // alert and gives 0.
  EXPECT_EQ(m_memory.GetSpanForAddress(0x93FFFFFC).size(), 4u);
  EXPECT_EQ(m_memory.Read_U32(0x94000000), 0u);
  EXPECT_FALSE(m_alerts.texts().empty());
}

TEST_F(MemmapTest, GetStringStopsAtNul)
{
  Boot({false, false});
  // The NUL stands in the middle, so text behind it would show up if reading went on.
  const char bytes[] = {'a', 'b', 'c', 0, 'd', 'e', 'f'};
  m_memory.CopyToEmu(0x80001000, bytes, sizeof(bytes));
  EXPECT_EQ(m_memory.GetString(0x80001000, 16), "abc");
  // Without a size the NUL alone ends the string.
  EXPECT_EQ(m_memory.GetString(0x80001000), "abc");
  // Here the given size ends the string, with no NUL among the three bytes.
  EXPECT_EQ(m_memory.GetString(0x80001004, 3), "def");

  // A string running off the end of RAM ends there, with an alert.
  m_memory.Memset(0x817FFFFE, 'z', 2);
  EXPECT_EQ(m_memory.GetString(0x817FFFFE), "zz");
  // Reading went on byte by byte past the two letters, and the alert names the first byte outside
  // RAM.
  EXPECT_EQ(m_alerts.texts().back(), "Invalid range in CopyFromEmu. 1 bytes from 0x81800000");
}

TEST_F(MemmapTest, FastmemImagesShowTheSameBytes)
{
  Boot({false, false});
  ASSERT_TRUE(m_memory.InitFastmemArena());
  // Asking for an arena that is already up must succeed too.
  ASSERT_TRUE(m_memory.InitFastmemArena());
  EXPECT_TRUE(m_memory.IsAddressInFastmemArea(m_memory.GetPhysicalBase()));
  // The accessors use a view of their own, apart from the fastmem images, though both show the
  // same memory.
  EXPECT_FALSE(m_memory.IsAddressInFastmemArea(m_memory.GetRAM()));

  m_memory.Write_U8(0x5C, 0x80001234);
  EXPECT_EQ(m_memory.GetPhysicalBase()[0x1234], 0x5C);
  // The image is indexed by the full physical address, so 0xE0000010 lands 0x10 bytes into the
  // locked cache.
  m_memory.GetPhysicalBase()[0xE0000010] = 0x6D;
  EXPECT_EQ(m_memory.GetL1Cache()[0x10], 0x6D);

  // Logical blocks 0x80000000 and 0x80020000 map physical 0 and 0x20000: one run.
  std::vector<u32> dbat(Memory::MemoryManager::kPageTableEntries, 0);
  // The table has one entry for each 128 KiB of logical space: 0x80000000 >> 17 is 0x4000. The
  // upper part of an entry is the physical address of the block.
  dbat[0x4000] = 0x00000000 | 2;
  dbat[0x4001] = 0x00020000 | 2;
  m_memory.UpdateDBATMappings(dbat);
  // The two blocks continue each other both logically and physically, so they are merged into one
  // mapping.
  EXPECT_EQ(m_memory.GetDBATMappings().size(), 1u);
  EXPECT_EQ(m_memory.GetLogicalBase()[0x80001234], 0x5C);
  // A write through the logical image must be visible to the ordinary accessors, which proves that
  // the memory is shared and not copied.
  m_memory.GetLogicalBase()[0x80020000] = 0x7E;
  EXPECT_EQ(m_memory.Read_U8(0x00020000), 0x7E);
  EXPECT_EQ(m_memory.GetLogicalPageTable()[0x4001], m_memory.GetRAM() + 0x20000);

  // Physical addresses that do not continue the run start a second one.
  dbat[0x4001] = 0x00100000 | 2;
  // The new table replaces the old mappings, so the count below does not include the earlier one.
  m_memory.UpdateDBATMappings(dbat);
  EXPECT_EQ(m_memory.GetDBATMappings().size(), 2u);
  EXPECT_EQ(m_memory.GetLogicalPageTable()[0x4001], m_memory.GetRAM() + 0x100000);

  m_memory.ShutdownFastmemArena();
  EXPECT_EQ(m_memory.GetPhysicalBase(), nullptr);
  EXPECT_TRUE(m_memory.GetDBATMappings().empty());
  // Only the images are gone. Guest memory and its contents stay usable.
  EXPECT_EQ(m_memory.Read_U8(0x80001234), 0x5C);
}

TEST_F(MemmapTest, RunAcrossTwoRegionsMapsBothAndRemapsCleanly)
{
  Boot({true, false});
  ASSERT_TRUE(m_memory.InitFastmemArena());
  // Set through the view, because this last byte lies beyond the 24 MiB of real RAM and an
  // accessor would refuse it.
  m_memory.GetRAM()[0x01FFFFFF] = 0x21;
  m_memory.Write_U8(0x42, 0x90000000);

  // One run of consecutive blocks from the end of RAM to the start of EXRAM.
  std::vector<u32> dbat(Memory::MemoryManager::kPageTableEntries, 0);
  // Each block maps to its physical address with the top bit set. The run also crosses addresses
  // that are not backed by a view of their own, such as the EFB and MMIO ranges.
  for (u32 physical = 0x01FE0000; physical < 0x10020000; physical += 0x20000)
    dbat[(physical | 0x80000000) >> 17] = physical | 2;
  // The second pass maps over the first. A mapping left behind would get in the way or raise the
  // count.
  for (int pass = 0; pass < 2; ++pass)
  {
    m_memory.UpdateDBATMappings(dbat);
    // One piece for RAM and one for EXRAM. What lies between them yields no mapping and, as
    // checked at the end, no alert.
    EXPECT_EQ(m_memory.GetDBATMappings().size(), 2u);
    EXPECT_EQ(m_memory.GetLogicalBase()[0x81FFFFFF], 0x21);
    EXPECT_EQ(m_memory.GetLogicalBase()[0x90000000], 0x42);
  }
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(MemmapTest, StateRoundTripsAndRefusesAnotherLayout)
{
  Boot({false, false});
  m_memory.Write_U32(0xFEEDFACE, 0x80000040);
  m_memory.GetFakeVMEM()[8] = 0x99;
  std::vector<u8> state = SaveState();
  // The large terms are the RAM view, the locked cache and fake VMEM. RAM is saved with its full
  // 32 MiB view, not just the 24 MiB in use.
  EXPECT_EQ(state.size(), 4 + 4 + 1 + 4 + 1 + 4 + 0x02000000 + 0x40000 + 4 + 0x02000000 + 4 + 4);

  // Both values are overwritten so that the load has to bring them back.
  m_memory.Write_U32(0, 0x80000040);
  m_memory.GetFakeVMEM()[8] = 0;
  ASSERT_TRUE(LoadState(state));
  EXPECT_EQ(m_memory.Read_U32(0x80000040), 0xFEEDFACEu);
  EXPECT_EQ(m_memory.GetFakeVMEM()[8], 0x99);
  EXPECT_EQ(SaveState(), state);

  // A machine whose layout differs from that of the saved state in one respect.
  struct Case
  {
    const char* name;
    Machine machine;
    bool override_mem1;
  };
  const std::vector<Case> cases{
      {"EXRAM present", {true, false}, false},
      {"no fake VMEM", {false, true}, false},
      {"larger RAM", {false, false}, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Config::SetCurrent(Config::MAIN_RAM_OVERRIDE_ENABLE, c.override_mem1);
    // Stored in every case, but it takes effect only in the one that enables the override, giving
    // 64 MiB.
    Config::SetCurrent(Config::MAIN_MEM1_SIZE, 0x04000000u);
    Boot(c.machine);
    // A marker that differs from the saved word at this address, to tell whether a refused load
    // wrote anything.
    m_memory.Write_U32(0x11223344, 0x80000040);
    LogCapture log;
    EXPECT_FALSE(LoadState(state));
    // The layout is compared before any memory is loaded, so the running machine keeps its
    // contents.
    EXPECT_EQ(m_memory.Read_U32(0x80000040), 0x11223344u);
    EXPECT_TRUE(log.Contains("State is incompatible with current memory settings (MMU and/or "
                             "memory overrides). Aborting load state."));
  }
}

TEST_F(MemmapTest, FailedViewEndsTheProcessWithAFailureStatus)
{
  // In this style the child starts the test program anew, so the lowered limit and the replaced
  // alert handler do not reach the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child may grow by 8 MiB, too little for the view of 32 MiB. The alert goes to stderr
  // because the expected text is matched there, and the exit with 0 makes the test fail if Boot
  // should return.
  EXPECT_EXIT(
      {
        // Leave room for small allocations but not for the 32 MiB RAM view.
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = CurrentAddressSpace() + 8 * 1024 * 1024;
        setrlimit(RLIMIT_AS, &limit);
        Common::RegisterMsgAlertHandler(
            [](const char*, const char* text, bool, Common::MsgType)
            {
              std::fputs(text, stderr);
              return true;
            });
        Boot({false, false});
        std::exit(0);
      },
      testing::ExitedWithCode(EXIT_FAILURE),
      "Failed to create view for physical region at 0x00000000 \\(size 0x02000000\\)");
}
