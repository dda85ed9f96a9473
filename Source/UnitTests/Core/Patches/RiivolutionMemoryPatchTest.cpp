// Memory patches on a started console's guest memory, through the host access paths the boot
// uses, with HLE hooks in the written ranges.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/CPUThreadGuard.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"
#include "DiscIO/Riivolution/RiivolutionPatcher.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/TempFolder.h"

using namespace DiscIO::Riivolution;

namespace
{
// Runs Riivolution memory patches against the RAM of a started machine and compares the words they
// leave behind. The tests seed RAM with SetWord, wrap one MemoryPatch with With, pass it to one of
// two entry points and read the result back with Word. Plain patches take effect through
// ApplyPatchesToMemoryAtBoot, ocarina ones through ApplyPatchesToLoadedRange, and search ones
// through both. One CPU thread guard is held from SetUp to TearDown and handed to each of these
// calls.
constexpr u32 kBlr = 0x4E800020;

class RiivolutionMemoryPatchTest : public ConsoleFixture
{
protected:
  void SetUp() override
  {
    ConsoleFixture::SetUp();
    StartMachine({});
    m_guard = std::make_unique<Core::CPUThreadGuard>(m_system);
    ASSERT_TRUE(File::WriteStringToFile(m_folder / "value.bin", "\x11\x22\x33"));
    m_patch.file_access =
        std::make_shared<HostFolderAccess>(m_folder.Path().string(), m_folder / "p.xml", "");
  }

  void TearDown() override
  {
    // Hooks placed by a test must not stay in the map for the next one. The guard refers to
    // m_system, so it has to go before the base class takes the machine down.
    HLE::ClearHookMap();
    m_guard.reset();
    ConsoleFixture::TearDown();
  }

  // A patch holding just this memory patch, sharing the fixture's file access.
  std::vector<Patch> With(const MemoryPatch& memory_patch)
  {
    Patch patch = m_patch;
    patch.memory_patches = {memory_patch};
    return {patch};
  }

  // Masking to 25 bits turns an effective address into an offset in physical RAM: 0x80100000
  // becomes 0x00100000.
  u32 Word(u32 address) { return m_memory.Read_U32(address & 0x01FFFFFF); }
  void SetWord(u32 address, u32 value) { m_memory.Write_U32(value, address & 0x01FFFFFF); }

  TempFolder m_folder;
  Patch m_patch;
  std::unique_ptr<Core::CPUThreadGuard> m_guard;
  Memory::MemoryManager& m_memory = m_system.GetMemory();
};

MemoryPatch Plain(u32 offset, std::vector<u8> value, std::vector<u8> original = {})
{
  MemoryPatch patch;
  patch.offset = offset;
  patch.value = std::move(value);
  patch.original = std::move(original);
  return patch;
}

TEST_F(RiivolutionMemoryPatchTest, PlainPatchesWriteAtBootWhenTheOriginalBytesMatch)
{
  struct Case
  {
    const char* what;
    MemoryPatch patch;
    u32 result;
  };
  // The inline 0xEE stays set beside the file name to show precedence: a readable file wins (11 22
  // 33 gives 0x11223304), and a file that can't be read leaves RAM alone instead of falling back
  // to 0xEE.
  MemoryPatch from_file = Plain(0x00100000, {0xEE});
  from_file.valuefile = "value.bin";
  MemoryPatch missing_file = from_file;
  missing_file.valuefile = "missing.bin";
  MemoryPatch climbing_file = from_file;
  climbing_file.valuefile = "../value.bin";
  MemoryPatch ocarina = Plain(0x00100000, {0xEE});
  ocarina.ocarina = true;
  const Case cases[] = {
      {"written, bit 31 set", Plain(0x00100000, {0xAA, 0xBB}), 0xAABB0304},
      {"already a RAM address", Plain(0x80100001, {0xAA}), 0x01AA0304},
      {"original matches", Plain(0x00100000, {0xAA}, {0x01, 0x02}), 0xAA020304},
      {"original differs", Plain(0x00100000, {0xAA}, {0x01, 0x03}), 0x01020304},
      {"offset 0 does nothing", Plain(0, {0xAA}), 0x01020304},
      {"empty value", Plain(0x00100000, {}), 0x01020304},
      {"value file", from_file, 0x11223304},
      {"unreadable value file", missing_file, 0x01020304},
      {"value file outside the folder", climbing_file, 0x01020304},
      {"hook patches wait for a load", ocarina, 0x01020304},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    SetWord(0x80100000, 0x01020304);
    // On a load a plain patch has to leave RAM alone; a write would give 0xAA020304.
    ApplyPatchesToLoadedRange(*m_guard, With(Plain(0x00100000, {0xAA})), 0x80100000, 4);
    EXPECT_EQ(Word(0x80100000), 0x01020304u);
    ApplyPatchesToMemoryAtBoot(*m_guard, With(c.patch));
    EXPECT_EQ(Word(0x80100000), c.result);
  }
}

TEST_F(RiivolutionMemoryPatchTest, AValueFileLargerThanMainRAMIsNotRead)
{
  const std::string big = m_folder / "big.bin";
  ASSERT_TRUE(File::CreateEmptyFile(big));
  // Just one byte over the RAM size. Growing a file fills it with zeros, so a write would show as
  // a zeroed word.
  std::filesystem::resize_file(big, u64{m_memory.GetRamSizeReal()} + 1);
  MemoryPatch patch = Plain(0x00100000, {0xAA});
  patch.valuefile = "big.bin";
  SetWord(0x80100000, 0x01020304);
  ApplyPatchesToMemoryAtBoot(*m_guard, With(patch));
  EXPECT_EQ(Word(0x80100000), 0x01020304u);

  // The same patch is applied once the file has 8 bytes, so its size alone stopped the first
  // attempt.
  std::filesystem::resize_file(big, 8);
  ApplyPatchesToMemoryAtBoot(*m_guard, With(patch));
  EXPECT_EQ(Word(0x80100000), 0u);
}

TEST_F(RiivolutionMemoryPatchTest, WritesOverHLEHooksRemoveThemWithAWarning)
{
  // Five bytes from 0x80100000 reach 0x80100004, so the patch touches the first hooked word and
  // stops short of the hook at 0x80100008.
  HLE::Patch(m_system, 0x80100004, "OSPanic");
  HLE::Patch(m_system, 0x80100008, "OSPanic");
  {
    LogCapture log({"HLE"});
    ApplyPatchesToMemoryAtBoot(*m_guard, With(Plain(0x00100000, {1, 2, 3, 4, 5}, {9})));
    EXPECT_FALSE(log.Contains("Riivolution"));
  }
  SetWord(0x80100000, 0x09000000);
  {
    LogCapture log({"HLE"});
    ApplyPatchesToMemoryAtBoot(*m_guard, With(Plain(0x00100000, {1, 2, 3, 4, 5}, {9})));
    EXPECT_TRUE(
        log.Contains("Riivolution memory patch overlaps 1 HLE hook(s) at 80100000 (size: 5)"));
  }
  EXPECT_EQ(Word(0x80100000), 0x01020304u);
  // UnpatchRange returns how many hooks it removed, and its end is exclusive: the first call gives
  // 0 although the hook at 0x80100008 still exists, as the second call shows.
  EXPECT_EQ(HLE::UnpatchRange(m_system, 0x80100004, 0x80100008), 0u);
  EXPECT_EQ(HLE::UnpatchRange(m_system, 0x80100008, 0x8010000C), 1u);
}

TEST_F(RiivolutionMemoryPatchTest, SearchPatchesWriteAtTheFirstAlignedMatch)
{
  struct Case
  {
    const char* what;
    u32 align;
    u32 length;
    u32 first;
    u32 second;
  };
  // The pattern DE AD sits at byte 1 of the first word and at byte 0 of the second.
  const Case cases[] = {
      {"byte steps find byte 1", 1, 8, 0x00FF0000, 0xDEAD0000},
      {"word steps find the second word", 4, 8, 0x00DEAD00, 0xFF000000},
      {"a range shorter than align tries nothing", 4, 3, 0x00DEAD00, 0xDEAD0000},
      {"align 0 does nothing", 0, 8, 0x00DEAD00, 0xDEAD0000},
      {"a match may reach past the range", 1, 2, 0x00FF0000, 0xDEAD0000},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // Seeded again for each case, since a match overwrites the pattern. Align 1 tries byte 0, then
    // matches at 1; align 4 tries 0, then matches at 4. With length 2, byte 1 is still a valid
    // start although its AD sits at byte 2, outside the range.
    SetWord(0x80200000, 0x00DEAD00);
    SetWord(0x80200004, 0xDEAD0000);
    MemoryPatch search = Plain(0, {0xFF, 0x00}, {0xDE, 0xAD});
    search.search = true;
    search.align = c.align;
    ApplyPatchesToLoadedRange(*m_guard, With(search), 0x80200000, c.length);
    EXPECT_EQ(Word(0x80200000), c.first);
    EXPECT_EQ(Word(0x80200004), c.second);
  }

  // At boot the search covers all of main RAM; an empty original searches nothing.
  SetWord(0x81000000, 0xCAFEF00D);
  MemoryPatch search = Plain(0, {0x12}, {0xCA, 0xFE, 0xF0, 0x0D});
  search.search = true;
  search.align = 4;
  ApplyPatchesToMemoryAtBoot(*m_guard, With(search));
  EXPECT_EQ(Word(0x81000000), 0x12FEF00Du);
  search.original.clear();
  // If an empty original counted as a match, it would hit at the very first address, so byte 0 is
  // cleared to make a stray 0x12 visible.
  SetWord(0x80000000, 0);
  ApplyPatchesToMemoryAtBoot(*m_guard, With(search));
  EXPECT_NE(m_memory.Read_U8(0), 0x12);
}

TEST_F(RiivolutionMemoryPatchTest, HookPatchesBranchFromTheRoutinesReturn)
{
  const u32 base = 0x80300000;
  const auto reset = [&]
  {
    for (u32 i = 0; i < 16; ++i)
      SetWord(base + 4 * i, 0x60000000);
    SetWord(base + 8, 0x7C0802A6);
    SetWord(base + 12, 0x9421FFF0);
  };
  // For an ocarina patch the value is the signature to look for, not bytes to write, and the
  // offset is the branch target.
  MemoryPatch hook = Plain(0x00001000, {0x7C, 0x08, 0x02, 0xA6, 0x94, 0x21, 0xFF, 0xF0});
  hook.ocarina = true;

  // The blr four words after the signature becomes a backward branch to 0x80001000.
  reset();
  SetWord(base + 24, kBlr);
  SetWord(base + 40, kBlr);
  HLE::Patch(m_system, base + 24, "OSPanic");
  {
    LogCapture log({"HLE"});
    ApplyPatchesToLoadedRange(*m_guard, With(hook), base, 64);
    // The warning gives the address in decimal: 0x80300018 appears as 2150629400.
    EXPECT_TRUE(log.Contains("Riivolution ocarina patch overlaps HLE hook at " +
                             std::to_string(base + 24)));
  }
  const u32 branch = Word(base + 24);
  // 0x80001000 - 0x80300018 is -0x2FF018; its low 26 bits are 0x03D00FE8, which with opcode
  // 0x48000000 makes 0x4BD00FE8.
  EXPECT_EQ(branch, 0x48000000 | ((0x80001000 - (base + 24)) & 0x03FFFFFC));
  EXPECT_EQ(branch, 0x4BD00FE8u);
  EXPECT_EQ(Word(base + 40), kBlr);
  // The written branch is a relative one that lands on the patch's address.
  const s32 displacement = static_cast<s32>((branch & 0x03FFFFFC) << 6) >> 6;
  EXPECT_EQ(base + 24 + static_cast<u32>(displacement), 0x80001000u);

  // A match without any blr in the range writes nothing, and no later match is tried.
  reset();
  SetWord(base + 40, 0x7C0802A6);
  SetWord(base + 44, 0x9421FFF0);
  SetWord(base + 60, kBlr);
  // The range ends at byte 40, so the signature at byte 8 matches but the blr at byte 60 is out of
  // reach.
  ApplyPatchesToLoadedRange(*m_guard, With(hook), base, 40);
  for (u32 i = 0; i < 16; ++i)
    EXPECT_NE(Word(base + 4 * i) >> 26, 18u) << i;

  // Offset 0, a plain patch on a load, and hook patches at boot do nothing.
  reset();
  SetWord(base + 16, kBlr);
  MemoryPatch no_offset = hook;
  no_offset.offset = 0;
  ApplyPatchesToLoadedRange(*m_guard, With(no_offset), base, 64);
  ApplyPatchesToMemoryAtBoot(*m_guard, With(hook));
  EXPECT_EQ(Word(base + 16), kBlr);
  // Same RAM and same patch on a load, which proves that the boot call before it had a match to
  // act on.
  ApplyPatchesToLoadedRange(*m_guard, With(hook), base, 64);
  EXPECT_EQ(Word(base + 16), 0x48000000 | ((0x80001000 - (base + 16)) & 0x03FFFFFC));
}
} // namespace
