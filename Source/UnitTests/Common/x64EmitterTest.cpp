// The emitter declares a TEST method: its header comes before the test framework's macro.
#include "Common/x64/x64Emitter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Common/Host/CPUDetect.h"
#include "TestSupport/AlertRecorder.h"

using namespace Common;

namespace
{
using Bytes = std::vector<u8>;
using Writer = std::function<void(X64Emitter&)>;

// Emits into a scratch buffer well inside a larger one, so that short backward jumps stay in it.
Bytes Emit(const Writer& write)
{
  // The buffer is static and reused by each call, so the bytes are returned as a copy. Code starts
  // 1024 bytes in, which leaves room in front for targets such as GetCodePtr() - 126.
  static std::array<u8, 4096> buffer;
  X64Emitter emit;
  u8* start = buffer.data() + 1024;
  emit.SetCodePtr(start, buffer.data() + buffer.size());
  write(emit);
  // A reported programming error is not a failed write: tests that expect an alert also pass
  // through here and must still find this flag clear.
  EXPECT_FALSE(emit.WriteFailed());
  return Bytes(start, emit.GetWritableCodePtr());
}

// Turns one host feature off for a scope.
class WithoutFeature
{
public:
  // The old value is read in the initializer list, before the body clears the flag. The object
  // changes the global cpu_info, so it affects any emitter used while it lives.
  explicit WithoutFeature(bool CPUInfo::*flag) : m_flag(flag), m_saved(cpu_info.*flag)
  {
    cpu_info.*m_flag = false;
  }
  // Puts back the saved value instead of setting true, so a host that lacks the feature keeps a
  // correct description.
  ~WithoutFeature() { cpu_info.*m_flag = m_saved; }
  // A copy would write the saved value back a second time, possibly after someone else had changed
  // the flag, so copying is disabled.
  WithoutFeature(const WithoutFeature&) = delete;
  WithoutFeature& operator=(const WithoutFeature&) = delete;

private:
  bool CPUInfo::*m_flag;
  bool m_saved;
};

// One instruction sequence with its exact encoding. An empty expected list states that the call
// must write nothing.
struct ByteCase
{
  const char* name;
  Writer write;
  Bytes expected;
};

// Compares encodings only; the bytes are never executed, so the register and memory operands need
// not be valid. The recorder is not cleared between cases, so an alert raised by one case also
// fails the ones after it.
void CheckByteCases(const std::vector<ByteCase>& cases)
{
  AlertRecorder alerts;
  for (const ByteCase& c : cases)
  {
    EXPECT_EQ(Emit(c.write), c.expected) << c.name;
    EXPECT_TRUE(alerts.texts().empty()) << c.name;
  }
}
} // namespace

// Pins the exact encoding chosen when several would do. Some forms are forced: the ModRM code of
// RBP without a displacement means RIP-relative, so [rbp] carries a zero byte, and that of RSP
// announces a SIB byte. R13 and R12 share the low three bits of those registers and so share both
// rules. Displacements from -128 to 127 take one byte, those beyond take four.
TEST(X64Emitter, ChoosesTheShortestOperandForms)
{
  // MOV and WriteNormalOp differ on 64-bit immediates. WriteNormalOp uses the sign-extended C7
  // form when the value fits, as -2^31 does, and the ten-byte B8 form for +2^31. MOV turns
  // 0xFFFFFFFF into a 32-bit move, which clears the upper half by itself. MOVSum picks LEA, ADD,
  // MOV or nothing by its operands, and adds two 32-bit immediates with wraparound: 0xFFFFFFFF + 3
  // becomes 2.
  CheckByteCases({
      {"[rbp] takes a zero disp8",
       [](X64Emitter& e) { e.MOV(32, R(EAX), MatR(RBP)); },
       {0x8B, 0x45, 0x00}},
      {"[r13] takes a zero disp8",
       [](X64Emitter& e) { e.MOV(32, R(EAX), MatR(R13)); },
       {0x41, 0x8B, 0x45, 0x00}},
      {"[rsp] needs a SIB",
       [](X64Emitter& e) { e.MOV(32, R(EAX), MatR(RSP)); },
       {0x8B, 0x04, 0x24}},
      {"[r12] needs a SIB",
       [](X64Emitter& e) { e.MOV(32, R(EAX), MatR(R12)); },
       {0x41, 0x8B, 0x04, 0x24}},
      {"disp -128", [](X64Emitter& e) { e.MOV(32, R(EAX), MDisp(RAX, -128)); }, {0x8B, 0x40, 0x80}},
      {"disp 127", [](X64Emitter& e) { e.MOV(32, R(EAX), MDisp(RAX, 127)); }, {0x8B, 0x40, 0x7F}},
      {"disp -129",
       [](X64Emitter& e) { e.MOV(32, R(EAX), MDisp(RAX, -129)); },
       {0x8B, 0x80, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"disp 128",
       [](X64Emitter& e) { e.MOV(32, R(EAX), MDisp(RAX, 128)); },
       {0x8B, 0x80, 0x80, 0x00, 0x00, 0x00}},
      {"SIL needs an empty REX",
       [](X64Emitter& e) { e.MOV(8, R(AL), R(SIL)); },
       {0x40, 0x8A, 0xC6}},
      {"DH takes no REX", [](X64Emitter& e) { e.MOV(8, R(AL), R(DH)); }, {0x8A, 0xC6}},
      {"normal-op MOV imm32 to r32 is B8+r",
       [](X64Emitter& e) { e.WriteNormalOp(32, NormalOp::MOV, R(ECX), Imm32(0x12345678)); },
       {0xB9, 0x78, 0x56, 0x34, 0x12}},
      {"normal-op MOV imm32 to r64 is C7 /0",
       [](X64Emitter& e) { e.WriteNormalOp(64, NormalOp::MOV, R(RCX), Imm32(0x12345678)); },
       {0x48, 0xC7, 0xC1, 0x78, 0x56, 0x34, 0x12}},
      {"imm64 -2^31 uses C7",
       [](X64Emitter& e) { e.WriteNormalOp(64, NormalOp::MOV, R(RAX), Imm64(0xFFFFFFFF80000000)); },
       {0x48, 0xC7, 0xC0, 0x00, 0x00, 0x00, 0x80}},
      {"imm64 +2^31 uses B8",
       [](X64Emitter& e) { e.WriteNormalOp(64, NormalOp::MOV, R(RAX), Imm64(0x80000000)); },
       {0x48, 0xB8, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},
      {"ADD eax,5 prefers the sign-extended imm8",
       [](X64Emitter& e) { e.ADD(32, R(EAX), Imm32(5)); },
       {0x83, 0xC0, 0x05}},
      {"ADD eax,0x1000 uses the eAX form",
       [](X64Emitter& e) { e.ADD(32, R(EAX), Imm32(0x1000)); },
       {0x05, 0x00, 0x10, 0x00, 0x00}},
      {"TEST has no imm8 form",
       [](X64Emitter& e) { (e.TEST)(32, R(EAX), Imm32(5)); },
       {0xA9, 0x05, 0x00, 0x00, 0x00}},
      {"AL form", [](X64Emitter& e) { e.CMP(8, R(AL), Imm8(0x40)); }, {0x3C, 0x40}},
      {"MOV r8, imm8 is B0+r", [](X64Emitter& e) { e.MOV(8, R(R9), Imm8(7)); }, {0x41, 0xB1, 0x07}},
      {"VEX with an R9 base takes three bytes",
       [](X64Emitter& e) { e.VXORPS(XMM0, XMM0, MatR(R9)); },
       {0xC4, 0xC1, 0x78, 0x57, 0x01}},
      {"64-bit MOV of 0xFFFFFFFF is a 32-bit move",
       [](X64Emitter& e) { e.MOV(64, R(RAX), Imm64(0xFFFFFFFF)); },
       {0xB8, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"64-bit MOV of imm32 -1 sign-extends",
       [](X64Emitter& e) { e.MOV(64, R(RAX), Imm32(0xFFFFFFFF)); },
       {0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"MOVZX 32 to 64 is a plain move",
       [](X64Emitter& e) { e.MOVZX(64, 32, RAX, R(ECX)); },
       {0x8B, 0xC1}},
      {"BSWAP 16 rotates", [](X64Emitter& e) { e.BSWAP(16, EAX); }, {0x66, 0xC1, 0xC0, 0x08}},
      {"BSWAP 64 R9", [](X64Emitter& e) { e.BSWAP(64, R9); }, {0x49, 0x0F, 0xC9}},
      {"BSWAP 8 writes nothing", [](X64Emitter& e) { e.BSWAP(8, EAX); }, {}},
      {"PUSH imm8", [](X64Emitter& e) { e.PUSH(64, Imm8(0xFF)); }, {0x6A, 0xFF}},
      {"CMP_or_TEST with 0 tests",
       [](X64Emitter& e) { e.CMP_or_TEST(32, R(EAX), Imm32(0)); },
       {0x85, 0xC0}},
      {"CMP_or_TEST with 1 compares",
       [](X64Emitter& e) { e.CMP_or_TEST(32, R(EAX), Imm32(1)); },
       {0x83, 0xF8, 0x01}},
      {"MOVSum of two registers is LEA",
       [](X64Emitter& e) { e.MOVSum(32, EAX, R(ECX), R(EDX)); },
       {0x8D, 0x04, 0x11}},
      {"MOVSum 64 with an immediate is MOV+ADD",
       [](X64Emitter& e) { e.MOVSum(64, RAX, R(RCX), Imm32(8)); },
       {0x48, 0x8B, 0xC1, 0x48, 0x83, 0xC0, 0x08}},
      {"MOVSum 32 register + immediate is LEA",
       [](X64Emitter& e) { e.MOVSum(32, EDX, R(ECX), Imm32(0x100)); },
       {0x8D, 0x91, 0x00, 0x01, 0x00, 0x00}},
      {"MOVSum of two immediates is one MOV",
       [](X64Emitter& e) { e.MOVSum(32, EDX, Imm32(0xFFFFFFFF), Imm32(3)); },
       {0xBA, 0x02, 0x00, 0x00, 0x00}},
      {"MOVSum with 0 into itself writes nothing",
       [](X64Emitter& e) { e.MOVSum(32, EDX, Imm32(0), R(EDX)); },
       {}},
      {"MOVSum onto its own first operand adds",
       [](X64Emitter& e) { e.MOVSum(32, EDX, R(EDX), R(ECX)); },
       {0x03, 0xD1}},
  });
}

// Checks where the emitter switches between short and near branches, and what it writes as filler.
// Targets are given relative to GetCodePtr() at the start of the instruction, while the encoded
// displacement counts from its end, so the limits look shifted by the instruction's length.
TEST(X64Emitter, ControlFlowAndFillers)
{
  // A short JMP is two bytes: +129 encodes 127, the largest that fits, and -126 encodes -128. At
  // +130 the five-byte form holds 130 - 5 = 0x7D. The near J_CC is six bytes, so +200 holds 0xC2,
  // and CALL to -0x10 holds -21. Forcing five bytes keeps the short jump and pads it with three
  // 0xCC. Long NOP runs are cut into pieces of at most 11 bytes, so 12 is 11 + 1 and 22 is 11 +
  // 11.
  CheckByteCases({
      {"JMP +129 is short", [](X64Emitter& e) { e.JMP(e.GetCodePtr() + 129); }, {0xEB, 0x7F}},
      {"JMP +130 is near",
       [](X64Emitter& e) { e.JMP(e.GetCodePtr() + 130); },
       {0xE9, 0x7D, 0x00, 0x00, 0x00}},
      {"JMP -126 is short", [](X64Emitter& e) { e.JMP(e.GetCodePtr() - 126); }, {0xEB, 0x80}},
      {"JMP five bytes pads a short jump",
       [](X64Emitter& e) { e.JMP(e.GetCodePtr() + 10, true); },
       {0xEB, 0x08, 0xCC, 0xCC, 0xCC}},
      {"J_CC short", [](X64Emitter& e) { e.J_CC(CC_NE, e.GetCodePtr() + 2); }, {0x75, 0x00}},
      {"J_CC near",
       [](X64Emitter& e) { e.J_CC(CC_L, e.GetCodePtr() + 200); },
       {0x0F, 0x8C, 0xC2, 0x00, 0x00, 0x00}},
      {"CALL",
       [](X64Emitter& e) { e.CALL(e.GetCodePtr() - 0x10); },
       {0xE8, 0xEB, 0xFF, 0xFF, 0xFF}},
      {"NOP(0)", [](X64Emitter& e) { e.NOP(0); }, {}},
      {"NOP(12)",
       [](X64Emitter& e) { e.NOP(12); },
       {0x66, 0x66, 0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90}},
      {"NOP(22)", [](X64Emitter& e) { e.NOP(22); }, {0x66, 0x66, 0x66, 0x0F, 0x1F, 0x84, 0x00, 0x00,
                                                     0x00, 0x00, 0x00, 0x66, 0x66, 0x66, 0x0F, 0x1F,
                                                     0x84, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"ReserveCodeSpace", [](X64Emitter& e) { e.ReserveCodeSpace(3); }, {0xCC, 0xCC, 0xCC}},
      {"AlignCode16 after one byte",
       [](X64Emitter& e)
       {
         // INT3 moves the pointer one byte past the start, and alignment then fills 15 more with
         // the same 0xCC, giving 16 equal bytes. The count holds because Emit's start address lies
         // on a 16-byte boundary.
         e.INT3();
         e.AlignCode16();
       },
       Bytes(16, 0xCC)},
      {"AlignCode4 when aligned writes nothing", [](X64Emitter& e) { e.AlignCode4(); }, {}},
  });
}

// Pins prefix order and register extension bits for SSE and VEX encodings. A mandatory prefix such
// as F2 must stand before REX, because REX counts only directly in front of the opcode. PSLLQ
// names its register in the r/m field, so XMM9 sets REX.B (0x41), not REX.R.
TEST(X64Emitter, VectorForms)
{
  // VEX stores the extra source register inverted in its vvvv field: XMM9 is stored as 0110, which
  // makes the byte 0xB0 where XMM0 gives 0xF8. Instructions without that operand must leave the
  // field all ones, as VZEROUPPER and the VMOVAPS store do; 0xFC differs from 0xF8 only by the
  // 256-bit length bit. The MOVQ store uses opcode D6 for XMM1 but the 7E form with REX.W for
  // XMM9.
  CheckByteCases({
      {"mandatory prefix before REX",
       [](X64Emitter& e) { e.ADDSD(XMM8, MatR(RAX)); },
       {0xF2, 0x44, 0x0F, 0x58, 0x00}},
      {"PSHUFB", [](X64Emitter& e) { e.PSHUFB(XMM1, R(XMM2)); }, {0x66, 0x0F, 0x38, 0x00, 0xCA}},
      {"VXORPS two-byte VEX",
       [](X64Emitter& e) { e.VXORPS(XMM0, XMM0, R(XMM0)); },
       {0xC5, 0xF8, 0x57, 0xC0}},
      {"VXORPS vvvv of XMM9",
       [](X64Emitter& e) { e.VXORPS(XMM0, XMM9, R(XMM0)); },
       {0xC5, 0xB0, 0x57, 0xC0}},
      {"FMA is three-byte VEX with W",
       [](X64Emitter& e) { e.VFMADD132PD(XMM1, XMM2, R(XMM3)); },
       {0xC4, 0xE2, 0xE9, 0x98, 0xCB}},
      {"PSLLQ XMM9", [](X64Emitter& e) { e.PSLLQ(XMM9, 3); }, {0x66, 0x41, 0x0F, 0x73, 0xF1, 0x03}},
      {"MOVQ store of XMM1 to [r8]",
       [](X64Emitter& e) { e.MOVQ_xmmStore(MatR(R8), XMM1); },
       {0x66, 0x41, 0x0F, 0xD6, 0x08}},
      {"MOVQ store of XMM9 to [rax]",
       [](X64Emitter& e) { e.MOVQ_xmmStore(MatR(RAX), XMM9); },
       {0x66, 0x4C, 0x0F, 0x7E, 0x08}},
      {"VZEROUPPER", [](X64Emitter& e) { e.VZEROUPPER(); }, {0xC5, 0xF8, 0x77}},
      {"VMOVAPS store leaves vvvv empty",
       [](X64Emitter& e) { e.VMOVAPSStore(MatR(RAX), YMM1); },
       {0xC5, 0xFC, 0x29, 0x08}},
  });
}

// Each case pairs an instruction with the offset of its four displacement bytes. The emitter has
// to know the size of the immediate that follows when it writes the displacement, and the three
// cases cover one-byte and two-byte immediates.
TEST(X64Emitter, RipRelativeCountsTrailingImmediate)
{
  std::array<u8, 64> buffer{};
  X64Emitter emit;
  const u8* target = buffer.data() + 0x30;
  // The displacement counts from the end of the whole instruction, immediate included.
  const std::pair<Writer, size_t> cases[] = {
      {[&](X64Emitter& e) { e.CMP(32, MRip(target), Imm8(1)); }, 2},
      {[&](X64Emitter& e) { e.CMPSD(XMM0, MRip(target), 3); }, 4},
      {[&](X64Emitter& e) { e.MOV(16, MRip(target), Imm16(0x1234)); }, 3},
  };
  for (const auto& [write, disp_at] : cases)
  {
    // Rewinds to the start for each case, since the offsets in the table count from the beginning
    // of the buffer.
    emit.SetCodePtr(buffer.data(), buffer.data() + buffer.size());
    write(emit);
    s32 disp;
    // The displacement sits at an odd or otherwise unaligned offset, so it is copied out instead
    // of being read through a pointer.
    std::memcpy(&disp, buffer.data() + disp_at, sizeof(disp));
    // GetCodePtr() is now the end of the instruction, the point the processor counts from. The CMP
    // is seven bytes long, so its displacement must be 0x30 - 7 = 0x29.
    EXPECT_EQ(emit.GetCodePtr() + disp, target);
  }
}

// The emitter is told of only the first half of a 16-byte array. The second half keeps the value
// 0xAA as a guard that shows any write past the end. The steps build on the bytes left by earlier
// ones, so their order matters.
TEST(X64Emitter, FullBufferSetsWriteFailedInsteadOfOverrunning)
{
  std::array<u8, 16> buffer;
  buffer.fill(0xAA);
  X64Emitter emit;
  emit.SetCodePtr(buffer.data(), buffer.data() + 8);

  // Two four-byte writes fill the eight bytes completely. Reaching the end is not a failure; only
  // the next byte is, and it leaves the pointer at the end.
  emit.Write32(0x11111111);
  emit.Write32(0x22222222); // ends exactly at the end
  EXPECT_FALSE(emit.WriteFailed());
  emit.Write8(0x33);
  EXPECT_TRUE(emit.WriteFailed());
  EXPECT_EQ(emit.GetCodePtr(), buffer.data() + 8);

  // An instruction that does not fit leaves the bytes after the end alone.
  emit.SetCodePtr(buffer.data() + 4, buffer.data() + 8);
  // This MOV needs ten bytes and has four. What lands in those four is not checked, only the
  // failure flag and the guard bytes.
  emit.MOV(64, R(RAX), Imm64(0x123456789ABCDEF0));
  EXPECT_TRUE(emit.WriteFailed());
  for (size_t i = 8; i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], 0xAA);

  // Filler runs are all or nothing.
  emit.SetCodePtr(buffer.data(), buffer.data() + 8);
  // Nine bytes are asked for with eight left, so none may be written: the first byte is still the
  // 0x11 from Write32, not the 0xCC of the filler.
  emit.ReserveCodeSpace(9);
  EXPECT_TRUE(emit.WriteFailed());
  EXPECT_EQ(buffer[0], 0x11);

  // A forward jump whose write failed yields a fixup that patches nothing.
  emit.SetCodePtr(buffer.data() + 6, buffer.data() + 8);
  // A near JMP takes five bytes and only two are left. The null ptr in the fixup is what tells
  // SetJumpTarget to do nothing.
  const X64JumpFixup fixup = emit.JForward(Jump::Near);
  EXPECT_EQ(fixup.ptr, nullptr);
  // The snapshot is taken after the failed jump, so the comparison shows only what SetJumpTarget
  // does. The emitter gets the eight bytes back first, so that lack of room cannot be the reason
  // nothing changes.
  const std::array<u8, 16> before = buffer;
  emit.SetCodePtr(buffer.data(), buffer.data() + 8);
  emit.SetJumpTarget(fixup);
  EXPECT_EQ(buffer, before);

  // Passing false as the third argument leaves the emitter in the not-failed state.
  emit.SetCodePtr(buffer.data(), buffer.data() + 8, false);
  EXPECT_FALSE(emit.WriteFailed());
}

// Tests both sides of the reach of a short forward jump. The displacement counts from the end of
// the two-byte jump, so it equals the padding placed behind it.
TEST(X64Emitter, ShortFixupReachIsChecked)
{
  AlertRecorder alerts;
  std::array<u8, 512> buffer{};
  X64Emitter emit;
  for (const auto& [pad, reported, byte] :
       {std::tuple{127, false, u8{0x7F}}, std::tuple{128, true, u8{0x80}}})
  {
    alerts.clear();
    emit.SetCodePtr(buffer.data(), buffer.data() + buffer.size());
    const X64JumpFixup fixup = emit.JForward(Jump::Short);
    emit.ReserveCodeSpace(pad);
    emit.SetJumpTarget(fixup);
    // The displacement byte follows the one-byte opcode. At 128 it is still written, as 0x80, but
    // the processor reads that as -128 and would jump backwards, so the alert is the only sign of
    // the error.
    EXPECT_EQ(buffer[1], byte) << pad;
    EXPECT_EQ(alerts.Saw("Jump::Short target too far away (128), needs Jump::Near"), reported)
        << pad;
  }

  alerts.clear();
  emit.SetCodePtr(buffer.data(), buffer.data() + buffer.size());
  // A near conditional jump has a two-byte opcode and a four-byte displacement, low byte first.
  // 300 is 0x12C, so 2C and 01 are expected at offsets 2 and 3, with no alert.
  const X64JumpFixup near = emit.J_CCForward(CC_E, Jump::Near);
  emit.ReserveCodeSpace(300);
  emit.SetJumpTarget(near);
  EXPECT_EQ(buffer[2], 0x2C);
  EXPECT_EQ(buffer[3], 0x01);
  EXPECT_TRUE(alerts.texts().empty());
}

// Feeds the emitter invalid operands and out-of-range targets and expects the matching alert text
// for each. Emission returns normally after an alert, so the test can go on to look at the bytes.
TEST(X64Emitter, ProgrammingErrorsAreReported)
{
  // Static, so that the anchor lies in the program image near Emit's static buffer. A target 4 GiB
  // from it is then out of reach of a signed 32-bit displacement, which covers about 2 GiB either
  // way.
  static u8 anchor[16];
  // An address 4 GiB away: only used as a target, never dereferenced.
  const u8* far_target =
      reinterpret_cast<const u8*>(reinterpret_cast<uintptr_t>(anchor) + 0x100000000ULL);
  struct ErrorCase
  {
    const char* text;
    Writer write;
    // True demands that the call is refused before its first byte. False leaves the output
    // unchecked; it does not promise that something was written.
    bool writes_nothing;
  };
  const ErrorCase cases[] = {
      {"WriteNormalOp - a1 cannot be imm", [](X64Emitter& e) { e.ADD(32, Imm32(1), R(EAX)); },
       true},
      {"WriteNormalOp - a1 and a2 cannot both be memory",
       [](X64Emitter& e) { e.ADD(32, MatR(RAX), MatR(RCX)); }, false},
      {"WriteNormalOp - MOV with 64-bit imm requires register destination",
       [](X64Emitter& e) { e.MOV(64, MatR(RAX), Imm64(0x123456789)); }, false},
      {"WriteNormalOp - Only MOV can take 64-bit imm",
       [](X64Emitter& e) { e.ADD(64, R(RAX), Imm64(0x123456789)); }, false},
      {"WriteNormalOp - Unhandled case 242 16", [](X64Emitter& e) { e.ADD(16, R(EAX), Imm32(1)); },
       false},
      {"IMUL - illegal bit size!", [](X64Emitter& e) { e.IMUL(8, EAX, R(ECX)); }, true},
      {"IMUL - second arg cannot be imm!",
       [](X64Emitter& e) { e.IMUL3(32, EAX, Imm32(1), Imm32(2)); }, true},
      {"IMUL - third arg must be imm!", [](X64Emitter& e) { e.IMUL3(32, EAX, R(ECX), R(EDX)); },
       true},
      {"PUSH - Bad imm bits", [](X64Emitter& e) { e.PUSH(64, Imm64(1)); }, true},
      {"POP - Unsupported encoding", [](X64Emitter& e) { e.POP(64, MatR(RAX)); }, true},
      {"BSWAP - Wrong number of bits", [](X64Emitter& e) { e.BSWAP(12, EAX); }, true},
      {"Alignment must be power of two", [](X64Emitter& e) { e.AlignCodeTo(3); }, false},
      {"CMOVcc - Imm argument", [](X64Emitter& e) { e.CMOVcc(32, EAX, Imm32(1), CC_E); }, false},
      {"CMOVcc - 8 bits unsupported", [](X64Emitter& e) { e.CMOVcc(8, EAX, R(ECX), CC_E); }, false},
      {"SETcc - Imm argument", [](X64Emitter& e) { e.SETcc(CC_E, Imm8(1)); }, false},
      {"LEA - Imm argument", [](X64Emitter& e) { e.LEA(32, EAX, Imm32(1)); }, false},
      {"MOVZX - Imm argument", [](X64Emitter& e) { e.MOVZX(32, 8, EAX, Imm8(1)); }, false},
      {"MOVZX - Invalid size", [](X64Emitter& e) { e.MOVZX(16, 32, EAX, R(ECX)); }, false},
      {"MOVSX - Imm argument", [](X64Emitter& e) { e.MOVSX(32, 8, EAX, Imm8(1)); }, false},
      {"WriteMulDivType - Imm argument", [](X64Emitter& e) { e.NEG(32, Imm32(1)); }, false},
      {"WriteBitSearchType - Imm argument", [](X64Emitter& e) { e.BSR(32, EAX, Imm32(1)); }, false},
      {"WriteShift - can't shift imms", [](X64Emitter& e) { e.SHL(32, Imm32(1), Imm8(1)); }, false},
      {"WriteShift - illegal argument", [](X64Emitter& e) { e.SHL(32, R(EAX), R(EDX)); }, false},
      {"WriteBitTest - can't test imms", [](X64Emitter& e) { e.BT(32, Imm32(1), Imm8(1)); }, false},
      {"WriteBitTest - illegal argument", [](X64Emitter& e) { e.BT(32, R(EAX), Imm32(1)); }, true},
      {"CALLptr - Imm argument", [](X64Emitter& e) { e.CALLptr(Imm32(1)); }, false},
      {"JMPptr - Imm argument", [](X64Emitter& e) { e.JMPptr(Imm32(1)); }, false},
      {"MOVBE: need r<-m or m<-r!", [](X64Emitter& e) { e.WriteMOVBE(32, 0xF0, EAX, R(ECX)); },
       false},
      {"MXCSR - invalid operand", [](X64Emitter& e) { e.LDMXCSR(R(EAX)); }, false},
      {"BMI1/2 instructions don't support immediate operands.",
       [](X64Emitter& e) { e.SHLX(32, EAX, Imm32(1), ECX); }, false},
      {"BMI1/2 instructions only support 32-bit and 64-bit modes!",
       [](X64Emitter& e) { e.SHLX(16, EAX, R(EDX), ECX); }, false},
      {"The PSRAD-emitter does not support regs above 7", [](X64Emitter& e) { e.PSRAD(XMM8, 1); },
       false},
      {"Jump target too far away", [far_target](X64Emitter& e) { e.JMP(far_target); }, false},
      {"Jump target too far away", [far_target](X64Emitter& e) { e.J_CC(CC_E, far_target); },
       false},
      {"CALL out of range", [far_target](X64Emitter& e) { e.CALL(far_target); }, false},
      {"WriteRest: op out of range",
       [far_target](X64Emitter& e) { e.MOV(32, R(EAX), MRip(far_target)); }, false},
  };
  AlertRecorder alerts;
  for (const ErrorCase& c : cases)
  {
    // Cleared for each case so that a text from an earlier case cannot satisfy this one. Two cases
    // share the same jump message, which would otherwise hide a missing check.
    alerts.clear();
    const Bytes bytes = Emit(c.write);
    EXPECT_TRUE(alerts.Saw(c.text)) << c.text;
    if (c.writes_nothing)
    {
      EXPECT_TRUE(bytes.empty()) << c.text;
    }
  }

  // A 32-bit LEA of a far RIP target is not checked; a 64-bit one is.
  alerts.clear();
  // A 32-bit LEA keeps only the low half of the address, and a displacement cut to 32 bits still
  // gives that half correctly. The 64-bit form needs the whole address and must alert.
  Emit([&](X64Emitter& e) { e.LEA(32, EAX, MRip(far_target)); });
  EXPECT_TRUE(alerts.texts().empty());
  Emit([&](X64Emitter& e) { e.LEA(64, RAX, MRip(far_target)); });
  EXPECT_TRUE(alerts.Saw("WriteRest: op out of range"));

  alerts.clear();
  // Out of range, PtrOffset alerts and returns 0; in range it returns the plain byte difference,
  // here 5.
  EXPECT_EQ(PtrOffset(far_target, anchor), 0);
  EXPECT_TRUE(alerts.Saw("pointer offset out of range"));
  EXPECT_EQ(PtrOffset(anchor + 5, anchor), 5);
}

// With the flags locked, an instruction that changes them must alert. The two lists set apart
// close relatives: SHL changes flags while SHLX does not, and MOVSum counts as changing them when
// its destination is the first operand, because it then becomes an ADD instead of a LEA.
TEST(X64Emitter, FlagsLockCatchesFlagChangingInstructions)
{
  AlertRecorder alerts;
  const Writer changes_flags[] = {
      [](X64Emitter& e) { e.ADD(32, R(EAX), R(ECX)); },
      [](X64Emitter& e) { e.CMP(32, R(EAX), Imm8(1)); },
      [](X64Emitter& e) { e.CMP_or_TEST(32, R(EAX), Imm32(0)); },
      [](X64Emitter& e) { e.CLC(); },
      [](X64Emitter& e) { e.SHL(32, R(EAX), Imm8(1)); },
      [](X64Emitter& e) { e.NEG(32, R(EAX)); },
      [](X64Emitter& e) { e.IMUL(32, EAX, R(ECX)); },
      [](X64Emitter& e) { e.IMUL(32, EAX, Imm32(3)); },
      [](X64Emitter& e) { e.LZCNT(32, EAX, R(ECX)); },
      [](X64Emitter& e) { e.BT(32, R(EAX), Imm8(1)); },
      [](X64Emitter& e) { e.BSR(32, EAX, R(ECX)); },
      [](X64Emitter& e) { e.ANDN(32, EAX, ECX, R(EDX)); },
      [](X64Emitter& e) { e.MOVSum(32, EAX, R(EAX), R(ECX)); },
  };
  // MOV of zero belongs here: it must stay a real MOV, since the shorter XOR of a register with
  // itself would change the flags. SETcc and CMOVcc only read them.
  const Writer keeps_flags[] = {
      [](X64Emitter& e) { e.MOV(32, R(EAX), Imm32(0)); },
      [](X64Emitter& e) { e.LEA(32, EAX, MDisp(ECX, 4)); },
      [](X64Emitter& e) { e.SETcc(CC_E, R(EAX)); },
      [](X64Emitter& e) { e.CMOVcc(32, EAX, R(ECX), CC_E); },
      [](X64Emitter& e) { e.SHLX(32, EAX, R(ECX), EDX); },
      [](X64Emitter& e) { e.PUSH(64, R(RAX)); },
      [](X64Emitter& e) { e.MOVZX(32, 8, EAX, R(CL)); },
  };
  for (const Writer& write : changes_flags)
  {
    alerts.clear();
    const Bytes bytes = Emit(
        [&](X64Emitter& e)
        {
          // Emit builds a new emitter for each call, so the lock has to be set inside the writer
          // and ends with that emitter.
          e.SetFlagsLocked(true);
          write(e);
        });
    // Exactly one alert is expected, so helpers such as CMP_or_TEST and MOVSum, which pass on to
    // another instruction, must not report twice.
    EXPECT_EQ(alerts.texts().size(), 1u);
    EXPECT_TRUE(alerts.Saw("Attempt to modify flags while flags locked!"));
    EXPECT_FALSE(bytes.empty());
  }
  // Cleared once before the loop: the alerts of all the flag-keeping cases add up, and one check
  // at the end covers them.
  alerts.clear();
  for (const Writer& write : keeps_flags)
  {
    Emit(
        [&](X64Emitter& e)
        {
          e.SetFlagsLocked(true);
          write(e);
        });
  }
  EXPECT_TRUE(alerts.texts().empty());
}

// Each gate is tested by switching its flag off, so the alert is expected on any host, whether or
// not it has the feature. The code is not run; that bytes come out anyway shows that the check
// warns without blocking the write.
TEST(X64Emitter, MissingHostFeaturesAlertAndStillWrite)
{
  struct GateCase
  {
    bool CPUInfo::*flag;
    const char* text;
    Writer write;
  };
  const GateCase cases[] = {
      {&CPUInfo::bAVX, "Trying to use AVX on a system that doesn't support it. Bad programmer.",
       [](X64Emitter& e) { e.VADDPD(XMM0, XMM1, R(XMM2)); }},
      {&CPUInfo::bFMA, "Computer is v. f'n madd.",
       [](X64Emitter& e) { e.VFMADD132SD(XMM0, XMM1, R(XMM2)); }},
      {&CPUInfo::bSSSE3, "Trying to use SSSE3", [](X64Emitter& e) { e.PSHUFB(XMM0, R(XMM1)); }},
      {&CPUInfo::bSSE4_1, "Trying to use SSE4.1", [](X64Emitter& e) { e.PTEST(XMM0, R(XMM1)); }},
      {&CPUInfo::bBMI1, "Trying to use BMI1", [](X64Emitter& e) { e.ANDN(32, EAX, ECX, R(EDX)); }},
      {&CPUInfo::bBMI2, "Trying to use BMI2", [](X64Emitter& e) { e.PDEP(64, RAX, RCX, R(RDX)); }},
      {&CPUInfo::bLZCNT, "Trying to use LZCNT", [](X64Emitter& e) { e.LZCNT(32, EAX, R(ECX)); }},
      {&CPUInfo::bMOVBE, "Generating MOVBE on a system that does not support it.",
       [](X64Emitter& e) { e.WriteMOVBE(32, 0xF0, EAX, MatR(RCX)); }},
  };
  AlertRecorder alerts;
  for (const GateCase& c : cases)
  {
    // Declared inside the loop so that the flag is restored before the next case. Only one feature
    // is switched off at a time.
    WithoutFeature without(c.flag);
    alerts.clear();
    const Bytes bytes = Emit(c.write);
    EXPECT_TRUE(alerts.Saw(c.text)) << c.text;
    EXPECT_FALSE(bytes.empty()) << c.text;
  }
}

// Here a missing feature makes the emitter choose a replacement sequence, so no alert may appear.
// One recorder covers the whole test and is checked at its end.
TEST(X64Emitter, FallbacksFollowTheHostDescription)
{
  AlertRecorder alerts;
  {
    WithoutFeature without(&CPUInfo::bSSE3);
    // UNPCKLPD of a register with itself duplicates the low half. With equal source and
    // destination it is enough alone.
    EXPECT_EQ(Emit([](X64Emitter& e) { e.MOVDDUP(XMM1, R(XMM1)); }),
              (Bytes{0x66, 0x0F, 0x14, 0xC9}));
    // A different source register is first copied with MOVAPS, so that the unpack works on the
    // destination and leaves XMM2 as it was.
    EXPECT_EQ(Emit([](X64Emitter& e) { e.MOVDDUP(XMM1, R(XMM2)); }),
              (Bytes{0x0F, 0x28, 0xCA, 0x66, 0x0F, 0x14, 0xC9}));
    // A memory source is loaded with MOVSD, which reads only eight bytes, the same amount MOVDDUP
    // would read.
    EXPECT_EQ(Emit([](X64Emitter& e) { e.MOVDDUP(XMM1, MatR(RAX)); }),
              (Bytes{0xF2, 0x0F, 0x10, 0x08, 0x66, 0x0F, 0x14, 0xC9}));
  }
  {
    WithoutFeature without(&CPUInfo::bMOVBE);
    X64MoveInfo info;
    std::array<u8, 32> buffer{};
    X64Emitter emit;
    emit.SetCodePtr(buffer.data(), buffer.data() + buffer.size());
    emit.StoreWithSwap(32, MatR(RAX), ECX, &info);
    // BSWAP ECX (0F C9), then the MOV that touches memory.
    EXPECT_EQ(info.address, buffer.data() + 2);
    // The swap happens in ECX itself and nothing swaps it back, so the info records that the
    // register no longer holds its old value, and which register it is.
    EXPECT_TRUE(info.non_atomic_swap_store);
    EXPECT_EQ(info.non_atomic_swap_store_src, ECX);
    EXPECT_EQ((Bytes(buffer.data(), emit.GetWritableCodePtr())), (Bytes{0x0F, 0xC9, 0x89, 0x08}));

    emit.SetCodePtr(buffer.data(), buffer.data() + buffer.size());
    // A load touches memory first and swaps afterwards, so the recorded address is the start of
    // the sequence. The same info object is reused: its store flag was true and has to be reset.
    emit.LoadWithSwap(64, RDX, MatR(RSI), false, &info);
    EXPECT_EQ(info.address, buffer.data());
    EXPECT_FALSE(info.non_atomic_swap_store);
    EXPECT_EQ((Bytes(buffer.data(), emit.GetWritableCodePtr())),
              (Bytes{0x48, 0x8B, 0x16, 0x48, 0x0F, 0xCA}));
  }
  {
    // WithoutFeature can only switch a flag off, so this one is set by hand. That is possible on a
    // host without MOVBE because the bytes are compared and never run.
    cpu_info.bMOVBE = true;
    X64MoveInfo info;
    // Preset to true so that the false found later shows the call wrote the field.
    info.non_atomic_swap_store = true;
    std::array<u8, 32> buffer{};
    X64Emitter emit;
    emit.SetCodePtr(buffer.data(), buffer.data() + buffer.size());
    // The one-byte NOP moves the store away from the start of the buffer, so the recorded address
    // must follow the emitter's position: buffer + 1.
    emit.NOP(1);
    emit.StoreWithSwap(16, MDisp(RAX, 4), ECX, &info);
    EXPECT_EQ(info.address, buffer.data() + 1);
    EXPECT_FALSE(info.non_atomic_swap_store);
    EXPECT_EQ((Bytes(buffer.data() + 1, emit.GetWritableCodePtr())),
              (Bytes{0x66, 0x0F, 0x38, 0xF1, 0x48, 0x04}));
    // A default-constructed CPUInfo supplies the value to put back, as no copy of the flag was
    // saved before it was overwritten.
    CPUInfo host;
    cpu_info.bMOVBE = host.bMOVBE;
  }
  EXPECT_TRUE(alerts.texts().empty());
}
