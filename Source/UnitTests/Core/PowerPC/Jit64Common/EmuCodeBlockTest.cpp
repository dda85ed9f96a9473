// The shared emitters of translated code, run as emitted code against the interpreter's rules.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64Common/EmuCodeBlock.h"

#include <bit>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Host/CPUDetect.h"
#include "Common/x64/x64ABI.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/PowerPC.h"
#include "GuestFloat/GuestFloat.h"

namespace
{
using namespace Common;

class TestCodeBlock : public EmuCodeBlock
{
public:
  // The far code is a member: the region is freed while it still lives.
  ~TestCodeBlock() override { FreeCodeSpace(); }
  void AttachFarCode(size_t size) { AttachChildCodeSpace(&m_far_code, size); }
};

// A code block with its own constant pool and far code, as the JIT lays them out.
class EmuCodeBlockTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_code.CreateCodeSpace(0x5000);
    m_code.AttachFarCode(0x1000);
    u8* pool = m_code.AllocChildCodeSpace(0x1000);
    ASSERT_NE(pool, nullptr);
    m_code.GetConstantPool().Init(pool, 0x1000);
  }

  // fn(low, high): the value's two 64-bit lanes in XMM3, RBP at the guest state.
  using SetFprfFunction = void (*)(u64, u64);
  SetFprfFunction EmitSetFprfFunction(bool single)
  {
    m_code.RewindCodePtr();
    m_code.GetConstantPool().Clear();
    const u8* start = m_code.GetCodePtr();
    m_code.PUSH(64, R(RBP));
    m_code.MOV(64, R(RBP), ImmPtr(reinterpret_cast<u8*>(m_state.get()) + kPPCStateBias));
    m_code.MOVQ_xmm(XMM3, R(ABI_PARAM1));
    m_code.MOVQ_xmm(XMM4, R(ABI_PARAM2));
    m_code.PUNPCKLQDQ(XMM3, R(XMM4));
    m_code.EmitSetFprf(XMM3, single);
    m_code.POP(64, R(RBP));
    m_code.RET();
    EXPECT_FALSE(m_code.WriteFailed());
    return reinterpret_cast<SetFprfFunction>(const_cast<u8*>(start));
  }

  TestCodeBlock m_code;
  std::unique_ptr<PowerPC::PowerPCState> m_state = std::make_unique<PowerPC::PowerPCState>();
};

std::vector<u64> DoubleInputs()
{
  std::vector<u64> inputs = {0,
                             0x8000000000000000,
                             1,
                             0x800FFFFFFFFFFFFF,
                             0x0010000000000000,
                             0x3FF0000000000000,
                             0xBFF0000000000000,
                             0x7FF0000000000000,
                             0xFFF0000000000000,
                             0x7FF0000000000001,
                             0xFFF8000000000000,
                             0x7FEFFFFFFFFFFFFF};
  u64 state = 0x2545F4914F6CDD1D;
  for (int i = 0; i < 500; ++i)
  {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    inputs.push_back(state);
  }
  return inputs;
}

std::vector<u32> SingleInputs()
{
  std::vector<u32> inputs = {0,          0x80000000, 1,          0x807FFFFF, 0x00800000,
                             0x3F800000, 0xBF800000, 0x7F800000, 0xFF800000, 0x7F800001,
                             0xFFC00000, 0x7F7FFFFF, 0x7FA00000};
  u32 state = 0x9E3779B9;
  for (int i = 0; i < 500; ++i)
  {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    inputs.push_back(state);
  }
  return inputs;
}

// Both forms (with and without PTEST) give the interpreter's classes and keep the other bits.
TEST_F(EmuCodeBlockTest, SetFprfClassifiesAsTheInterpreter)
{
  constexpr u32 kOtherBits = ~GUEST_FPSCR_FPRF;
  const bool host_sse41 = cpu_info.bSSE4_1;
  for (bool sse41 : {false, host_sse41})
  {
    cpu_info.bSSE4_1 = sse41;
    const SetFprfFunction set_double = EmitSetFprfFunction(false);
    for (u64 bits : DoubleInputs())
    {
      m_state->fpscr = kOtherBits;
      set_double(bits, ~bits);
      ASSERT_EQ(m_state->fpscr, kOtherBits | guest_fprf_double(bits))
          << fmt::format("double {:#018x}, PTEST {}", bits, sse41);
      m_state->fpscr = GUEST_FPSCR_FPRF;
      set_double(bits, 0);
      ASSERT_EQ(m_state->fpscr, guest_fprf_double(bits));
    }
    const SetFprfFunction set_single = EmitSetFprfFunction(true);
    for (u32 bits : SingleInputs())
    {
      m_state->fpscr = kOtherBits;
      // The bits above the single are not part of it.
      set_single(u64{~bits} << 32 | bits, ~u64{bits});
      ASSERT_EQ(m_state->fpscr, kOtherBits | guest_fprf_single(std::bit_cast<float>(bits)))
          << fmt::format("single {:#010x}, PTEST {}", bits, sse41);
    }
  }
  cpu_info.bSSE4_1 = host_sse41;
  EXPECT_FALSE(m_code.GetConstantPool().OutOfSpace());
}

// The carry byte moves into the host carry flag: SETC reads it back after the emitter.
TEST_F(EmuCodeBlockTest, TakeCarryClearOverflowHandsTheCarryToTheHost)
{
  struct Case
  {
    u8 carry;
    u8 so_ov;
    bool overflow;
    u8 so_ov_after;
  };
  const Case cases[] = {{1, 3, true, 2}, {0, 3, true, 2}, {1, 1, false, 1}, {0, 0, false, 0}};
  for (const Case& c : cases)
  {
    m_code.RewindCodePtr();
    const u8* start = m_code.GetCodePtr();
    m_code.PUSH(64, R(RBP));
    m_code.MOV(64, R(RBP), ImmPtr(reinterpret_cast<u8*>(m_state.get()) + kPPCStateBias));
    // The host carry starts as the opposite of the guest's.
    if (c.carry != 0)
      m_code.CLC();
    else
      m_code.STC();
    m_code.EmitTakeCarryClearOverflow(c.overflow);
    m_code.SETcc(CC_C, R(RAX));
    m_code.MOVZX(32, 8, RAX, R(RAX));
    m_code.POP(64, R(RBP));
    m_code.RET();
    m_state->xer_ca = c.carry;
    m_state->xer_so_ov = c.so_ov;
    EXPECT_EQ(reinterpret_cast<u32 (*)()>(const_cast<u8*>(start))(), c.carry);
    EXPECT_EQ(m_state->xer_ca, 0);
    EXPECT_EQ(m_state->xer_so_ov, c.so_ov_after);
  }

  // SETcc of the host condition, and the two constants.
  m_code.RewindCodePtr();
  const u8* start = m_code.GetCodePtr();
  m_code.PUSH(64, R(RBP));
  m_code.MOV(64, R(RBP), ImmPtr(reinterpret_cast<u8*>(m_state.get()) + kPPCStateBias));
  m_code.CMP(32, R(ABI_PARAM1), R(ABI_PARAM2));
  m_code.EmitSetCarryIf(CC_B);
  m_code.POP(64, R(RBP));
  m_code.RET();
  const auto set_if_below = reinterpret_cast<void (*)(u32, u32)>(const_cast<u8*>(start));
  set_if_below(1, 2);
  EXPECT_EQ(m_state->xer_ca, 1);
  set_if_below(2, 1);
  EXPECT_EQ(m_state->xer_ca, 0);
  m_code.RewindCodePtr();
  start = m_code.GetCodePtr();
  m_code.PUSH(64, R(RBP));
  m_code.MOV(64, R(RBP), ImmPtr(reinterpret_cast<u8*>(m_state.get()) + kPPCStateBias));
  m_code.EmitSetCarry();
  m_code.POP(64, R(RBP));
  m_code.RET();
  reinterpret_cast<void (*)()>(const_cast<u8*>(start))();
  EXPECT_EQ(m_state->xer_ca, 1);
}

// The single widened into both lanes, from a general or an XMM register; NaNs keep their kind.
TEST_F(EmuCodeBlockTest, SingleToDoubleKeepsSignallingNaNs)
{
  struct Lanes
  {
    u64 low;
    u64 high;
  };
  for (bool from_gpr : {false, true})
  {
    m_code.RewindCodePtr();
    m_code.GetFarCode().RewindCodePtr();
    m_code.GetConstantPool().Clear();
    const u8* start = m_code.GetCodePtr();
    // fn(record, single bits)
    if (from_gpr)
    {
      m_code.MOV(32, R(RDX), R(ABI_PARAM2));
      m_code.EmitSingleToDouble(XMM2, RDX, true);
    }
    else
    {
      m_code.MOVD_xmm(XMM5, R(ABI_PARAM2));
      m_code.EmitSingleToDouble(XMM2, XMM5, false);
    }
    m_code.MOVUPSStore(MatR(ABI_PARAM1), XMM2);
    m_code.RET();
    ASSERT_FALSE(m_code.WriteFailed());
    ASSERT_FALSE(m_code.GetFarCode().WriteFailed());
    const auto widen = reinterpret_cast<void (*)(Lanes*, u32)>(const_cast<u8*>(start));

    std::vector<u32> inputs = SingleInputs();
    for (u32 bits : inputs)
    {
      Lanes lanes{};
      widen(&lanes, bits);
      const float single = std::bit_cast<float>(bits);
      u64 expected = std::bit_cast<u64>(static_cast<double>(single));
      // The host conversion quietens a signalling NaN; the guest's widening does not.
      if ((bits & 0x7F800000) == 0x7F800000 && (bits & 0x007FFFFF) != 0)
      {
        expected = u64{bits & 0x80000000} << 32 | 0x7FF0000000000000 | u64{bits & 0x007FFFFF} << 29;
      }
      ASSERT_EQ(lanes.low, expected) << fmt::format("{:#010x}, general {}", bits, from_gpr);
      ASSERT_EQ(lanes.high, expected) << fmt::format("{:#010x}, general {}", bits, from_gpr);
    }
    Lanes lanes{};
    widen(&lanes, 0x7FA00000);
    EXPECT_EQ(lanes.low, 0x7FF4000000000000u);
    widen(&lanes, 0x7FC00000);
    EXPECT_EQ(lanes.high, 0x7FF8000000000000u);
  }
}
} // namespace
