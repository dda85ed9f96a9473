// Every encoding form the emitter writes, checked against the system disassembler: each test
// emits a table of forms into one buffer with the text it expects, disassembles the buffer once
// and compares form by form (text, and that the form is exactly one instruction).

// The emitter declares a TEST method: its header comes before the test framework's macro.
#include "Common/x64/x64Emitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "Common/Host/MemoryUtil.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LineMatcher.h"
#include "TestSupport/PeerProcess.h"

using namespace Common;

namespace
{
// Of these 8 MiB the first 2 stay below the forms, so the farthest targets used by the tests,
// 0x100000 to either side, have room.
constexpr size_t kBufferSize = 8 << 20;

// The name tables are indexed by the hardware register number, which the tests loop over from 0 to
// 15. The order rax, rcx, rdx, rbx is the encoding order, not an alphabetical one.
const char* const kRegs64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                               "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
const char* const kRegs32[] = {"eax", "ecx", "edx",  "ebx",  "esp",  "ebp",  "esi",  "edi",
                               "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char* const kRegs16[] = {"ax",  "cx",  "dx",   "bx",   "sp",   "bp",   "si",   "di",
                               "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
// Numbers 4 to 7 name the low bytes spl to dil, which need a REX prefix. The high bytes have codes
// of their own and a separate table.
const char* const kRegs8[] = {"al",  "cl",  "dl",   "bl",   "spl",  "bpl",  "sil",  "dil",
                              "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
const char* const kRegsHigh8[] = {"ah", "ch", "dh", "bh"};

// Gives the disassembler's name for a general register. The high-byte check has to come first,
// since AH to BH are not indices into the sixteen-entry tables; a width other than 8, 16 or 32
// falls through to the 64-bit names.
std::string Reg(int bits, u32 reg)
{
  if (bits == 8 && reg >= AH && reg <= BH)
    return kRegsHigh8[reg - AH];
  switch (bits)
  {
  case 8:
    return kRegs8[reg];
  case 16:
    return kRegs16[reg];
  case 32:
    return kRegs32[reg];
  default:
    return kRegs64[reg];
  }
}

// Bit 0x100 in a register value marks the 256-bit register and the low four bits give its number:
// 0x109 becomes ymm9, 9 becomes xmm9.
std::string Xmm(u32 reg)
{
  return fmt::format("{}mm{}", (reg & 0x100) ? 'y' : 'x', reg & 0xF);
}

std::string Ptr(int bits)
{
  switch (bits)
  {
  case 8:
    return "byte ptr ";
  case 16:
    return "word ptr ";
  case 32:
    return "dword ptr ";
  case 64:
    return "qword ptr ";
  case 128:
    return "xmmword ptr ";
  case 256:
    return "ymmword ptr ";
  default:
    return "";
  }
}

// Prints zero as 0x0, the way the disassembler writes a zero immediate.
std::string Hex(u64 value)
{
  return fmt::format("{:#x}", value);
}

// Width 64 is a case of its own because shifting a 64-bit value by 64 is undefined.
u64 Mask(int bits)
{
  return bits == 64 ? ~0ULL : (1ULL << bits) - 1;
}

// The value an instruction of `bits` computes with for an immediate of `imm_bits`.
u64 SignExtendedImm(u64 value, int imm_bits, int bits)
{
  // Moves the immediate's top bit to bit 63 and shifts back arithmetically. 0xFF as an 8-bit
  // immediate of a 16-bit operation: the shift is 56, the result all ones, masked to 0xffff.
  const int shift = 64 - imm_bits;
  return static_cast<u64>(static_cast<s64>(value << shift) >> shift) & Mask(bits);
}

// A memory operand with the address text the disassembler prints for it; RIP-relative
// operands print "[rip]" plus the absolute target as a trailing comment.
struct Mem
{
  X64OpArg arg;
  std::string text;
  std::string comment;
};

// Prints a signed displacement with its sign outside the hex digits: -129 becomes -0x81, and 0
// becomes +0x0. Negating in 64 bits keeps the lowest s32 from overflowing.
std::string Disp(s32 disp)
{
  return disp < 0 ? fmt::format("-{:#x}", -static_cast<s64>(disp)) : fmt::format("+{:#x}", disp);
}

// Builds the 609 operands in a fixed order that callers index into: 16 plain bases, 48 with a
// displacement, 504 with base and index, 36 scaled without a base, one at index 604 and four
// RIP-relative at the end. Inserting or removing an operand shifts the samples picked by number
// elsewhere.
std::vector<Mem> MemOperands(const u8* rip_base)
{
  std::vector<Mem> mems;
  for (u32 base = 0; base < 16; ++base)
  {
    // For RBP and R13 the encoding without a displacement means something else, so a zero byte has
    // to be written, and the disassembler shows it as +0x0.
    const bool needs_disp = (base & 7) == 5;
    mems.push_back({MatR(static_cast<X64Reg>(base)),
                    fmt::format("[{}{}]", kRegs64[base], needs_disp ? "+0x0" : ""), ""});
  }
  for (X64Reg base : {RAX, RSP, RBP, R12, R13, R9})
  {
    // Values on both sides of the signed byte range: -128 and 127 fit a one-byte displacement,
    // -129 and 128 need four bytes.
    for (s32 disp : {-129, -128, -1, 1, 127, 128, 0x12345678, -0x12345678})
      mems.push_back({MDisp(base, disp), fmt::format("[{}{}]", kRegs64[base], Disp(disp)), ""});
  }
  for (X64Reg base : {RAX, RSP, RBP, R12, R13, R15})
  {
    // RSP is absent because its number in the index field means "no index"; R12, which shares its
    // low three bits, is covered as a base.
    for (X64Reg index : {RCX, R8, R11, RBP, R13, R15, RAX})
    {
      for (int scale : {1, 2, 4, 8})
      {
        for (s32 disp : {0, 8, -0x1000})
        {
          // A zero displacement is printed only where the base forces one to be encoded, as with
          // [rbp+rcx*1+0x0] against [rax+rcx*1].
          const bool show_disp = disp != 0 || (base & 7) == 5;
          mems.push_back({MComplex(base, index, scale, disp),
                          fmt::format("[{}+{}*{}{}]", kRegs64[base], kRegs64[index], scale,
                                      show_disp ? Disp(disp) : ""),
                          ""});
        }
      }
    }
  }
  // Without a base register the encoding has a four-byte displacement in any case, so the text
  // shows it even when it is zero.
  for (X64Reg index : {RAX, R9, RBP, R13})
  {
    for (int scale : {2, 4, 8})
    {
      for (s32 disp : {0, 0x40, -8})
        mems.push_back({MScaled(index, scale, disp),
                        fmt::format("[{}*{}{}]", kRegs64[index], scale, Disp(disp)), ""});
    }
  }
  // MScaled with factor 1 is the at-register form on the index.
  mems.push_back({MScaled(RDX, 1, 0x10), "[rdx+0x10]", ""});
  // Targets are absolute addresses around rip_base. Each form using one needs its own
  // displacement, measured from that instruction's end, while the printed target stays the same.
  for (s64 delta : {0x40, -0x40, 0x100000, -0x100000})
  {
    const u8* target = rip_base + delta;
    mems.push_back({MRip(target), "[rip]", "# " + Hex(reinterpret_cast<u64>(target))});
  }
  return mems;
}

// Brings text to one shape so that it can be compared exactly: lower case, single blanks, no
// symbol names and no RIP displacement. It runs on the expected text as well as on the listing.
std::string Normalize(const std::string& raw)
{
  std::string text;
  bool space = false;
  for (char c : raw)
  {
    if (std::isspace(static_cast<unsigned char>(c)))
    {
      // A blank is only remembered here and written before the next visible character, so leading
      // and trailing blanks vanish and runs shrink to one.
      space = !text.empty();
      continue;
    }
    if (space)
      text += ' ';
    space = false;
    text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (text.find('<') != std::string::npos)
  {
    static const TestSupport::LineMatcher symbol(R"( ?<[^>]*>)");
    text = symbol.Replace(text, "");
  }
  if (text.find("[rip") != std::string::npos)
  {
    // The displacement depends on where the form landed. Dropping it loses no check, as the
    // absolute target still has to match in the trailing "# 0x..." comment.
    static const TestSupport::LineMatcher rip(R"(\[rip[+-]0x[0-9a-f]+\])");
    text = rip.Replace(text, "[rip]");
  }
  return text;
}

// Splits at each '|' and normalizes the parts; text without a bar gives one alternative. On the
// last part bar is npos, and substr cuts the oversized count down to the end of the string.
std::vector<std::string> SplitAlternatives(const std::string& expected)
{
  std::vector<std::string> alternatives;
  size_t start = 0;
  while (true)
  {
    const size_t bar = expected.find('|', start);
    alternatives.push_back(Normalize(expected.substr(start, bar - start)));
    if (bar == std::string::npos)
      return alternatives;
    start = bar + 1;
  }
}

// Collects forms and verifies them in one go: Add writes each form straight into the buffer, and
// Check runs the disassembler once over the whole range. A test has to call Check at its end, or
// its forms are never compared.
class DisasmTable
{
public:
  DisasmTable()
  {
    m_buffer = static_cast<u8*>(AllocateMemoryPages(kBufferSize));
    // Room below the forms, so that backward branches and RIP targets stay inside.
    m_emit.SetCodePtr(m_buffer + 0x200000, m_buffer + kBufferSize);
  }
  ~DisasmTable() { FreeMemoryPages(m_buffer, kBufferSize); }

  X64Emitter& Emitter() { return m_emit; }
  // The address the next form will start at. Tests read it while building the expected text,
  // before Add writes anything, so targets computed from it agree with the emitter's own position.
  const u8* Here() const { return m_emit.GetCodePtr(); }

  // expected: the disassembler's text; alternatives separated by '|'.
  void Add(const std::string& expected, const std::function<void(X64Emitter&)>& write)
  {
    // The writer runs here and is not kept, so a lambda may capture loop variables by reference.
    // Start and size come from the code pointer before and after it.
    const u8* start = m_emit.GetCodePtr();
    write(m_emit);
    m_forms.push_back({static_cast<size_t>(start - m_buffer),
                       static_cast<size_t>(m_emit.GetCodePtr() - start), expected});
  }

  void Check()
  {
    // Past a failed write the recorded offsets and sizes no longer describe real code, so nothing
    // is compared after one.
    ASSERT_FALSE(m_emit.WriteFailed());
    ASSERT_FALSE(m_forms.empty());
    const size_t begin = m_forms.front().offset;
    const size_t end = m_emit.GetCodePtr() - m_buffer;
    const std::map<size_t, std::string> listing = Disassemble(begin, end);
    ASSERT_FALSE(listing.empty()) << "objdump (binutils) produced no listing";

    int failures = 0;
    for (const Form& form : m_forms)
    {
      const std::string bytes = Bytes(form);
      // No entry at this offset means that the decoder did not begin an instruction there, for
      // example because the form before it decoded longer than what was written.
      const auto it = listing.find(form.offset);
      if (it == listing.end())
      {
        ADD_FAILURE() << "no instruction starts at form \"" << form.expected << "\": " << bytes;
      }
      else
      {
        // The instruction's decoded length is the distance to the next listed address, or to the
        // end of the code for the last one.
        const auto next = std::next(it);
        const size_t next_offset = next == listing.end() ? end : next->first;
        const std::vector<std::string> alternatives = SplitAlternatives(form.expected);
        const bool text_ok =
            std::find(alternatives.begin(), alternatives.end(), it->second) != alternatives.end();
        // Matching text alone is not enough: if a form wrote two instructions, the first could
        // print as expected, but the next one would begin before the form's end.
        if (!text_ok || next_offset != form.offset + form.size)
        {
          ADD_FAILURE() << "expected \"" << form.expected << "\" got \"" << it->second
                        << "\" length " << (next_offset - form.offset) << " of " << form.size
                        << ": " << bytes;
        }
        else
        {
          continue;
        }
      }
      // Stops at the 41st mismatch, because one wrong length can throw off the decoding of many
      // forms behind it.
      if (++failures > 40)
        FAIL() << "too many mismatches";
    }
  }

private:
  struct Form
  {
    // Counted from m_buffer, the same base that Disassemble uses for the keys of its map.
    size_t offset;
    size_t size;
    std::string expected;
  };

  std::string Bytes(const Form& form) const
  {
    std::string text;
    for (size_t i = 0; i < form.size; ++i)
      text += fmt::format("{:02x} ", m_buffer[form.offset + i]);
    return text;
  }

  // Writes the range to a temporary file, runs objdump on it and returns the normalized
  // instruction text by buffer offset. Lines that don't look like an instruction are skipped, so a
  // tool that can't run leaves the map empty, which Check reports.
  std::map<size_t, std::string> Disassemble(size_t begin, size_t end) const
  {
    // The process id in the name keeps test processes that run side by side from overwriting each
    // other's file.
    const std::string path = testing::TempDir() + fmt::format("x64forms_{}.bin", getpid());
    {
      // The inner scope closes the stream, and so flushes it, before the disassembler opens the
      // file.
      std::ofstream file(path, std::ios::binary);
      file.write(reinterpret_cast<const char*>(m_buffer + begin),
                 static_cast<std::streamsize>(end - begin));
    }
    // Passing the real address of the first byte makes objdump print branch and RIP targets as
    // true pointers, which the expected texts build from Here().
    const u64 vma = reinterpret_cast<u64>(m_buffer + begin);
    const std::string command = fmt::format(
        "objdump -D -b binary -m i386:x86-64 -M intel --adjust-vma={:#x} --insn-width=16 -w '{}'",
        vma, path);
    std::map<size_t, std::string> listing;
    // With an instruction width of 16 bytes, more than the 15 an x86 instruction can have, the
    // bytes never wrap onto a second line that would look like another instruction.
    for (std::string text : TestPeer::RunLines(command))
    {
      while (!text.empty() && text.back() == '\r')
        text.pop_back();
      // "  address:\tbytes\tinstruction"
      const size_t colon = text.find(":\t");
      // A missing colon is carried on as npos, so that one test below covers both separators.
      const size_t tab = colon == std::string::npos ? colon : text.find('\t', colon + 2);
      if (tab == std::string::npos)
        continue;
      char* parse_end = nullptr;
      const u64 address = std::strtoull(text.c_str(), &parse_end, 16);
      // The number must end exactly at the colon; otherwise the line is no address line, such as a
      // heading.
      if (parse_end != text.c_str() + colon)
        continue;
      // Turns the printed address back into a buffer offset, comparable with Form::offset.
      listing[address - reinterpret_cast<u64>(m_buffer)] = Normalize(text.substr(tab + 1));
    }
    std::remove(path.c_str());
    return listing;
  }

  AlertRecorder m_alerts; // a missing host feature alerts, and the form is written anyway
  u8* m_buffer = nullptr;
  X64Emitter m_emit;
  std::vector<Form> m_forms;
};

// Puts the text together in the disassembler's style, a blank before the first operand and bare
// commas between the rest: "add" with rax and rcx gives "add rax,rcx". A RIP target follows after
// a blank.
std::string Join(const std::string& mnemonic, std::initializer_list<std::string> operands,
                 const std::string& comment = "")
{
  std::string text = mnemonic;
  const char* separator = " ";
  for (const std::string& operand : operands)
  {
    text += separator + operand;
    separator = ",";
  }
  if (!comment.empty())
    text += " " + comment;
  return text;
}

struct NormalOpCase
{
  const char* mnemonic;
  void (X64Emitter::*method)(int, const X64OpArg&, const X64OpArg&);
  // Whether widths above 8 bits also take a sign-extended one-byte immediate. MOV and TEST have no
  // such encoding, and XCHG takes no immediate at all.
  bool has_simm8;
  bool symmetric; // the disassembler may print the operands in either order
};

const NormalOpCase kNormalOps[] = {
    {"add", &X64Emitter::ADD, true, false},   {"adc", &X64Emitter::ADC, true, false},
    {"sub", &X64Emitter::SUB, true, false},   {"sbb", &X64Emitter::SBB, true, false},
    {"and", &X64Emitter::AND, true, false},   {"or", &X64Emitter::OR, true, false},
    {"xor", &X64Emitter::XOR, true, false},   {"mov", &X64Emitter::MOV, false, false},
    {"test", &X64Emitter::TEST, false, true}, {"cmp", &X64Emitter::CMP, true, false},
    {"xchg", &X64Emitter::XCHG, false, true},
};

// Chosen around the points where sign extension changes: 0x7F and 0x80 for a byte, 0x7FFFFFFF and
// 0x80000000 for a doubleword. The test cuts them to the immediate's width, so some repeat at 8
// bits.
const u64 kImmValues[] = {0,      1,          0x7F,       0x80,       0xFF,      ~0ULL,
                          0x1234, 0x7FFFFFFF, 0x80000000, 0x12345678, 0xFFFFFF80};

// For TEST and XCHG operand order does not change the meaning, so both orders are accepted; for
// the others only the given one passes.
std::string Pair(const NormalOpCase& op, const std::string& a, const std::string& b,
                 const std::string& comment = "")
{
  std::string text = Join(op.mnemonic, {a, b}, comment);
  if (op.symmetric)
    text += "|" + Join(op.mnemonic, {b, a}, comment);
  return text;
}
} // namespace

// Pairs each two-operand instruction with all register combinations at four widths, then with
// memory on either side. The listing is compared as text, so where two encodings mean the same,
// either passes as long as its length is right.
TEST(X64EmitterDisasm, NormalOpsRegisterAndMemoryForms)
{
  DisasmTable table;
  const std::vector<Mem> mems = MemOperands(table.Here());
  for (const NormalOpCase& op : kNormalOps)
  {
    for (int bits : {8, 16, 32, 64})
    {
      for (u32 a = 0; a < 16; ++a)
      {
        for (u32 b = 0; b < 16; ++b)
        {
          if (op.method == &X64Emitter::MOV && a == b)
            continue; // logged as a JIT bug
          table.Add(Pair(op, Reg(bits, a), Reg(bits, b)),
                    [&](X64Emitter& e) {
                      (e.*op.method)(bits, R(static_cast<X64Reg>(a)), R(static_cast<X64Reg>(b)));
                    });
        }
      }
      // Every addressing form with MOV; a spread of them with the other operations.
      for (size_t i = 0; i < mems.size(); i += op.method == &X64Emitter::MOV ? 1 : 7)
      {
        const Mem& m = mems[i];
        // One register from the lower eight and one from the upper, so the REX bit that extends
        // the register field is seen both clear and set.
        for (X64Reg reg : {RSI, R9})
        {
          const std::string mem = Ptr(bits) + m.text;
          table.Add(Pair(op, Reg(bits, reg), mem, m.comment),
                    [&](X64Emitter& e) { (e.*op.method)(bits, R(reg), m.arg); });
          table.Add(Pair(op, mem, Reg(bits, reg), m.comment),
                    [&](X64Emitter& e) { (e.*op.method)(bits, m.arg, R(reg)); });
        }
      }
    }
  }
  // High byte registers take no REX prefix.
  for (X64Reg high : {AH, CH, DH, BH})
  {
    // The partners are limited to AL to BL: a register that needs REX cannot share an instruction
    // with AH to BH, because the prefix turns those numbers into spl to dil.
    for (X64Reg low : {AL, CL, DL, BL})
    {
      table.Add(Join("mov", {Reg(8, high), Reg(8, low)}),
                [&](X64Emitter& e) { e.MOV(8, R(high), R(low)); });
      table.Add(Join("add", {Reg(8, low), Reg(8, high)}),
                [&](X64Emitter& e) { e.ADD(8, R(low), R(high)); });
    }
  }
  table.Check();
}

TEST(X64EmitterDisasm, NormalOpsImmediateForms)
{
  DisasmTable table;
  const std::vector<Mem> mems = MemOperands(table.Here());
  // By the order of MemOperands these are [rax], [rbp+0x0], [r13+0x0], [rax+0x7f], [r9+0x7f],
  // [rsp+r13*2+0x8] and the RIP targets at +0x40 and -0x100000.
  const std::vector<Mem> some_mems = {mems[0],
                                      mems[5],
                                      mems[13],
                                      mems[20],
                                      mems[60],
                                      mems[200],
                                      mems[mems.size() - 4],
                                      mems[mems.size() - 1]};
  for (const NormalOpCase& op : kNormalOps)
  {
    // XCHG has no immediate form.
    if (op.method == &X64Emitter::XCHG)
      continue;
    for (int bits : {8, 16, 32, 64})
    {
      struct ImmKind
      {
        int imm_bits;
        X64OpArg (*make)(u64);
      };
      // The immediate sizes each width accepts: one byte at 8 bits, otherwise the full size,
      // capped at 32 bits, plus the short byte form where has_simm8 allows it. A 64-bit operation
      // thus sign-extends its 32-bit constant.
      std::vector<ImmKind> kinds;
      if (bits == 8)
        kinds.push_back({8, [](u64 v) { return Imm8(static_cast<u8>(v)); }});
      else if (op.has_simm8)
        kinds.push_back({8, [](u64 v) { return Imm8(static_cast<u8>(v)); }});
      if (bits == 16)
        kinds.push_back({16, [](u64 v) { return Imm16(static_cast<u16>(v)); }});
      if (bits >= 32)
        kinds.push_back({32, [](u64 v) { return Imm32(static_cast<u32>(v)); }});

      for (const ImmKind& kind : kinds)
      {
        for (u64 raw : kImmValues)
        {
          const u64 value = raw & Mask(kind.imm_bits);
          const X64OpArg imm = kind.make(value);
          const std::string imm_text = Hex(SignExtendedImm(value, kind.imm_bits, bits));
          for (u32 reg = 0; reg < 16; ++reg)
          {
            // A 64-bit ADD of Imm32 0x80000000 is expected as 0xffffffff80000000, because the
            // processor extends the sign.
            std::string expected = Join(op.mnemonic, {Reg(bits, reg), imm_text});
            // 64-bit moves of non-negative 32-bit constants become 32-bit moves.
            if (op.method == &X64Emitter::MOV && bits == 64 && static_cast<s32>(value) >= 0)
              expected = Join("mov", {Reg(32, reg), Hex(value)});
            table.Add(expected, [&](X64Emitter& e)
                      { (e.*op.method)(bits, R(static_cast<X64Reg>(reg)), imm); });
          }
          for (const Mem& m : some_mems)
          {
            // With a RIP operand the immediate lies between the displacement and the instruction's
            // end. If the emitter left its bytes out of the distance, the target in the comment
            // would be off by the immediate's size.
            table.Add(Join(op.mnemonic, {Ptr(bits) + m.text, imm_text}, m.comment),
                      [&](X64Emitter& e) { (e.*op.method)(bits, m.arg, imm); });
          }
        }
      }
    }
  }
  // Full 64-bit constants around the borders between the three MOV encodings.
  for (u64 value : {0ULL, 0x7FFFFFFFULL, 0xFFFFFFFFULL, 0x100000000ULL, 0xFFFFFFFF80000000ULL,
                    0xFFFFFFFF7FFFFFFFULL, 0x8000000000000000ULL, 0x123456789ABCDEF0ULL})
  {
    for (u32 reg = 0; reg < 16; ++reg)
    {
      std::string expected;
      // The shortest form that rebuilds the value is expected. 0xFFFFFFFF fits the 32-bit move,
      // which clears the upper half; 0xFFFFFFFF80000000 fits a sign-extended imm32;
      // 0xFFFFFFFF7FFFFFFF fits neither and needs movabs.
      if (value == static_cast<u32>(value))
        expected = Join("mov", {Reg(32, reg), Hex(value)});
      else if (static_cast<u64>(static_cast<s64>(static_cast<s32>(value))) == value)
        expected = Join("mov", {Reg(64, reg), Hex(value)});
      else
        expected = Join("movabs", {Reg(64, reg), Hex(value)});
      table.Add(expected,
                [&](X64Emitter& e) { e.MOV(64, R(static_cast<X64Reg>(reg)), Imm64(value)); });
    }
  }
  table.Check();
}

namespace
{
// A sample of addressing forms for the instruction groups below.
std::vector<Mem> SomeMems(const DisasmTable& table)
{
  const std::vector<Mem> all = MemOperands(table.Here());
  std::vector<Mem> some;
  // Every eleventh of the 609 operands gives 56, the last of them RIP-relative; the four added
  // below bring in encodings that the stride passes over.
  for (size_t i = 0; i < all.size(); i += 11)
    some.push_back(all[i]);
  some.push_back(all[4]);  // [rsp]
  some.push_back(all[13]); // [r13+0x0]
  some.push_back(all[all.size() - 1]);
  some.push_back(all[all.size() - 5]);
  return some;
}

// Indexed by the processor's four-bit condition code, which the tests cast straight to CCFlags;
// odd entries negate the even ones before them.
const char* const kConditions[] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                   "s", "ns", "p", "np", "l", "ge", "le", "g"};
} // namespace

// Covers the one-operand arithmetic, shifts, bit tests and scans, conditional moves, multiplies,
// byte swaps and LEA. Each width runs a register pass over all sixteen registers and then a memory
// pass over the sampled operands.
TEST(X64EmitterDisasm, IntegerGroups)
{
  DisasmTable table;
  const std::vector<Mem> mems = SomeMems(table);

  struct Unary
  {
    const char* mnemonic;
    void (X64Emitter::*method)(int, const X64OpArg&);
  };
  const Unary unaries[] = {{"not", &X64Emitter::NOT}, {"neg", &X64Emitter::NEG},
                           {"mul", &X64Emitter::MUL}, {"imul", &X64Emitter::IMULOneOperand},
                           {"div", &X64Emitter::DIV}, {"idiv", &X64Emitter::IDIV}};
  // The bit tests below share this shape, a target followed by either an immediate or a register,
  // so they reuse the type.
  struct Shift
  {
    const char* mnemonic;
    void (X64Emitter::*method)(int, const X64OpArg&, const X64OpArg&);
  };
  const Shift shifts[] = {{"rol", &X64Emitter::ROL},
                          {"ror", &X64Emitter::ROR},
                          {"shl", &X64Emitter::SHL},
                          {"shr", &X64Emitter::SHR},
                          {"sar", &X64Emitter::SAR}};
  const Shift bit_tests[] = {
      {"bt", &X64Emitter::BT}, {"bts", &X64Emitter::BTS}, {"btr", &X64Emitter::BTR}};

  for (int bits : {8, 16, 32, 64})
  {
    for (u32 r = 0; r < 16; ++r)
    {
      const X64Reg reg = static_cast<X64Reg>(r);
      for (const Unary& u : unaries)
        table.Add(Join(u.mnemonic, {Reg(bits, r)}),
                  [&](X64Emitter& e) { (e.*u.method)(bits, R(reg)); });
      for (const Shift& s : shifts)
      {
        // The shift by one has an encoding without an immediate byte, which may be printed with or
        // without the 1.
        table.Add(Join(s.mnemonic, {Reg(bits, r), "1"}) + "|" + Join(s.mnemonic, {Reg(bits, r)}),
                  [&](X64Emitter& e) { (e.*s.method)(bits, R(reg), Imm8(1)); });
        table.Add(Join(s.mnemonic, {Reg(bits, r), "0x5"}),
                  [&](X64Emitter& e) { (e.*s.method)(bits, R(reg), Imm8(5)); });
        table.Add(Join(s.mnemonic, {Reg(bits, r), "cl"}),
                  [&](X64Emitter& e) { (e.*s.method)(bits, R(reg), R(CL)); });
      }
      // The instructions in this block have no 8-bit form.
      if (bits >= 16)
      {
        for (const Shift& b : bit_tests)
        {
          // 15 - r pairs a low register with a high one, so exactly one of the two operands needs
          // its REX extension bit, and the two are never the same register.
          table.Add(Join(b.mnemonic, {Reg(bits, r), Reg(bits, 15 - r)}), [&](X64Emitter& e)
                    { (e.*b.method)(bits, R(reg), R(static_cast<X64Reg>(15 - r))); });
          table.Add(Join(b.mnemonic, {Reg(bits, r), "0x1f"}),
                    [&](X64Emitter& e) { (e.*b.method)(bits, R(reg), Imm8(31)); });
        }
        table.Add(Join("bsr", {Reg(bits, r), Reg(bits, (r + 3) % 16)}),
                  [&](X64Emitter& e) { e.BSR(bits, reg, R(static_cast<X64Reg>((r + 3) % 16))); });
        table.Add(Join("lzcnt", {Reg(bits, r), Reg(bits, (r + 5) % 16)}),
                  [&](X64Emitter& e) { e.LZCNT(bits, reg, R(static_cast<X64Reg>((r + 5) % 16))); });
        for (u32 cc = 0; cc < 16; ++cc)
        {
          table.Add(Join(std::string("cmov") + kConditions[cc], {Reg(bits, r), Reg(bits, 15 - r)}),
                    [&](X64Emitter& e) {
                      e.CMOVcc(bits, reg, R(static_cast<X64Reg>(15 - r)), static_cast<CCFlags>(cc));
                    });
        }
        table.Add(Join("imul", {Reg(bits, r), Reg(bits, (r + 1) % 16)}),
                  [&](X64Emitter& e) { e.IMUL(bits, reg, R(static_cast<X64Reg>((r + 1) % 16))); });
        // The two-operand call with an immediate is written as the three-operand instruction, with
        // the register as both source and destination.
        table.Add(Join("imul", {Reg(bits, r), Reg(bits, r), "0x7f"}),
                  [&](X64Emitter& e) { e.IMUL(bits, reg, Imm8(0x7F)); });
        const X64OpArg wide = bits == 16 ? Imm16(0x1234) : Imm32(0x12345678);
        const std::string wide_text = bits == 16 ? "0x1234" : "0x12345678";
        table.Add(Join("imul", {Reg(bits, r), Reg(bits, (r + 2) % 16), wide_text}),
                  [&](X64Emitter& e)
                  { e.IMUL3(bits, reg, R(static_cast<X64Reg>((r + 2) % 16)), wide); });
        // Minus sixteen in either size. The expected text is the sign-extended value at the
        // operation's width: 0xfff0 at 16 bits, 0xfffffffffffffff0 at 64.
        const X64OpArg small = bits == 16 ? Imm16(0xFFF0) : Imm32(0xFFFFFFF0);
        table.Add(Join("imul", {Reg(bits, r), Reg(bits, 3), Hex(Mask(bits) - 0xF)}),
                  [&](X64Emitter& e) { e.IMUL3(bits, reg, R(RBX), small); });
      }
      if (bits >= 32)
      {
        table.Add(Join("bswap", {Reg(bits, r)}), [&](X64Emitter& e) { e.BSWAP(bits, reg); });
      }
    }
    for (const Mem& m : mems)
    {
      const std::string mem = Ptr(bits) + m.text;
      for (const Unary& u : unaries)
        table.Add(Join(u.mnemonic, {mem}, m.comment),
                  [&](X64Emitter& e) { (e.*u.method)(bits, m.arg); });
      for (const Shift& s : shifts)
      {
        table.Add(Join(s.mnemonic, {mem, "0x3"}, m.comment),
                  [&](X64Emitter& e) { (e.*s.method)(bits, m.arg, Imm8(3)); });
        table.Add(Join(s.mnemonic, {mem, "cl"}, m.comment),
                  [&](X64Emitter& e) { (e.*s.method)(bits, m.arg, R(CL)); });
      }
      if (bits >= 16)
      {
        for (const Shift& b : bit_tests)
        {
          table.Add(Join(b.mnemonic, {mem, Reg(bits, R10)}, m.comment),
                    [&](X64Emitter& e) { (e.*b.method)(bits, m.arg, R(R10)); });
          table.Add(Join(b.mnemonic, {mem, "0x7"}, m.comment),
                    [&](X64Emitter& e) { (e.*b.method)(bits, m.arg, Imm8(7)); });
        }
        table.Add(Join("bsr", {Reg(bits, RDX), mem}, m.comment),
                  [&](X64Emitter& e) { e.BSR(bits, RDX, m.arg); });
        table.Add(Join("lzcnt", {Reg(bits, R12), mem}, m.comment),
                  [&](X64Emitter& e) { e.LZCNT(bits, R12, m.arg); });
        table.Add(Join("cmovle", {Reg(bits, R8), mem}, m.comment),
                  [&](X64Emitter& e) { e.CMOVcc(bits, R8, m.arg, CC_LE); });
        table.Add(Join("imul", {Reg(bits, R11), mem}, m.comment),
                  [&](X64Emitter& e) { e.IMUL(bits, R11, m.arg); });
        // Imm8(0xFD) is -3, so the text is the all-ones mask minus 2: 0xfffd at 16 bits.
        table.Add(Join("imul", {Reg(bits, RCX), mem, Hex(Mask(bits) - 2)}, m.comment),
                  [&](X64Emitter& e) { e.IMUL3(bits, RCX, m.arg, Imm8(0xFD)); });
        table.Add(Join("imul", {Reg(bits, R13), mem, "0x4321"}, m.comment), [&](X64Emitter& e)
                  { e.IMUL3(bits, R13, m.arg, bits == 16 ? Imm16(0x4321) : Imm32(0x4321)); });
        // 0xF0 selects the load and 0xF1 the store. The register is passed in the same position
        // both times; only the opcode, and with it the printed order, changes.
        table.Add(Join("movbe", {Reg(bits, R9), mem}, m.comment),
                  [&](X64Emitter& e) { e.WriteMOVBE(bits, 0xF0, R9, m.arg); });
        table.Add(Join("movbe", {mem, Reg(bits, RDI)}, m.comment),
                  [&](X64Emitter& e) { e.WriteMOVBE(bits, 0xF1, RDI, m.arg); });
      }
      if (bits != 8)
      {
        // LEA reads no memory, so its operand is printed without a size in front.
        table.Add(Join("lea", {Reg(bits, R14), m.text}, m.comment),
                  [&](X64Emitter& e) { e.LEA(bits, R14, m.arg); });
      }
    }
  }
  table.Check();
}

TEST(X64EmitterDisasm, MovesStackAndFixedForms)
{
  DisasmTable table;
  const std::vector<Mem> mems = SomeMems(table);

  struct Extend
  {
    int dbits, sbits;
  };
  const Extend extends[] = {{16, 8}, {32, 8}, {64, 8}, {32, 16}, {64, 16}, {64, 32}};
  for (const Extend& x : extends)
  {
    // Writing a 32-bit register clears the upper half, so zero-extending 32 to 64 bits is a plain
    // MOV; the sign-extending counterpart has a mnemonic of its own.
    const std::string zx = x.sbits == 32 ? "mov" : "movzx";
    const std::string sx = x.sbits == 32 ? "movsxd" : "movsx";
    // A zero-extending move to 64 bits is written as the 32-bit form.
    const int zx_bits = x.dbits == 64 ? 32 : x.dbits;
    for (u32 d = 0; d < 16; ++d)
    {
      // Multiplying by the odd 7 makes this a permutation, so each register is a source once, and
      // it never yields d itself: 0 takes 3, 1 takes 10.
      const u32 s = (d * 7 + 3) % 16;
      const X64Reg dst = static_cast<X64Reg>(d);
      const X64Reg src = static_cast<X64Reg>(s);
      table.Add(Join(zx, {Reg(zx_bits, d), Reg(x.sbits, s)}),
                [&](X64Emitter& e) { e.MOVZX(x.dbits, x.sbits, dst, R(src)); });
      table.Add(Join(sx, {Reg(x.dbits, d), Reg(x.sbits, s)}),
                [&](X64Emitter& e) { e.MOVSX(x.dbits, x.sbits, dst, R(src)); });
    }
    for (const Mem& m : mems)
    {
      const std::string mem = Ptr(x.sbits) + m.text;
      table.Add(Join(zx, {Reg(zx_bits, R10), mem}, m.comment),
                [&](X64Emitter& e) { e.MOVZX(x.dbits, x.sbits, R10, m.arg); });
      table.Add(Join(sx, {Reg(x.dbits, RSI), mem}, m.comment),
                [&](X64Emitter& e) { e.MOVSX(x.dbits, x.sbits, RSI, m.arg); });
    }
  }
  for (X64Reg high : {AH, CH, DH, BH})
  {
    // EAX as the destination needs no REX prefix, which would turn the high-byte source into
    // another register.
    table.Add(Join("movzx", {"eax", Reg(8, high)}),
              [&](X64Emitter& e) { e.MOVZX(32, 8, EAX, R(high)); });
  }

  for (u32 cc = 0; cc < 16; ++cc)
  {
    const std::string mnemonic = std::string("set") + kConditions[cc];
    for (u32 r = 0; r < 16; ++r)
    {
      table.Add(Join(mnemonic, {Reg(8, r)}), [&](X64Emitter& e)
                { e.SETcc(static_cast<CCFlags>(cc), R(static_cast<X64Reg>(r))); });
    }
    for (X64Reg high : {AH, BH})
      table.Add(Join(mnemonic, {Reg(8, high)}),
                [&](X64Emitter& e) { e.SETcc(static_cast<CCFlags>(cc), R(high)); });
    for (const Mem& m : mems)
    {
      table.Add(Join(mnemonic, {Ptr(8) + m.text}, m.comment),
                [&](X64Emitter& e) { e.SETcc(static_cast<CCFlags>(cc), m.arg); });
    }
  }

  for (u32 r = 0; r < 16; ++r)
  {
    const X64Reg reg = static_cast<X64Reg>(r);
    table.Add(Join("push", {kRegs64[r]}), [&](X64Emitter& e) { e.PUSH(64, R(reg)); });
    table.Add(Join("pop", {kRegs64[r]}), [&](X64Emitter& e) { e.POP(64, R(reg)); });
    table.Add(Join("call", {kRegs64[r]}), [&](X64Emitter& e) { e.CALLptr(R(reg)); });
    table.Add(Join("jmp", {kRegs64[r]}), [&](X64Emitter& e) { e.JMPptr(R(reg)); });
  }
  // The pushed byte is sign-extended to the full stack slot, so 0xFF shows up as sixteen f digits.
  table.Add("push 0xffffffffffffffff", [](X64Emitter& e) { e.PUSH(64, Imm8(0xFF)); });
  table.Add("pushw 0x1234", [](X64Emitter& e) { e.PUSH(64, Imm16(0x1234)); });
  table.Add("push 0x12345678", [](X64Emitter& e) { e.PUSH(64, Imm32(0x12345678)); });
  for (const Mem& m : mems)
  {
    // REX(size) of the 64-bit form carries a W bit that the processor ignores for PUSH.
    const std::string rex =
        (m.arg.base_or_reg & 8)
            ? ((m.arg.index_reg & 8) && !m.arg.IsRIPRelative() ? "rex.wxb " : "rex.wb ")
            : ((m.arg.index_reg & 8) && !m.arg.IsRIPRelative() ? "rex.wx " : "rex.w ");
    // The disassembler names a prefix whose W bit has no effect, so the text depends on the
    // operand: b is added for a base in the upper eight, x for an index there. RIP operands have
    // no index, so that field is not consulted for them.
    table.Add(rex + Join("push", {Ptr(64) + m.text}, m.comment),
              [&](X64Emitter& e) { e.PUSH(64, m.arg); });
    table.Add(Join("push", {Ptr(16) + m.text}, m.comment),
              [&](X64Emitter& e) { e.PUSH(16, m.arg); });
    table.Add(Join("call", {Ptr(64) + m.text}, m.comment),
              [&](X64Emitter& e) { e.CALLptr(m.arg); });
    table.Add(Join("jmp", {Ptr(64) + m.text}, m.comment), [&](X64Emitter& e) { e.JMPptr(m.arg); });
    table.Add(Join("ldmxcsr", {Ptr(32) + m.text}, m.comment),
              [&](X64Emitter& e) { e.LDMXCSR(m.arg); });
  }

  table.Add("int3", [](X64Emitter& e) { e.INT3(); });
  table.Add("ret", [](X64Emitter& e) { e.RET(); });
  table.Add("ud2", [](X64Emitter& e) { e.UD2(); });
  table.Add("clc", [](X64Emitter& e) { e.CLC(); });
  table.Add("stc", [](X64Emitter& e) { e.STC(); });
  table.Add("cmc", [](X64Emitter& e) { e.CMC(); });
  // One method, three mnemonics: the operand width decides between cwd, cdq and cqo.
  table.Add("cwd", [](X64Emitter& e) { e.CWD(16); });
  table.Add("cdq", [](X64Emitter& e) { e.CWD(32); });
  table.Add("cqo", [](X64Emitter& e) { e.CWD(64); });
  // Two emitter calls make up one form here, since LOCK is a prefix and the decoder has to see it
  // and the ADD as a single instruction.
  table.Add("lock add dword ptr [rax],ecx",
            [](X64Emitter& e) { e.LOCK(), e.ADD(32, MatR(RAX), R(ECX)); });
  // Each size from 1 to 11 has to come out as one instruction; padding made of several shorter
  // ones would fail the length comparison in Check.
  for (size_t n = 1; n <= 11; ++n)
  {
    // Indexed by the size in bytes, with an empty entry for the unused 0. The two longest have
    // several accepted spellings, since their extra prefixes can be printed in different ways.
    const char* const nops[] = {
        "",
        "nop",
        "xchg ax,ax",
        "nop dword ptr [rax]",
        "nop dword ptr [rax+0x0]",
        "nop dword ptr [rax+rax*1+0x0]",
        "nop word ptr [rax+rax*1+0x0]",
        "nop dword ptr [rax+0x0]",
        "nop dword ptr [rax+rax*1+0x0]",
        "nop word ptr [rax+rax*1+0x0]",
        "data16 nop word ptr cs:[rax+rax*1+0x0]|nop word ptr [rax+rax*1+0x0]|"
        "data16 nop word ptr [rax+rax*1+0x0]",
        "data16 data16 nop word ptr [rax+rax*1+0x0]|"
        "data16 data16 nop word ptr cs:[rax+rax*1+0x0]"};
    table.Add(nops[n], [&](X64Emitter& e) { e.NOP(n); });
  }
  table.Check();
}

TEST(X64EmitterDisasm, CallsAndJumps)
{
  DisasmTable table;
  const u8* start = table.Here();
  // Distances count from the start of the branch. A two-byte jump reaches -128 to 127 from its
  // end, that is -126 to 129 from its start, so -126 and 129 still fit and -130 and 130 need the
  // long form.
  for (s64 delta : {-0x100000LL, -130LL, -126LL, -2LL, 0LL, 2LL, 129LL, 130LL, 0x100000LL})
  {
    table.Add(Join("jmp", {Hex(reinterpret_cast<u64>(table.Here() + delta))}),
              [&](X64Emitter& e) { e.JMP(e.GetCodePtr() + delta); });
    for (u32 cc = 0; cc < 16; ++cc)
    {
      table.Add(Join(std::string("j") + kConditions[cc],
                     {Hex(reinterpret_cast<u64>(table.Here() + delta))}),
                [&](X64Emitter& e) { e.J_CC(static_cast<CCFlags>(cc), e.GetCodePtr() + delta); });
    }
    table.Add(Join("call", {Hex(reinterpret_cast<u64>(table.Here() + delta))}),
              [&](X64Emitter& e) { e.CALL(e.GetCodePtr() + delta); });
  }
  table.Add(Join("call", {Hex(reinterpret_cast<u64>(start))}),
            [&](X64Emitter& e) { e.CALL(start); });

  // Forward jumps of both reaches, patched to land after a pad of 0x20 bytes.
  for (Jump reach : {Jump::Short, Jump::Near})
  {
    // -1 stands for the unconditional jump, 0 to 15 for the condition codes.
    for (int cc = -1; cc < 16; ++cc)
    {
      // The target has to be known before the jump is written, so its size is worked out here: 2
      // bytes for either short form, 5 for a near JMP and 6 for a near conditional jump with its
      // two-byte opcode.
      const size_t jump_size =
          cc < 0 ? (reach == Jump::Short ? 2 : 5) : (reach == Jump::Short ? 2 : 6);
      const u8* target = table.Here() + jump_size + 0x20;
      const std::string mnemonic = cc < 0 ? "jmp" : std::string("j") + kConditions[cc];
      X64JumpFixup fixup;
      table.Add(
          Join(mnemonic, {Hex(reinterpret_cast<u64>(target))}), [&](X64Emitter& e)
          { fixup = cc < 0 ? e.JForward(reach) : e.J_CCForward(static_cast<CCFlags>(cc), reach); });
      // Skips the pad and then patches the jump to the current position, which is the target
      // computed above. The text matches only because Check disassembles later, after the patch;
      // the pad is not recorded as a form.
      table.Emitter().ReserveCodeSpace(0x20);
      table.Emitter().SetJumpTarget(fixup);
    }
  }
  X64JumpFixup call_fixup;
  // A near CALL takes 5 bytes, and a pad of 0x10 follows it.
  const u8* call_target = table.Here() + 5 + 0x10;
  table.Add(Join("call", {Hex(reinterpret_cast<u64>(call_target))}),
            [&](X64Emitter& e) { call_fixup = e.CALLForward(); });
  table.Emitter().ReserveCodeSpace(0x10);
  table.Emitter().SetJumpTarget(call_fixup);
  table.Check();
}

// Tests the VEX-encoded integer instructions at 32 and 64 bits. The two method types differ in
// which source may be memory: the last one for andn, pdep and pext, the middle one for bextr and
// the shifts.
TEST(X64EmitterDisasm, BMIForms)
{
  DisasmTable table;
  const std::vector<Mem> mems = SomeMems(table);
  using Three = void (X64Emitter::*)(int, X64Reg, X64Reg, const X64OpArg&);
  using Shift = void (X64Emitter::*)(int, X64Reg, const X64OpArg&, X64Reg);
  const std::pair<const char*, Three> threes[] = {
      {"andn", &X64Emitter::ANDN}, {"pdep", &X64Emitter::PDEP}, {"pext", &X64Emitter::PEXT}};
  const std::pair<const char*, Shift> shifts[] = {{"bextr", &X64Emitter::BEXTR},
                                                  {"sarx", &X64Emitter::SARX},
                                                  {"shlx", &X64Emitter::SHLX},
                                                  {"shrx", &X64Emitter::SHRX}};
  for (int bits : {32, 64})
  {
    for (u32 d = 0; d < 16; ++d)
    {
      const X64Reg dst = static_cast<X64Reg>(d);
      // Offsets of 5 and 11 keep the three registers distinct for each d, so swapped operand
      // fields show up in the text.
      const X64Reg a = static_cast<X64Reg>((d + 5) % 16);
      const X64Reg b = static_cast<X64Reg>((d + 11) % 16);
      for (const auto& [name, method] : threes)
      {
        // Copying method into a capture of its own is needed in C++17, where a lambda cannot
        // capture a structured binding directly.
        table.Add(Join(name, {Reg(bits, d), Reg(bits, a), Reg(bits, b)}),
                  [&, method = method](X64Emitter& e) { (e.*method)(bits, dst, a, R(b)); });
      }
      for (const auto& [name, method] : shifts)
      {
        table.Add(Join(name, {Reg(bits, d), Reg(bits, a), Reg(bits, b)}),
                  [&, method = method](X64Emitter& e) { (e.*method)(bits, dst, R(a), b); });
      }
      table.Add(Join("rorx", {Reg(bits, d), Reg(bits, a), "0x7"}),
                [&](X64Emitter& e) { e.RORX(bits, dst, R(a), 7); });
    }
    for (const Mem& m : mems)
    {
      const std::string mem = Ptr(bits) + m.text;
      for (const auto& [name, method] : threes)
      {
        table.Add(Join(name, {Reg(bits, R8), Reg(bits, RBX), mem}, m.comment),
                  [&, method = method](X64Emitter& e) { (e.*method)(bits, R8, RBX, m.arg); });
      }
      for (const auto& [name, method] : shifts)
      {
        table.Add(Join(name, {Reg(bits, RDX), mem, Reg(bits, R14)}, m.comment),
                  [&, method = method](X64Emitter& e) { (e.*method)(bits, RDX, m.arg, R14); });
      }
      table.Add(Join("rorx", {Reg(bits, R15), mem, "0x1f"}, m.comment),
                [&](X64Emitter& e) { e.RORX(bits, R15, m.arg, 31); });
    }
  }
  table.Check();
}

namespace
{
// Tells which register names an operand uses, since some SSE instructions move between XMM and
// general registers.
enum class Kind
{
  Xmm,
  Gpr32,
  Gpr64,
};

std::string Operand(Kind kind, u32 reg)
{
  switch (kind)
  {
  case Kind::Gpr32:
    return Reg(32, reg);
  case Kind::Gpr64:
    return Reg(64, reg);
  default:
    return Xmm(reg);
  }
}

// An instruction that takes a register and a register-or-memory source. The defaults describe the
// common case of XMM on both sides, so most table rows give just three values.
struct SSELoad
{
  const char* mnemonic;
  void (X64Emitter::*method)(X64Reg, const X64OpArg&);
  // Also the size printed in front of a memory operand, which can be smaller than the register:
  // cvtps2pd reads 64 bits.
  int mem_bits; // 0: register source only
  Kind dest = Kind::Xmm;
  Kind src = Kind::Xmm;
  // Set for movlpd, which has no register source, so the register pass leaves it out.
  bool memory_only = false;
};

// clang-format off
const SSELoad kSSELoads[] = {
    {"cvtdq2ps", &X64Emitter::CVTDQ2PS, 128}, {"cvtps2pd", &X64Emitter::CVTPS2PD, 64},
    {"maxps", &X64Emitter::MAXPS, 128},       {"minps", &X64Emitter::MINPS, 128},
    {"movaps", &X64Emitter::MOVAPS, 128},     {"mulps", &X64Emitter::MULPS, 128},
    {"ucomiss", &X64Emitter::UCOMISS, 32},    {"unpcklps", &X64Emitter::UNPCKLPS, 128},
    {"xorps", &X64Emitter::XORPS, 128},
    {"addpd", &X64Emitter::ADDPD, 128},       {"andnpd", &X64Emitter::ANDNPD, 128},
    {"andpd", &X64Emitter::ANDPD, 128},       {"cvtpd2ps", &X64Emitter::CVTPD2PS, 128},
    {"cvttpd2dq", &X64Emitter::CVTTPD2DQ, 128}, {"divpd", &X64Emitter::DIVPD, 128},
    {"movd", &X64Emitter::MOVD_xmm, 32, Kind::Xmm, Kind::Gpr32},
    {"movlpd", &X64Emitter::MOVLPD, 64, Kind::Xmm, Kind::Xmm, true},
    {"movmskpd", &X64Emitter::MOVMSKPD, 0, Kind::Gpr32, Kind::Xmm},
    {"mulpd", &X64Emitter::MULPD, 128},       {"orpd", &X64Emitter::ORPD, 128},
    {"packssdw", &X64Emitter::PACKSSDW, 128}, {"packsswb", &X64Emitter::PACKSSWB, 128},
    {"packuswb", &X64Emitter::PACKUSWB, 128}, {"paddq", &X64Emitter::PADDQ, 128},
    {"pand", &X64Emitter::PAND, 128},         {"pandn", &X64Emitter::PANDN, 128},
    {"pcmpeqw", &X64Emitter::PCMPEQW, 128},
    {"pmovmskb", &X64Emitter::PMOVMSKB, 0, Kind::Gpr32, Kind::Xmm},
    {"por", &X64Emitter::POR, 128},           {"psrlq", &X64Emitter::PSRLQReg, 128},
    {"punpcklbw", &X64Emitter::PUNPCKLBW, 128}, {"punpcklqdq", &X64Emitter::PUNPCKLQDQ, 128},
    {"punpcklwd", &X64Emitter::PUNPCKLWD, 128}, {"pxor", &X64Emitter::PXOR, 128},
    {"subpd", &X64Emitter::SUBPD, 128},       {"ucomisd", &X64Emitter::UCOMISD, 64},
    {"unpckhpd", &X64Emitter::UNPCKHPD, 128}, {"unpcklpd", &X64Emitter::UNPCKLPD, 128},
    {"xorpd", &X64Emitter::XORPD, 128},
    {"addsd", &X64Emitter::ADDSD, 64},        {"cvtpd2dq", &X64Emitter::CVTPD2DQ, 128},
    {"cvtsd2ss", &X64Emitter::CVTSD2SS, 64},  {"divsd", &X64Emitter::DIVSD, 64},
    {"minsd", &X64Emitter::MINSD, 64},        {"movsd", &X64Emitter::MOVSD, 64},
    {"mulsd", &X64Emitter::MULSD, 64},        {"subsd", &X64Emitter::SUBSD, 64},
    {"cvtsi2ss", &X64Emitter::CVTSI2SS, 32, Kind::Xmm, Kind::Gpr32},
    {"cvtss2sd", &X64Emitter::CVTSS2SD, 32},
    {"cvtss2si", &X64Emitter::CVTSS2SI, 32, Kind::Gpr32, Kind::Xmm},
    {"cvttss2si", &X64Emitter::CVTTSS2SI, 32, Kind::Gpr32, Kind::Xmm},
    {"cvttps2dq", &X64Emitter::CVTTPS2DQ, 128}, {"maxss", &X64Emitter::MAXSS, 32},
    {"minss", &X64Emitter::MINSS, 32},        {"movdqu", &X64Emitter::MOVDQU, 128},
    {"mulss", &X64Emitter::MULSS, 32},
    {"movddup", &X64Emitter::MOVDDUP, 64},    {"pshufb", &X64Emitter::PSHUFB, 128},
    {"ptest", &X64Emitter::PTEST, 128},       {"pmovsxbd", &X64Emitter::PMOVSXBD, 32},
    {"pmovsxwd", &X64Emitter::PMOVSXWD, 64},  {"pcmpeqq", &X64Emitter::PCMPEQQ, 128},
    {"packusdw", &X64Emitter::PACKUSDW, 128}, {"pmovzxbd", &X64Emitter::PMOVZXBD, 32},
    {"pmovzxwd", &X64Emitter::PMOVZXWD, 64},
    {"movq", &X64Emitter::MOVQ_xmm, 64, Kind::Xmm, Kind::Gpr64},
};

struct SSEStore
{
  const char* mnemonic;
  void (X64Emitter::*method)(const X64OpArg&, X64Reg);
  int mem_bits;
  Kind reg_dest;  // what a register destination is; Xmm with mem_bits 0 means memory only
  // Decides whether the register pass emits this store at all; mem_bits serves only the text of
  // the memory form.
  bool reg_allowed;
};

const SSEStore kSSEStores[] = {
    {"movaps", &X64Emitter::MOVAPSStore, 128, Kind::Xmm, true},
    {"movlps", &X64Emitter::MOVLPSStore, 64, Kind::Xmm, false},
    {"movups", &X64Emitter::MOVUPSStore, 128, Kind::Xmm, true},
    {"movd", &X64Emitter::MOVD_xmmStore, 32, Kind::Gpr32, true},
    {"movsd", &X64Emitter::MOVSDStore, 64, Kind::Xmm, true},
    {"movss", &X64Emitter::MOVSSStore, 32, Kind::Xmm, true},
    {"movq", &X64Emitter::MOVQ_xmmStore, 64, Kind::Gpr64, true},
};

struct SSEImm
{
  const char* mnemonic;
  void (X64Emitter::*method)(X64Reg, const X64OpArg&, u8);
  int mem_bits;
  // Both inserts take their value from a 32-bit general register, even pinsrw, which uses 16 bits
  // of it and reads a word from memory.
  Kind src = Kind::Xmm;
};

const SSEImm kSSEImms[] = {
    {"shufps", &X64Emitter::SHUFPS, 128},  {"pshufd", &X64Emitter::PSHUFD, 128},
    {"shufpd", &X64Emitter::SHUFPD, 128},  {"pshuflw", &X64Emitter::PSHUFLW, 128},
    {"pinsrw", &X64Emitter::PINSRW, 16, Kind::Gpr32},
    {"pinsrd", &X64Emitter::PINSRD, 32, Kind::Gpr32},
};
// clang-format on

const char* const kComparePredicates[] = {"eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord"};
} // namespace

// Runs the SSE tables twice, first with register sources for each destination, then with sampled
// memory operands. Instructions that fit no table are added by hand in between.
TEST(X64EmitterDisasm, SSEForms)
{
  DisasmTable table;
  const std::vector<Mem> mems = SomeMems(table);
  for (u32 d = 0; d < 16; ++d)
  {
    const X64Reg dst = static_cast<X64Reg>(d);
    // The same register, one seven further on and the mirrored one, so that the prefix's two
    // extension bits occur alone, together and not at all.
    for (u32 s : {d, (d + 7) % 16, 15 - d})
    {
      const X64Reg src = static_cast<X64Reg>(s);
      for (const SSELoad& op : kSSELoads)
      {
        if (op.memory_only)
          continue;
        table.Add(Join(op.mnemonic, {Operand(op.dest, d), Operand(op.src, s)}),
                  [&](X64Emitter& e) { (e.*op.method)(dst, R(src)); });
      }
      for (const SSEStore& op : kSSEStores)
      {
        if (op.reg_allowed)
        {
          // Register-to-register stores disassemble as either direction of the same move.
          const std::string a = Join(op.mnemonic, {Operand(op.reg_dest, d), Xmm(s)});
          // Differs from the first spelling only for movd and movq, whose register destination is
          // a general register in the table.
          const std::string b = Join(op.mnemonic, {Xmm(d), Xmm(s)});
          table.Add(a + "|" + b, [&](X64Emitter& e) { (e.*op.method)(R(dst), src); });
        }
      }
      for (const SSEImm& op : kSSEImms)
      {
        table.Add(Join(op.mnemonic, {Xmm(d), Operand(op.src, s), "0x1b"}),
                  [&](X64Emitter& e) { (e.*op.method)(dst, R(src), 0x1B); });
      }
      // The predicate is an immediate byte, but the disassembler folds values 0 to 7 into the
      // mnemonic: 3 turns cmppd into cmpunordpd.
      for (u8 p = 0; p < 8; ++p)
      {
        table.Add(Join(std::string("cmp") + kComparePredicates[p] + "pd", {Xmm(d), Xmm(s)}),
                  [&](X64Emitter& e) { e.CMPPD(dst, R(src), p); });
        table.Add(Join(std::string("cmp") + kComparePredicates[p] + "sd", {Xmm(d), Xmm(s)}),
                  [&](X64Emitter& e) { e.CMPSD(dst, R(src), p); });
      }
      // XMM0 is the implied mask and has no field in the encoding, so text with and without it is
      // accepted.
      table.Add(Join("blendvpd", {Xmm(d), Xmm(s), "xmm0"}) + "|" +
                    Join("blendvpd", {Xmm(d), Xmm(s)}),
                [&](X64Emitter& e) { e.BLENDVPD(dst, R(src)); });
      table.Add(Join("movhlps", {Xmm(d), Xmm(s)}), [&](X64Emitter& e) { e.MOVHLPS(dst, src); });
      table.Add(Join("movlhps", {Xmm(d), Xmm(s)}), [&](X64Emitter& e) { e.MOVLHPS(dst, src); });
    }
    table.Add(Join("psllq", {Xmm(d), "0x3"}), [&](X64Emitter& e) { e.PSLLQ(dst, 3); });
    table.Add(Join("psrlq", {Xmm(d), "0x3f"}), [&](X64Emitter& e) { e.PSRLQ(dst, 63); });
    table.Add(Join("psrld", {Xmm(d), "0x1"}), [&](X64Emitter& e) { e.PSRLD(dst, 1); });
    if (d < 8)
      table.Add(Join("psrad", {Xmm(d), "0x10"}), [&](X64Emitter& e) { e.PSRAD(dst, 16); });
  }
  for (const Mem& m : mems)
  {
    for (X64Reg reg : {XMM2, XMM9})
    {
      for (const SSELoad& op : kSSELoads)
      {
        if (op.mem_bits == 0)
          continue;
        // An instruction with a general destination gets RDX or R9 in place of XMM2 or XMM9, which
        // keeps one case below 8 and one above.
        const X64Reg dst = op.dest == Kind::Xmm ? reg : (reg == XMM2 ? RDX : R9);
        table.Add(Join(op.mnemonic, {Operand(op.dest, dst), Ptr(op.mem_bits) + m.text}, m.comment),
                  [&](X64Emitter& e) { (e.*op.method)(dst, m.arg); });
      }
      for (const SSEStore& op : kSSEStores)
      {
        table.Add(Join(op.mnemonic, {Ptr(op.mem_bits) + m.text, Xmm(reg)}, m.comment),
                  [&](X64Emitter& e) { (e.*op.method)(m.arg, reg); });
      }
      for (const SSEImm& op : kSSEImms)
      {
        table.Add(Join(op.mnemonic, {Xmm(reg), Ptr(op.mem_bits) + m.text, "0x4"}, m.comment),
                  [&](X64Emitter& e) { (e.*op.method)(reg, m.arg, 4); });
      }
      table.Add(Join("cmpunordsd", {Xmm(reg), Ptr(64) + m.text}, m.comment),
                [&](X64Emitter& e) { e.CMPSD(reg, m.arg, 3); });
      table.Add(Join("cmpnlepd", {Xmm(reg), Ptr(128) + m.text}, m.comment),
                [&](X64Emitter& e) { e.CMPPD(reg, m.arg, 6); });
    }
  }
  table.Check();
}

namespace
{
struct AVXOp
{
  const char* mnemonic;
  void (X64Emitter::*method)(X64Reg, X64Reg, const X64OpArg&);
  // Scalar instructions work on one 64-bit element: they read a qword from memory and are skipped
  // in the 256-bit round.
  bool scalar;
};

// clang-format off
const AVXOp kAVXOps[] = {
    {"vaddpd", &X64Emitter::VADDPD, false},   {"vaddsd", &X64Emitter::VADDSD, true},
    {"vandpd", &X64Emitter::VANDPD, false},   {"vdivpd", &X64Emitter::VDIVPD, false},
    {"vdivsd", &X64Emitter::VDIVSD, true},    {"vmulpd", &X64Emitter::VMULPD, false},
    {"vmulsd", &X64Emitter::VMULSD, true},    {"vorpd", &X64Emitter::VORPD, false},
    {"vpand", &X64Emitter::VPAND, false},     {"vsubpd", &X64Emitter::VSUBPD, false},
    {"vsubsd", &X64Emitter::VSUBSD, true},    {"vunpckhpd", &X64Emitter::VUNPCKHPD, false},
    {"vunpcklpd", &X64Emitter::VUNPCKLPD, false}, {"vxorpd", &X64Emitter::VXORPD, false},
    {"vxorps", &X64Emitter::VXORPS, false},
    {"vfmadd132pd", &X64Emitter::VFMADD132PD, false}, {"vfmadd132sd", &X64Emitter::VFMADD132SD, true},
    {"vfmsub132pd", &X64Emitter::VFMSUB132PD, false}, {"vfmsub132sd", &X64Emitter::VFMSUB132SD, true},
    {"vfmsub231pd", &X64Emitter::VFMSUB231PD, false}, {"vfmsub231sd", &X64Emitter::VFMSUB231SD, true},
};
// clang-format on
} // namespace

TEST(X64EmitterDisasm, AVXAndFMAForms)
{
  DisasmTable table;
  const std::vector<Mem> mems = SomeMems(table);
  // The value is or-ed into each register number and is the 256-bit mark that Xmm reads, so the
  // same loops cover xmm and then ymm.
  for (u32 wide : {0u, 0x100u})
  {
    for (u32 d = 0; d < 16; ++d)
    {
      const X64Reg r1 = static_cast<X64Reg>(wide | d);
      for (u32 s : {d, (d + 9) % 16, 15 - d})
      {
        const X64Reg r2 = static_cast<X64Reg>(wide | s);
        // Four past the second source, wrapping at 16: with s = 13 it is register 1, so the second
        // and third operands always differ.
        const X64Reg r3 = static_cast<X64Reg>(wide | ((s + 4) % 16));
        for (const AVXOp& op : kAVXOps)
        {
          if (op.scalar && wide)
            continue;
          table.Add(Join(op.mnemonic, {Xmm(r1), Xmm(r2), Xmm(r3)}),
                    [&](X64Emitter& e) { (e.*op.method)(r1, r2, R(r3)); });
        }
        // The fourth register travels in the top bits of an immediate byte. d ^ 5 varies it with d
        // without ever equalling the destination.
        table.Add(Join("vblendvpd", {Xmm(r1), Xmm(r2), Xmm(r3), Xmm(wide | (d ^ 5))}),
                  [&](X64Emitter& e)
                  { e.VBLENDVPD(r1, r2, R(r3), static_cast<X64Reg>(wide | (d ^ 5))); });
        for (u8 p = 0; p < 8; ++p)
        {
          table.Add(
              Join(std::string("vcmp") + kComparePredicates[p] + "pd", {Xmm(r1), Xmm(r2), Xmm(r3)}),
              [&](X64Emitter& e) { e.VCMPPD(r1, r2, R(r3), p); });
        }
        table.Add(Join("vshufpd", {Xmm(r1), Xmm(r2), Xmm(r3), "0x5"}),
                  [&](X64Emitter& e) { e.VSHUFPD(r1, r2, R(r3), 5); });
        table.Add(Join("vpsllq", {Xmm(r1), Xmm(r2), "0x21"}),
                  [&](X64Emitter& e) { e.VPSLLQ(r1, r2, 0x21); });
        table.Add(Join("vmovaps", {Xmm(r1), Xmm(r2)}),
                  [&](X64Emitter& e) { e.VMOVAPSStore(R(r1), r2); });
      }
    }
    for (const Mem& m : mems)
    {
      for (u32 r : {3u, 12u})
      {
        const X64Reg r1 = static_cast<X64Reg>(wide | r);
        // 3 pairs with 12 and 12 with 3, so destination and first source each appear once in the
        // lower and once in the upper half.
        const X64Reg r2 = static_cast<X64Reg>(wide | (15 - r));
        for (const AVXOp& op : kAVXOps)
        {
          if (op.scalar && wide)
            continue;
          // Memory size follows the instruction, not just the register: 64 bits for scalar,
          // otherwise the full vector of 128 or 256.
          const int bits = op.scalar ? 64 : wide ? 256 : 128;
          table.Add(Join(op.mnemonic, {Xmm(r1), Xmm(r2), Ptr(bits) + m.text}, m.comment),
                    [&](X64Emitter& e) { (e.*op.method)(r1, r2, m.arg); });
        }
        const std::string mem = Ptr(wide ? 256 : 128) + m.text;
        table.Add(Join("vblendvpd", {Xmm(r1), Xmm(r2), mem, Xmm(wide | 7)}, m.comment),
                  [&](X64Emitter& e)
                  { e.VBLENDVPD(r1, r2, m.arg, static_cast<X64Reg>(wide | 7)); });
        table.Add(Join("vcmpunordpd", {Xmm(r1), Xmm(r2), mem}, m.comment),
                  [&](X64Emitter& e) { e.VCMPPD(r1, r2, m.arg, 3); });
        table.Add(Join("vshufpd", {Xmm(r1), Xmm(r2), mem, "0x2"}, m.comment),
                  [&](X64Emitter& e) { e.VSHUFPD(r1, r2, m.arg, 2); });
        table.Add(Join("vmovaps", {mem, Xmm(r1)}, m.comment),
                  [&](X64Emitter& e) { e.VMOVAPSStore(m.arg, r1); });
      }
    }
  }
  table.Add("vzeroupper", [](X64Emitter& e) { e.VZEROUPPER(); });
  table.Check();
}
