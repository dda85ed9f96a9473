/*
 * Exercises the table that routes guest register accesses to handlers, by registering small
 * methods at chosen addresses and then reading, writing or visiting them. Handlers are kept apart
 * by access width as well as by address, so several tests place registers of two widths at one
 * address and check how an access of one width is built from the other. Methods are constants,
 * direct pointers or callables, and a visitor tells which one a handler holds. Accesses that reach
 * no registration are judged by the text they log and by the zero they return. Order matters in
 * the tests that adapt whole blocks, since the latest registration at an address and width wins.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "MMIO/MMIO.h"
#include "TestSupport/LogCapture.h"

namespace
{
// GoogleTest builds a new fixture object for each test, so registrations made in one test can not
// reach another.
class MMIOTest : public ::testing::Test
{
protected:
  // The mapping outlives the locals of a test body. Handlers that point to such locals may
  // therefore run only inside that body.
  std::unique_ptr<MMIO::Mapping> m_mmio = std::make_unique<MMIO::Mapping>();
};

// Turns the callback that a handler chooses into text, so one string comparison checks both the
// kind of method and its constant or mask.
template <typename T> class RecordingReadVisitor final : public MMIO::ReadHandlingMethodVisitor<T>
{
public:
  void VisitConstant(T value) override { m_seen = "constant " + std::to_string(value); }
  void VisitDirect(const T* addr, u32 mask) override
  {
    // Kept so that a test can check identity: the handler must hold the registered variable's own
    // address, not that of a copy.
    m_pointer = addr;
    // The mask is printed in decimal, so 0xFF becomes "direct 255".
    m_seen = "direct " + std::to_string(mask);
  }
  void VisitComplex(const MMIO::ReadFunction<T>*) override { m_seen = "complex"; }

  std::string m_seen;
  // Stays null unless the handler held a direct method.
  const T* m_pointer = nullptr;
};
} // namespace

TEST_F(MMIOTest, AddressSelectsWindowAndIgnoresMirrorBits)
{
  // The two registers differ only in bit 24 of the address, the bit that must still tell the
  // windows apart once mirror bits are dropped.
  m_mmio->Register<u16>(0x0C006000, MMIO::Constant<u16>(1), MMIO::Nop<u16>());
  m_mmio->Register<u16>(0x0D006000, MMIO::Constant<u16>(2), MMIO::Nop<u16>());

  // Each group changes bits that must not matter: 0xCC006000 differs from 0x0C006000 in the top
  // two bits, 0x0C106000 in bit 20 and 0x0C016000 in bit 16.
  const std::vector<std::pair<u32, u16>> cases{
      {0x0C006000, 1}, {0xCC006000, 1}, {0x0C106000, 1}, {0x0C016000, 1},
      {0x0D006000, 2}, {0xCD006000, 2}, {0x0D106000, 2},
  };
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(m_mmio->Read<u16>(address), expected) << std::hex << address;
}

TEST_F(MMIOTest, HandlingMethodsBehaveAsRegisters)
{
  u32 direct = 0x11111111;
  u32 complex_store = 0;
  // The mask applies to the write only. Storing 0x80001234 clears the low five bits and leaves
  // 0x80001220, while the read has no mask and returns the whole variable.
  m_mmio->Register<u32>(0x0C000000, MMIO::DirectRead<u32>(&direct),
                        MMIO::DirectWrite<u32>(&direct, 0xFFFFFFE0));
  m_mmio->Register<u32>(0x0C000004, MMIO::Constant<u32>(0xCAFEF00D), MMIO::Nop<u32>());
  m_mmio->Register<u32>(
      0x0C000008, MMIO::ComplexRead<u32>([](u32 addr) { return addr + 1; }),
      MMIO::ComplexWrite<u32>([&](u32 addr, u32 value) { complex_store = addr ^ value; }));

  m_mmio->Write<u32>(0x0C000000, 0x80001234);
  EXPECT_EQ(direct, 0x80001220u);
  // Changed without going through the mapping, to show that a direct read loads the variable at
  // the time of the access. The low five bits are not zero here, so a masked read would fail.
  direct = 0x5555AAAA;
  EXPECT_EQ(m_mmio->Read<u32>(0x0C000000), 0x5555AAAAu);

  // The write is dropped and the constant must survive it.
  m_mmio->Write<u32>(0x0C000004, 7);
  EXPECT_EQ(m_mmio->Read<u32>(0x0C000004), 0xCAFEF00Du);

  // A callable gets the address as it was accessed, mirror bits included, so the result is
  // 0xCC000008 + 1.
  EXPECT_EQ(m_mmio->Read<u32>(0xCC000008), 0xCC000009u);
  m_mmio->Write<u32>(0x0C000008, 0xFF);
  // 0x0C000008 ^ 0xFF is 0x0C0000F7, which proves that both the address and the value arrived.
  EXPECT_EQ(complex_store, 0x0C0000F7u);
}

// Handlers bound to their block reach that block, also through the callable the JIT calls.
TEST_F(MMIOTest, BoundHandlersReachTheBlockTheyCapture)
{
  struct Block
  {
    u16 reg = 0;
    u32 last_address = 0;
  };
  Block first;
  Block second{.reg = 0x2222};
  // The lambdas capture the block pointer by value. The loop variable is gone after each pass, so
  // a capture by reference would dangle by the time of the first access.
  for (auto [block, address] : {std::pair{&first, 0x0C003000u}, std::pair{&second, 0x0C003002u}})
  {
    m_mmio->Register<u16>(address, MMIO::ComplexRead<u16>([block](u32) { return block->reg; }),
                          MMIO::ComplexWrite<u16>(
                              [block](u32 addr, u16 value)
                              {
                                block->reg = value;
                                block->last_address = addr;
                              }));
  }

  // Written through a mirror: the handler of the first block is found, yet it is told the address
  // 0xCC003000.
  m_mmio->Write<u16>(0xCC003000, 0x1111);
  EXPECT_EQ(first.reg, 0x1111);
  EXPECT_EQ(first.last_address, 0xCC003000u);
  EXPECT_EQ(second.reg, 0x2222);
  EXPECT_EQ(m_mmio->Read<u16>(0x0C003002), 0x2222);

  // Keeps the pointer to the registered callable, so that the test can call it without going
  // through Read.
  struct Capture final : MMIO::ReadHandlingMethodVisitor<u16>
  {
    void VisitConstant(u16) override {}
    void VisitDirect(const u16*, u32) override {}
    void VisitComplex(const MMIO::ReadFunction<u16>* read) override { m_read = read; }
    const MMIO::ReadFunction<u16>* m_read = nullptr;
  } capture;
  m_mmio->GetHandlerForRead<u16>(0x0C003000).Visit(capture);
  ASSERT_NE(capture.m_read, nullptr);
  // Changed after the pointer was taken, so the call below passes only if the callable reads the
  // block anew.
  first.reg = 0x3333;
  EXPECT_EQ((*capture.m_read)(0x0C003000), 0x3333);
}

TEST_F(MMIOTest, VisitorSeesTheMethod)
{
  u16 value = 0;
  m_mmio->Register<u16>(0x0C002000, MMIO::Constant<u16>(0x42), MMIO::Nop<u16>());
  m_mmio->Register<u16>(0x0C002002, MMIO::DirectRead<u16>(&value, 0xFF), MMIO::Nop<u16>());

  RecordingReadVisitor<u16> constant;
  m_mmio->GetHandlerForRead<u16>(0x0C002000).Visit(constant);
  // 0x42 is 66 in decimal.
  EXPECT_EQ(constant.m_seen, "constant 66");

  RecordingReadVisitor<u16> direct;
  m_mmio->GetHandlerForRead<u16>(0x0C002002).Visit(direct);
  EXPECT_EQ(direct.m_seen, "direct 255");
  EXPECT_EQ(direct.m_pointer, &value);

  // A handler nobody registered acquires the invalid method when first looked at.
  RecordingReadVisitor<u16> unregistered;
  m_mmio->GetHandlerForRead<u16>(0x0C002004).Visit(unregistered);
  // The invalid method shows itself as a callable, so a visitor can not tell it from a registered
  // complex read.
  EXPECT_EQ(unregistered.m_seen, "complex");
}

TEST_F(MMIOTest, ReadToLargerTakesTheRightPart)
{
  m_mmio->Register<u32>(0x0C003000, MMIO::Constant<u32>(0x12345678), MMIO::Nop<u32>());
  // ResetMethod on the read handler replaces the read side alone. The upper half sits at the lower
  // address, so it needs the shift: 0x12345678 >> 16 is 0x1234.
  m_mmio->GetHandlerForRead<u16>(0x0C003000)
      .ResetMethod(MMIO::ReadToLarger<u16>(*m_mmio, 0x0C003000, 16));
  // With shift 0 the value is only cut to 16 bits, giving 0x5678.
  m_mmio->GetHandlerForRead<u16>(0x0C003002)
      .ResetMethod(MMIO::ReadToLarger<u16>(*m_mmio, 0x0C003000, 0));
  m_mmio->Register<u16>(0x0C003010, MMIO::Constant<u16>(0xABCD), MMIO::Nop<u16>());
  // The same rule one width down: 0xABCD >> 8 is 0xAB for the even byte, and shift 0 leaves 0xCD
  // for the odd one.
  m_mmio->GetHandlerForRead<u8>(0x0C003010)
      .ResetMethod(MMIO::ReadToLarger<u8>(*m_mmio, 0x0C003010, 8));
  m_mmio->GetHandlerForRead<u8>(0x0C003011)
      .ResetMethod(MMIO::ReadToLarger<u8>(*m_mmio, 0x0C003010, 0));

  EXPECT_EQ(m_mmio->Read<u16>(0x0C003000), 0x1234);
  EXPECT_EQ(m_mmio->Read<u16>(0x0C003002), 0x5678);
  EXPECT_EQ(m_mmio->Read<u8>(0x0C003010), 0xAB);
  EXPECT_EQ(m_mmio->Read<u8>(0x0C003011), 0xCD);
}

TEST_F(MMIOTest, ThirtyTwoBitAccessesSplitHighHalfFirst)
{
  // Collects the writes in the order they arrive, as the final comparison depends on order and not
  // only on content.
  std::vector<std::pair<u32, u16>> writes;
  const auto record = [&](u32 addr, u16 value) { writes.emplace_back(addr, value); };
  m_mmio->Register<u16>(0x0C004000, MMIO::Constant<u16>(0xAAAA), MMIO::ComplexWrite<u16>(record));
  m_mmio->Register<u16>(0x0C004002, MMIO::Constant<u16>(0xBBBB), MMIO::ComplexWrite<u16>(record));
  // The address of the high half comes first in both calls. This register shares 0x0C004000 with a
  // 16-bit one without replacing it, because the widths differ.
  m_mmio->Register<u32>(0x0C004000, MMIO::ReadToSmaller<u32>(*m_mmio, 0x0C004000, 0x0C004002),
                        MMIO::WriteToSmaller<u32>(*m_mmio, 0x0C004000, 0x0C004002));

  EXPECT_EQ(m_mmio->Read<u32>(0x0C004000), 0xAAAABBBBu);
  m_mmio->Write<u32>(0x0C004000, 0x12345678);
  const std::vector<std::pair<u32, u16>> expected{{0x0C004000, 0x1234}, {0x0C004002, 0x5678}};
  EXPECT_EQ(writes, expected);
}

TEST_F(MMIOTest, ABlockOf16BitRegistersServesTheOtherWidths)
{
  u16 high = 0x1234;
  u16 low = 0x5678;
  m_mmio->Register<u16>(0x0C001000, MMIO::DirectRead<u16>(&high), MMIO::DirectWrite<u16>(&high));
  m_mmio->Register<u16>(0x0C001002, MMIO::DirectRead<u16>(&low), MMIO::DirectWrite<u16>(&low));
  // From here byte reads and 32-bit accesses in the block go through the 16-bit registers.
  MMIO::RegisterWidthAdaptersFor16BitBlock(*m_mmio, 0x0C001000, 0x1000);

  EXPECT_EQ(m_mmio->Read<u8>(0x0C001000), 0x12);
  // An odd address gives the low byte of its halfword: 0x0C001003 lies in the register at
  // 0x0C001002, whose value 0x5678 ends in 0x78.
  EXPECT_EQ(m_mmio->Read<u8>(0x0C001003), 0x78);
  EXPECT_EQ(m_mmio->Read<u32>(0x0C001000), 0x12345678u);
  m_mmio->Write<u32>(0x0C001000, 0xAAAABBBB);
  EXPECT_EQ(high, 0xAAAA);
  EXPECT_EQ(low, 0xBBBB);

  LogCapture log;
  // Byte writes are not adapted, so this one ends in the invalid handler and must leave the
  // register alone.
  m_mmio->Write<u8>(0x0C001001, 0x5A);
  EXPECT_EQ(low, 0xBBBB);
  // The block ends at its size: the next word is left to whoever registers it.
  EXPECT_EQ(m_mmio->Read<u32>(0x0C002000), 0u);
  EXPECT_TRUE(
      log.Contains("Trying to write 8 bits to an invalid MMIO (addr=0c001001, val=0000005a)"));
  EXPECT_TRUE(log.Contains("Trying to read 32 bits from an invalid MMIO (addr=0c002000)"));
}

// An adapted block behaves as if each address had been registered when the block was adapted:
// earlier registrations at the adapted width are replaced, later ones replace the adapter, and
// the adapters reach registers made after them, through any mirror.
TEST_F(MMIOTest, AdaptingABlockActsAsRegisteringEveryAddressThen)
{
  // These two are registered before the block is adapted and must lose to the adapters.
  m_mmio->Register<u32>(0x0C001004, MMIO::Constant<u32>(0xDEADBEEF), MMIO::Nop<u32>());
  m_mmio->Register<u8>(0x0C001009, MMIO::Constant<u8>(0x11), MMIO::Nop<u8>());
  MMIO::RegisterWidthAdaptersFor16BitBlock(*m_mmio, 0x0C001000, 0x1000);
  m_mmio->Register<u16>(0x0C001004, MMIO::Constant<u16>(0x1234), MMIO::Nop<u16>());
  m_mmio->Register<u16>(0x0C001006, MMIO::Constant<u16>(0x5678), MMIO::Nop<u16>());
  // Registered after the block, so it wins at 0x0C001005 while the neighbouring bytes keep the
  // adapter.
  m_mmio->Register<u8>(0x0C001005, MMIO::Constant<u8>(0x99), MMIO::Nop<u8>());

  EXPECT_EQ(m_mmio->Read<u32>(0xCC001004), 0x12345678u) << "replaced by the split";
  EXPECT_EQ(m_mmio->Read<u8>(0x0C001004), 0x12);
  EXPECT_EQ(m_mmio->Read<u8>(0x0C001005), 0x99) << "registered after the block";
  EXPECT_EQ(m_mmio->Read<u8>(0x0C001007), 0x78);
  {
    LogCapture log;
    // The adapter reads the halfword at 0x0C001008, which nobody registered. That is why the log
    // names a 16-bit read at the even address.
    EXPECT_EQ(m_mmio->Read<u8>(0x0C001009), 0) << "replaced by the adapter";
    EXPECT_TRUE(log.Contains("Trying to read 16 bits from an invalid MMIO (addr=0c001008)"));
  }

  // 16-bit halves of 32-bit registers, the upper one at the word's address.
  m_mmio->Register<u32>(0x0C003000, MMIO::Constant<u32>(0x11112222), MMIO::Nop<u32>());
  m_mmio->AdaptBlock(MMIO::Mapping::BlockAdapter::HalfwordReadsFromWords, 0x0C003000, 0x1000);
  EXPECT_EQ(m_mmio->Read<u16>(0xCC003000), 0x1111);
  EXPECT_EQ(m_mmio->Read<u16>(0x0C003002), 0x2222);
  LogCapture log;
  // This adapter covers reads only, so a halfword write inside the block is still invalid.
  m_mmio->Write<u16>(0x0C003002, 0x5A5A);
  // Outside every block the addresses stay unregistered.
  EXPECT_EQ(m_mmio->Read<u16>(0x0D003000), 0);
  EXPECT_TRUE(
      log.Contains("Trying to write 16 bits to an invalid MMIO (addr=0c003002, val=00005a5a)"));
  EXPECT_TRUE(log.Contains("Trying to read 16 bits from an invalid MMIO (addr=0d003000)"));
}

TEST_F(MMIOTest, UnregisteredAccessLogsAndReadsZero)
{
  LogCapture log;
  // Only the 32-bit width exists here. The narrower accesses to the same word below must not find
  // it.
  m_mmio->Register<u32>(0x0C003000, MMIO::Constant<u32>(0xFFFFFFFF), MMIO::Nop<u32>());

  EXPECT_EQ(m_mmio->Read<u8>(0x0C003000), 0);
  EXPECT_EQ(m_mmio->Read<u16>(0xCC003002), 0);
  m_mmio->Write<u8>(0x0C003001, 0x5A);
  m_mmio->Write<u32>(0x0D000010, 0x1234);
  // Every access logs again.
  EXPECT_EQ(m_mmio->Read<u8>(0x0C003000), 0);

  EXPECT_TRUE(log.Contains("Trying to read 8 bits from an invalid MMIO (addr=0c003000)"));
  // The message carries the address as accessed, not the address with its mirror bits removed.
  EXPECT_TRUE(log.Contains("Trying to read 16 bits from an invalid MMIO (addr=cc003002)"));
  EXPECT_TRUE(
      log.Contains("Trying to write 8 bits to an invalid MMIO (addr=0c003001, val=0000005a)"));
  EXPECT_TRUE(
      log.Contains("Trying to write 32 bits to an invalid MMIO (addr=0d000010, val=00001234)"));
  // Two byte reads of the same address give two messages, so the handler does not fall silent
  // after the first.
  EXPECT_EQ(log.Count("Trying to read 8 bits"), 2u);
}
