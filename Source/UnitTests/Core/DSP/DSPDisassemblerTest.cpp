/*
 * Checks the text that DSP::DSPDisassembler makes of DSP words, first for single instructions and
 * whole buffers, then for the code that relies on that text: the assembler round trip, the
 * microcode dump on disk and the line map of DSP::Symbols. Expected lines are compared whole, so
 * column padding and trailing blanks count. The dump tests need the user folder that their fixture
 * redirects, and create the dump folder under it themselves when they want the dump to succeed.
 * The symbol test shares one global map, so it clears it before and after use.
 */
#include "Core/DSP/DSPDisassembler.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Core/DSP/DSPCodeUtil.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPSymbols.h"
#include "Core/DSP/DSPTables.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/DSP/DSPAssembler.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TempFolder.h"

namespace
{
// One instruction at pc with the dump's settings.
std::string DumpLine(const std::vector<u16>& words, u16 pc, bool* ok = nullptr)
{
  // DisassembleOpcode advances pc through the pointer. Here pc is this function's own copy, so the
  // caller's value stays as it was.
  std::string text;
  const bool result = DSP::DSPDisassembler(DSP::DumpDisassemblerSettings())
                          .DisassembleOpcode(words.data(), words.size(), &pc, text);
  if (ok != nullptr)
    *ok = result;
  return text;
}

// Puts code at the given index by filling the words before it with zeros: At(0x10, {0x8100}) gives
// 17 words, the last of them 0x8100.
std::vector<u16> At(u16 index, std::vector<u16> code)
{
  std::vector<u16> words(index, 0);
  words.insert(words.end(), code.begin(), code.end());
  return words;
}

TEST(DSPDisassemblerTest, LinesWithTheDumpSettings)
{
  struct Case
  {
    u16 pc;
    std::vector<u16> code;
    const char* line;
  };
  // Operands show how fields are widened. In 0x143F the low six bits are all ones and print as
  // #-1, while 0x1505 gives #5. The byte 0x80 of 0x2080 sign-extends to 0xff80, and 0xFD of 0x27FD
  // becomes 0xfffd, which prints by its register name DMBL.
  const Case cases[] = {
      {0x0010, {0x8100}, "0010 8100      clr         $ACC0"},
      {0x0012, {0x4C35}, "0012 4c35      add'sn      $ACC0, $ACC1 : @$AR1, $AC0.M"},
      {0x0000, {0x02E0}, "0000 02e0      cw          0x02e0\t\t; *** UNKNOWN OPCODE ***"},
      {0x0000, {0x143F}, "0000 143f      lsl         $ACC0, #-1"},
      {0x0000, {0x1505}, "0000 1505      lsl         $ACC1, #5"},
      {0x0000, {0x2080}, "0000 2080      lrs         $AX0.L, @0xff80"},
      {0x0000, {0x27FD}, "0000 27fd      lrs         $AC1.M, @DMBL"},
      {0x0000, {0x009E, 0x1234}, "0000 009e 1234 lri         $AC0.M, #0x1234"},
      {0x0000, {0x029F, 0xFFDD}, "0000 029f ffdd jmp         ACDSAMP"},
      {0x0000, {0x32C5}, "0000 32c5      not'ln      $AC0.M : $AX0.L, @$AR1"},
      {0x0000, {0x0021}, "0000 0021      halt        "},
      // IROM addresses index the buffer from 0.
      {0x8010, At(0x10, {0x8100}), "0010 8100      clr         $ACC0"},
  };
  for (const Case& c : cases)
  {
    // Low addresses get their padding here. The 0x8010 row brings its own, with the word at index
    // 0x10, and its printed address is 0010 as well.
    std::vector<u16> words = c.pc >= 0x8000 ? c.code : At(c.pc, c.code);
    EXPECT_EQ(DumpLine(words, c.pc), c.line);
  }
}

TEST(DSPDisassemblerTest, BufferEndsAndUnknownParameters)
{
  bool ok = true;
  EXPECT_EQ(DumpLine({0x0080}, 0, &ok), "0000 0080 ???? ; Insufficient data for large immediate");
  EXPECT_FALSE(ok);
  EXPECT_EQ(DumpLine({0x0000}, 1, &ok), "; outside memory");
  EXPECT_FALSE(ok);

  std::string text;
  const DSP::DSPDisassembler disassembler(DSP::DumpDisassemblerSettings());
  const std::vector<u16> program = {0x8100, 0x0080};
  // A failure does not discard the text so far: the line for 0x8100 stays and the error line
  // follows, each with its newline.
  EXPECT_FALSE(disassembler.Disassemble(program.data(), program.size(), text));
  EXPECT_EQ(text, "0000 8100      clr         $ACC0\n"
                  "0001 0080 ???? ; Insufficient data for large immediate\n");

  text.clear();
  // 0x10000 words end at an address that a u16 cannot hold: a 16-bit pc would wrap to 0 after the
  // last word. The size is refused before any line is written.
  const std::vector<u16> huge(0x10000, 0);
  EXPECT_FALSE(disassembler.Disassemble(huge.data(), huge.size(), text));
  EXPECT_EQ(text, "; code too large for 16-bit addressing\n");

  DSP::OpcodeTemplate odd = DSP::GetFallbackOpcode();
  // Gives the fallback template a parameter type that has no text. The result is an empty string,
  // not a failure.
  odd.params[0].type = 0x0004;
  EXPECT_EQ(disassembler.DisassembleParameters(odd, 0x1234, 0), "");
}

TEST(DSPDisassemblerTest, SettingsChangeTheLine)
{
  DSP::DisassemblerSettings settings;
  // Each setting alters one part of the line: a tab replaces the padding after the mnemonic,
  // 0xfffd stays a number instead of DMBL, registers print as $31 instead of $AC1.M, and '-'
  // stands before the extension. The default settings also give upper case and leave out the
  // address and hex columns that the dump prints.
  settings.print_tabs = true;
  settings.decode_names = false;
  settings.decode_registers = false;
  settings.ext_separator = '-';
  std::string text;
  u16 pc = 0;
  const std::vector<u16> words = {0x4C35, 0x27FD};
  const DSP::DSPDisassembler disassembler(settings);
  ASSERT_TRUE(disassembler.DisassembleOpcode(words.data(), words.size(), &pc, text));
  ASSERT_TRUE(disassembler.DisassembleOpcode(words.data(), words.size(), &pc, text));
  // DisassembleOpcode appends to text and adds no newline, so LRS follows $30 directly. The second
  // call starts where the first left pc, and two one-word instructions bring it to 2.
  EXPECT_EQ(text, "ADD-SN\t$32, $33 : @$1, $30LRS\t$31, @0xfffd");
  EXPECT_EQ(pc, 2);
}

// Every word's text assembles back to words whose text is the same.
TEST(DSPDisassemblerTest, AssemblerRoundTripsEveryWord)
{
  DSP::BuildOpcodeLookupTables();
  const DSP::DSPDisassembler disassembler(DSP::DisassemblerSettings{});
  // The second word is the immediate of two-word instructions: zero, a value with the top bit set,
  // and one near the top of the address range.
  for (u16 second : {u16{0x0000}, u16{0x8765}, u16{0xFFFE}})
  {
    for (u32 w = 0; w < 0x10000; ++w)
    {
      const u16 words[2] = {static_cast<u16>(w), second};
      std::string text;
      u16 pc = 0;
      ASSERT_TRUE(disassembler.DisassembleOpcode(words, 2, &pc, text)) << std::hex << w;
      const DSPAssembly assembly = AssembleDSP(text);
      ASSERT_EQ(assembly.error, "") << text;
      // pc holds how many words were read, one or two, and the assembler must produce the same
      // number.
      ASSERT_EQ(assembly.words.size(), pc) << text;
      std::string again;
      pc = 0;
      ASSERT_TRUE(
          disassembler.DisassembleOpcode(assembly.words.data(), assembly.words.size(), &pc, again));
      // Only the texts are compared, so an encoding that differs in bits the text does not show
      // still passes.
      ASSERT_EQ(again, text) << std::hex << w;
    }
  }
}

TEST(DSPDisassemblerTest, AssemblerLabelsAndErrors)
{
  const std::vector<u16> words = AssembleDSPOrFail(R"(
start:  lri $AC0.M, #0x0003   ; count
loop:   decm'nr $AC0.M : $AR0
        jnz loop
        bloopi #0x02, end
        nop
end:    jmp start
        lrs $AX0.L, @CMBL
)");
  // The labels resolve to word addresses: start is 0, loop is 2 after the two-word lri, and end is
  // 8. The bloopi at 5 refers to end before it is defined. CMBL is stored as its low byte, 0xFF.
  EXPECT_EQ(words, (std::vector<u16>{0x009E, 0x0003, 0x780C, 0x0294, 0x0002, 0x1102, 0x0008, 0x0000,
                                     0x029F, 0x0000, 0x20FF}));
  EXPECT_EQ(AssembleDSP("lri $AC0.M").error, "line 1: LRI takes 2 operands, not 1");
  EXPECT_EQ(AssembleDSP("\nfoo $AC0.M").error, "line 2: unknown instruction foo");
  EXPECT_EQ(AssembleDSP("lrs $AX0.L, @0x0100").error,
            "line 1: operand 2 of LRS: @0x0100 does not fit");
  EXPECT_EQ(AssembleDSP("sbset #0x08").error, "line 1: operand 1 of SBSET: #0x08 does not fit");
  EXPECT_EQ(AssembleDSP("jmp nowhere").error, "line 1: operand 1 of JMP: nowhere does not fit");
  EXPECT_EQ(AssembleDSP("lri'l $AC0.M, #1 : $AX0.L, @$AR0").error,
            "line 1: LRI takes no extension");
}

// Points the process-wide user folder at a temporary one for each test. TearDown puts the old path
// back while m_folder still exists, because members are destroyed after it.
class DSPDumpTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_user_folder = File::GetUserPath(File::D_USER_IDX);
    File::SetUserPath(File::D_USER_IDX, m_folder / "user/");
  }
  void TearDown() override { File::SetUserPath(File::D_USER_IDX, m_saved_user_folder); }

  TempFolder m_folder;
  std::string m_saved_user_folder;
};

TEST_F(DSPDumpTest, DumpWritesTheCodeAndItsDisassembly)
{
  const std::string folder = File::GetUserPath(File::D_DUMPDSP_IDX);
  ASSERT_TRUE(File::CreateDirs(folder));
  // Guest order: big-endian words, with an odd trailing byte.
  const u8 code[] = {0x81, 0x00, 0x4C, 0x35, 0x00, 0x21, 0x7F};
  ASSERT_TRUE(DSP::DumpMicrocode(code, sizeof(code), 0x00ABCDEF));

  std::string bin;
  ASSERT_TRUE(File::ReadFileToString(folder + "DSP_UC_00ABCDEF.bin", bin));
  // The length is passed because the code contains zero bytes, which would end a C string early.
  // The .bin keeps all seven bytes, while the .txt has only the three whole words.
  EXPECT_EQ(bin, std::string(reinterpret_cast<const char*>(code), sizeof(code)));
  std::string txt;
  ASSERT_TRUE(File::ReadFileToString(folder + "DSP_UC_00ABCDEF.txt", txt));
  EXPECT_EQ(txt, "0000 8100      clr         $ACC0\n"
                 "0001 4c35      add'sn      $ACC0, $ACC1 : @$AR1, $AC0.M\n"
                 "0002 0021      halt        \n");

  // A program cut inside a two-word instruction keeps its .bin; no .txt is claimed.
  const u8 cut[] = {0x00, 0x9E};
  EXPECT_FALSE(DSP::DumpMicrocode(cut, sizeof(cut), 0x1));
  EXPECT_TRUE(File::Exists(folder + "DSP_UC_00000001.bin"));
  EXPECT_FALSE(File::Exists(folder + "DSP_UC_00000001.txt"));
  // One byte holds no whole word, so there is nothing to disassemble and the dump reports failure.
  const u8 one_byte[] = {0x12};
  EXPECT_FALSE(DSP::DumpMicrocode(one_byte, sizeof(one_byte), 0x2));
}

TEST_F(DSPDumpTest, DumpWithoutItsFolderWarns)
{
  AlertRecorder alerts;
  const u8 code[] = {0x00, 0x21};
  // This test does not create the dump folder, so the .bin cannot be opened. One alert is
  // expected: the dump stops there and does not go on to warn about the .txt.
  EXPECT_FALSE(DSP::DumpMicrocode(code, sizeof(code), 0xDEADBEEF));
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("Can't dump UCode to file '" + File::GetUserPath(File::D_DUMPDSP_IDX) +
                         "DSP_UC_DEADBEEF.bin'!!"));
}
} // namespace

namespace
{
TEST(DSPSymbolsTest, LinesForIRAMAndIROM)
{
  AlertRecorder alerts;
  // These made-up ROM contents raise the question about incorrect hashes, and answering No lets
  // Initialize go on.
  alerts.AnswerQuestions(false);
  DSP::CoreInitOptions roms;
  roms.irom_contents[0] = 0x8100;
  // The last IROM word starts a two-word instruction: the walk stops there.
  roms.irom_contents[DSP::kIROMWords - 1] = 0x0080;
  DSP::DSPCore core;
  ASSERT_TRUE(core.Initialize(std::move(roms)));
  DSP::DSPState& s = core.GetDSPState();
  s.iram->Protect(false);
  s.iram->Words()[0] = 0x009E;
  s.iram->Words()[1] = 0x1234;
  s.iram->Protect(true);

  // The line map is global, so lines left by earlier use would shift the line numbers checked
  // below.
  DSP::Symbols::Clear();
  DSP::Symbols::DisassembleRange(s, 0x0000, 0x1000);
  LogCapture log({"DSPLLE"});
  DSP::Symbols::DisassembleRange(s, 0x8000, 0x9000);
  const std::vector<std::string>& lines = DSP::Symbols::Lines();
  // 4095 IRAM instructions (one of two words), then IROM up to its last word.
  ASSERT_EQ(lines.size(), 4095u + 4095u);
  EXPECT_EQ(lines[0], "0000 009e 1234 lri         $AC0.M, #0x1234");
  EXPECT_EQ(lines[1], "0002 0021      halt        ");
  // IROM lines print their index from 0, so the text says 0000 while LineToAddress gives 0x8000
  // for the same line.
  EXPECT_EQ(lines[4095], "0000 8100      clr         $ACC0");
  EXPECT_EQ(DSP::Symbols::AddressToLine(0x0002), 1);
  // 0x0001 is the immediate of the first instruction. Only an instruction's first word maps to a
  // line.
  EXPECT_EQ(DSP::Symbols::AddressToLine(0x0001), -1);
  EXPECT_EQ(DSP::Symbols::LineToAddress(4095), 0x8000);
  // The failing address keeps its map entries.
  EXPECT_EQ(DSP::Symbols::AddressToLine(0x8FFF), 8190);
  // 8190 is one past the last line, as the failing instruction got no text. The log names 9001
  // because pc had already moved two words on from 0x8FFF.
  EXPECT_TRUE(log.Contains("disasm failed at 9001"));

  DSP::Symbols::Clear();
  EXPECT_TRUE(DSP::Symbols::Lines().empty());
  EXPECT_EQ(DSP::Symbols::AddressToLine(0x0002), -1);
}
} // namespace
