// The generator's reading of DOL files, its chunk layout and its instruction coverage.

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Common/CommonTypes.h"
#include "DolFile.h"
#include "KernelTextCheck.h"
#include "ModuleLayout.h"
#include "OpcodeTable.h"
#include "PPCDecode/PPCTables.h"
#include "Translator.h"
#include "UncachedAccesses.h"

namespace
{
struct Section
{
  u32 slot; // 0-6 text, 7-17 data
  u32 address;
  u32 size;
};

// A DOL whose sections are filled with the word `fill` (the file offsets follow the header).
std::vector<u8> MakeDol(const std::vector<Section>& sections, u32 entry, u32 fill = 0x60000000)
{
  u32 total = 0x100;
  for (const Section& s : sections)
    total += s.size;
  std::vector<u8> dol(total, 0);
  u32 offset = 0x100;
  for (const Section& s : sections)
  {
    Common::PutBE32(dol, 0x00 + 4 * s.slot, offset);
    Common::PutBE32(dol, 0x48 + 4 * s.slot, s.address);
    Common::PutBE32(dol, 0x90 + 4 * s.slot, s.size);
    for (u32 i = 0; i + 4 <= s.size; i += 4)
      Common::PutBE32(dol, offset + i, fill);
    offset += s.size;
  }
  Common::PutBE32(dol, 0xE0, entry);
  return dol;
}
} // namespace

TEST(Generator, MalformedDolsAreRejectedWithAReason)
{
  struct Case
  {
    const char* what;
    std::vector<u8> file;
    const char* reason;
  };
  std::vector<u8> outside = MakeDol({{0, 0x80003100, 0x100}}, 0x80003100);
  Common::PutBE32(outside, 0x90, 0x10000);
  std::vector<u8> offset_wraps = MakeDol({{0, 0x80003100, 0x100}}, 0x80003100);
  Common::PutBE32(offset_wraps, 0x00, 0xFFFFFFF0);
  // Data sections must lie in the file too, although the console's loader would zero the rest.
  std::vector<u8> data_outside =
      MakeDol({{0, 0x80003100, 0x100}, {7, 0x80004000, 0x100}}, 0x80003100);
  Common::PutBE32(data_outside, 0xAC, 0x101);
  const Case cases[] = {
      {"short", std::vector<u8>(0x80, 0), "shorter than a DOL header"},
      {"outside", outside, "text section 0 (offset 0x100, 0x10000 bytes) lies outside the file"},
      {"offset wraps", offset_wraps,
       "text section 0 (offset 0xfffffff0, 0x100 bytes) lies outside the file"},
      {"data outside", data_outside,
       "data section 0 (offset 0x200, 0x101 bytes) lies outside the file of 0x300 bytes"},
      {"misaligned", MakeDol({{0, 0x80003102, 0x100}}, 0x80003102), "is not word-aligned"},
      {"overlap", MakeDol({{0, 0x80003100, 0x100}, {7, 0x80003180, 0x100}}, 0x80003100),
       "text section 0 and data section 0 overlap"},
      {"no text", MakeDol({{7, 0x80100000, 0x100}}, 0x80003100), "no text section"},
      {"wraps", MakeDol({{0, 0xFFFFFF00, 0x200}}, 0xFFFFFF00), "past the end of the address space"},
  };
  for (const Case& c : cases)
  {
    std::string error;
    EXPECT_FALSE(Recompiler::ParseDol(c.file, error)) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }

  std::string error;
  const auto dol = Recompiler::ParseDol(MakeDol({{0, 0x80003100, 0x100}}, 0x80100000), error);
  ASSERT_TRUE(dol) << error;
  EXPECT_FALSE(Recompiler::ModuleLayout::FromDol(*dol, error));
  EXPECT_EQ(error, "the entry point 0x80100000 lies outside the text sections");
}

// Two text sections of the game's sizes tile into its 160 chunks: the first range as one
// chunk, the second in 16 KiB pieces and a remainder of 9824 bytes.
TEST(Generator, GameSizedTextTilesIntoTheGamesChunks)
{
  std::string error;
  const auto dol = Recompiler::ParseDol(
      MakeDol({{0, 0x80003100, 9504}, {1, 0x8001F2C0, 2598496}}, 0x80003140), error);
  ASSERT_TRUE(dol) << error;
  const auto layout = Recompiler::ModuleLayout::FromDol(*dol, error);
  ASSERT_TRUE(layout) << error;
  const auto& chunks = layout->GetChunks();
  ASSERT_EQ(chunks.size(), 160u);
  EXPECT_EQ(chunks[0].begin, 0x80003100u);
  EXPECT_EQ(chunks[0].end, 0x80005620u);
  EXPECT_EQ(chunks[1].begin, 0x8001F2C0u);
  EXPECT_EQ(chunks[158].end - chunks[158].begin, 0x4000u);
  EXPECT_EQ(chunks[159].begin, 0x802972C0u);
  EXPECT_EQ(chunks[159].end, 0x80299920u);
  u64 bytes = 0;
  for (size_t i = 0; i < chunks.size(); ++i)
  {
    bytes += chunks[i].end - chunks[i].begin;
    if (i > 1)
    {
      EXPECT_EQ(chunks[i].begin, chunks[i - 1].end);
    }
  }
  EXPECT_EQ(bytes, 9504u + 2598496u);

  // Each hash is the FNV-1a 64 of the chunk's big-endian words; one changed byte changes it.
  std::vector<u8> words(9504);
  for (size_t i = 0; i < words.size(); i += 4)
    words[i] = 0x60;
  EXPECT_EQ(chunks[0].hash, Recompiler::Fnv1a64(words.data(), words.size()));
  words[100] ^= 1;
  EXPECT_NE(chunks[0].hash, Recompiler::Fnv1a64(words.data(), words.size()));
}

// The operation tests read a kernel's code back to check what its operation says it changes: a
// change the reader misses would hide a wrong operation, so every way of changing a name must
// count, and a longer name or a comparison must not.
TEST(Generator, GeneratedTextFindsEveryChangeOfAWholeName)
{
  struct Case
  {
    const char* text;
    bool mentions;
    bool assigns;
  };
  static constexpr Case kCases[] = {
      {"k_r31 = k_r30 + 1u;", false, false}, // only longer names
      {"k_r3 = 0u;", true, true},
      {"if (k_r3 == 4u) goto K_1;", true, false},
      {"if (k_r3 <= 4u || k_r3 != 0u || k_r3 >= 1u) goto K_1;", true, false},
      {"k_r3 += 4u;", true, true},
      {"k_r3 %= 4u;", true, true},
      {"k_r3 <<= 2;", true, true},
      {"k_r3 >>= 2;", true, true},
      {"++k_r3;", true, true},
      {"-- k_r3;", true, true},
      {"k_r3++;", true, true},
      {"recomp_read(&k_r3);", true, true},
      {"recomp_read(& k_r3);", true, true},
      {"k_r3.v = 1.0;", true, true},
      {"k_r3.v += 1.0;", true, true},
      {"const uint32_t s = k_r3, b = xk_r3;", true, false},
  };
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KernelTextCheck::MentionsName(c.text, "k_r3"), c.mentions);
    EXPECT_EQ(KernelTextCheck::AssignsName(c.text, "k_r3"), c.assigns);
  }
  EXPECT_FALSE(KernelTextCheck::MentionsName("k_r3 = 0u;", ""));
}

// Every instruction kind of the opcode tables is translated, handed over on purpose, or
// known to change nothing, by exactly one entry; none is missed silently.
TEST(Generator, EveryInstructionKindHasOneEntry)
{
  EXPECT_EQ(Recompiler::CheckOpcodeTable(), std::vector<std::string>{});
  for (u32 i = 6; i < PPCTables::kNumOpInfos; ++i)
  {
    const Recompiler::OpcodeEntry& entry = Recompiler::OpcodeAt(i);
    EXPECT_EQ(entry.name, PPCTables::GetOpInfoByIndex(i).opname);
    EXPECT_EQ(entry.emit != nullptr, entry.treatment == Recompiler::Treatment::Native)
        << entry.name;
  }
}

// mfspr and mtspr of the registers the context carries are translated, the time base only read;
// every other special register is handed to the runtime.
TEST(Generator, SpecialRegisterMovesOutsideTheContextAreHandedOver)
{
  struct Case
  {
    const char* what;
    u32 xo; // 339 mfspr, 467 mtspr
    u32 spr;
    bool handed_over;
  };
  const Case cases[] = {
      {"mfspr XER", 339, 1, false},   {"mtspr LR", 467, 8, false},
      {"mtspr CTR", 467, 9, false},   {"mfspr SRR0", 339, 26, false},
      {"mtspr SRR1", 467, 27, false}, {"mfspr TBL", 339, 268, false},
      {"mtspr TBL", 467, 268, true},  {"mtspr GQR7", 467, 919, false},
      {"mfspr HID2", 339, 920, true}, {"mfspr DEC", 339, 22, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const u32 spr_field = ((c.spr & 0x1F) << 5) | (c.spr >> 5);
    const u32 word = (31u << 26) | (3u << 21) | (spr_field << 11) | (c.xo << 1);
    std::string error;
    const auto dol =
        Recompiler::ParseDol(MakeDol({{0, 0x80003100, 0x100}}, 0x80003100, word), error);
    ASSERT_TRUE(dol) << error;
    const auto layout = Recompiler::ModuleLayout::FromDol(*dol, error);
    ASSERT_TRUE(layout) << error;
    Recompiler::Translator translator(*layout);
    translator.EmitChunk(0);
    EXPECT_EQ(translator.GetStats().handover_words, c.handed_over ? 0x100u / 4 : 0u);
  }
}

// The record source names every chunk in its tables, and gives the execute entry a chunk table
// per code range.
TEST(Generator, RecordListsTheChunksAndTheirHashes)
{
  std::string error;
  const auto dol = Recompiler::ParseDol(
      MakeDol({{0, 0x80003100, 9504}, {1, 0x8001F2C0, 0x8000}}, 0x80003100), error);
  ASSERT_TRUE(dol) << error;
  const auto layout = Recompiler::ModuleLayout::FromDol(*dol, error);
  ASSERT_TRUE(layout);
  Recompiler::Translator translator(*layout);
  const std::string record = translator.EmitRecord("DKVN35");
  EXPECT_NE(record.find("{0x80003100u, 0x80005620u}"), std::string::npos);
  EXPECT_NE(record.find("{0x800232C0u, 0x800272C0u}"), std::string::npos);
  EXPECT_NE(record.find("{0x80003100u, 0x0000251Fu, chunk_functions_0}"), std::string::npos);
  EXPECT_NE(record.find("{0x8001F2C0u, 0x00007FFFu, chunk_functions_1}"), std::string::npos);
  EXPECT_NE(record.find("staticrecomp_chunk_table_count = 2u;"), std::string::npos);
  EXPECT_NE(record.find(fmt::format("0x{:016X}ull", layout->GetChunks()[2].hash)),
            std::string::npos);
  EXPECT_NE(record.find("'\\x44', '\\x4b', '\\x56', '\\x4e', '\\x33', '\\x35', '\\x00'"),
            std::string::npos);
  const std::string chunk = translator.EmitChunk(0);
  EXPECT_NE(chunk.find("void ppc_chunk_80003100(struct CPUState* __restrict ctx)"),
            std::string::npos);
  EXPECT_NE(chunk.find("if (index > 2375u)"), std::string::npos);
  EXPECT_EQ(translator.GetStats().handover_words, 0u);
}

// The accesses the generator leaves on the checked path: a d-form access whose base register
// a lis of the uncached segment set, through ori and addi of its own value, past jumps (a
// polling loop's head), but not past a call or a return, nor another value written into it.
TEST(Generator, AccessesThroughAnUncachedSegmentBaseAreFound)
{
  struct Case
  {
    const char* what;
    std::vector<u32> words; // at 0x80003100; the last one is the access
    bool found;
  };
  const Case cases[] = {
      {"gather pipe store", {0x3D00CC00, 0x61088000, 0x394A0001, 0x98680000}, true},
      {"register load", {0x3D20CC00, 0xA0090000}, true},
      {"past a jump into the loop test", {0x3D00CC00, 0x48000008, 0x60000000, 0xA0E80000}, true},
      {"past another load and a compare", {0x3D00CC00, 0x80EA0000, 0x2C090001, 0xA0E80000}, true},
      {"uncached RAM mirror", {0x3D20C000, 0x80690010}, true},
      // mtctr r10 and mtlr r3 name SPR 9 and 8 in the field where other forms have rA.
      {"past an mtctr", {0x3D20CC00, 0x7D4903A6, 0x90690000}, true},
      {"past an mtlr", {0x3D00CC00, 0x7C6803A6, 0x98680000}, true},
      {"past a branch", {0x3D20CC00, 0x48000004, 0x90690000}, true},
      {"base set by an mfspr", {0x3D20CC00, 0x7D2902A6, 0x90690000}, false},
      {"cached RAM", {0x3D208000, 0x80690010}, false},
      {"past a call", {0x3D00CC00, 0x48000005, 0x98680000}, false},
      {"past a return", {0x3D00CC00, 0x4E800020, 0x98680000}, false},
      {"base overwritten by a load", {0x3D00CC00, 0x81080000, 0x98680000}, false},
      {"base overwritten by an add", {0x3D00CC00, 0x7D084A14, 0x98680000}, false},
      {"base from another register", {0x3D40CC00, 0x39090010, 0x98680000}, false},
      {"lis of another register", {0x3D40CC00, 0x98680000}, false},
      {"base r0 is no register", {0x3C00CC00, 0x98600000}, false},
      {"indexed access", {0x3D00CC00, 0x7C6849AE}, false},
  };
  // A polling function's bases are set once at its top, its loops test them well below.
  std::vector<u32> far_below(48, 0x60000000);
  far_below.front() = 0x3D20CC00;
  far_below.back() = 0x80690010;
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({"47 words below the lis", far_below, true});
  for (const Case& c : all)
  {
    std::vector<u8> dol = MakeDol({{0, 0x80003100, 0x100}}, 0x80003100);
    for (std::size_t i = 0; i < c.words.size(); ++i)
      Common::PutBE32(dol, static_cast<u32>(0x100 + 4 * i), c.words[i]);
    std::string error;
    const auto parsed = Recompiler::ParseDol(dol, error);
    ASSERT_TRUE(parsed) << error;
    const auto layout = Recompiler::ModuleLayout::FromDol(*parsed, error);
    ASSERT_TRUE(layout) << error;
    const u32 access = 0x80003100 + 4 * static_cast<u32>(c.words.size() - 1);
    const std::set<u32> found =
        Recompiler::FindUncachedSegmentAccesses(*layout, 0x80003100, 0x80003200);
    EXPECT_EQ(found.contains(access), c.found) << c.what;
    // Nothing else in the section (nops) is an access.
    EXPECT_LE(found.size(), 1u) << c.what;
  }

  // A polling loop is a kernel: its access of the hardware register takes the kernel's checked
  // form (a guarded one would fault at every iteration), a loop's access of RAM the plain one.
  // lis r9,0xCC00; P: lhz r3,2(r9); andi. r0,r3,1; beq P; lis r4,0x8010; R: lwz r5,0(r4);
  // cmpwi r5,0; beq R; blr
  const u32 words[] = {0x3D20CC00, 0xA0690002, 0x70600001, 0x4182FFF8, 0x3C808010,
                       0x80A40000, 0x2C050000, 0x4182FFF8, 0x4E800020};
  std::vector<u8> dol = MakeDol({{0, 0x80003100, 0x100}}, 0x80003100);
  for (std::size_t i = 0; i < std::size(words); ++i)
    Common::PutBE32(dol, static_cast<u32>(0x100 + 4 * i), words[i]);
  std::string error;
  const auto parsed = Recompiler::ParseDol(dol, error);
  ASSERT_TRUE(parsed) << error;
  const auto layout = Recompiler::ModuleLayout::FromDol(*parsed, error);
  ASSERT_TRUE(layout) << error;
  Recompiler::Translator translator(*layout);
  const std::string chunk = translator.EmitChunk(0);
  ASSERT_NE(chunk.find("ppc_loop_80003104("), std::string::npos);
  ASSERT_NE(chunk.find("ppc_loop_80003114"), std::string::npos);
  EXPECT_NE(chunk.find("RECOMP_KERNEL_LOAD_IO(ea, 2u, 0x80003104u"), std::string::npos);
  EXPECT_EQ(chunk.find("RECOMP_KERNEL_LOAD(ea, 2u, 0x80003104u"), std::string::npos);
  // The loop of RAM tests its span at entry and then loads with no test.
  const size_t proven = chunk.find("void ppc_loop_80003114_v(");
  ASSERT_NE(proven, std::string::npos);
  EXPECT_NE(chunk.find("RECOMP_KERNEL_LOAD_RAM(ea, 4u)", proven), std::string::npos);
  EXPECT_EQ(chunk.find("RECOMP_KERNEL_LOAD_IO(ea, 4u"), std::string::npos);
}
