// The register caches of the x86-64 JIT: where guest registers are placed for each kind of
// use, what is written back and when, eviction, locks and transactions, read from the code
// they emit.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64/Jit.h"

#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/x64/HostCodeDumper.h"
#include "Common/x64/x64ABI.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/JitInterface.h"
#include "TestSupport/PowerPC/Jit64Fixture.h"

namespace
{
using namespace Common;
using Access = RegAccess;

// Compares the fields one by one. The table uses it for immediates and guest-state operands, while
// results expected in a host register are checked with IsSimpleReg.
bool SameOperand(const X64OpArg& a, const X64OpArg& b)
{
  return a.scale == b.scale && a.offset == b.offset && a.base_or_reg == b.base_or_reg &&
         a.index_reg == b.index_reg;
}

// Runs its own GPR and FPR caches, which emit into m_emitter instead of the JIT's code space. They
// still share state with m_jit: its js.op look-ahead and its constant propagation, so Fresh has to
// reset those along with the caches.
class JitRegCacheTest : public Jit64Fixture
{
public:
  // The table's cases reach the JIT through the fixture.
  using Jit64Fixture::m_jit;

  void SetUp() override
  {
    // The base fixture comes first because both caches are constructed from *m_jit.
    Jit64Fixture::SetUp();
    m_emitter.CreateCodeSpace(0x10000);
    m_gpr = std::make_unique<GPRRegCache>(*m_jit);
    m_fpr = std::make_unique<FPURegCache>(*m_jit);
    m_gpr->AttachEmitter(m_emitter);
    m_fpr->AttachEmitter(m_emitter);
    Fresh();
  }

  void TearDown() override
  {
    // js.op points into m_ops, which dies with this fixture, so the JIT must not keep the pointer.
    m_jit->js.op = nullptr;
    m_jit->GetConstantPropagation().Clear();
    InterpreterFixture::TearDown();
  }

  // Empty caches, no known constants, nothing needed later, eight instructions left.
  void Fresh()
  {
    m_ops.assign(8, PPCAnalyst::CodeOp{});
    // Taken after assign, which may move the storage. With eight entries and instructionsLeft at
    // 7, op + 7 is the last valid element, so tests may describe later uses in m_ops[1] and
    // beyond.
    m_jit->js.op = m_ops.data();
    m_jit->js.instructionsLeft = 7;
    m_jit->GetConstantPropagation().Clear();
    m_gpr->ResetForBlock();
    m_fpr->ResetForBlock();
    // Rewinding to the start of the region makes Emitted show the current case alone. The end must
    // match the size given to CreateCodeSpace in SetUp.
    m_emitter.SetCodePtr(m_emitter.GetRegion(), m_emitter.GetRegion() + 0x10000, false);
    m_alerts.clear();
  }

  // The code emitted so far, one instruction a line, without addresses.
  std::string Emitted() const
  {
    std::ostringstream out;
    HostCodeDumperX86().Dump(m_emitter.GetRegion(), m_emitter.GetCodePtr(), out);
    std::string text;
    std::istringstream lines(out.str());
    // Keeps what follows the first tab. Without a tab, find returns npos and npos + 1 wraps to 0,
    // so the whole line is kept. Every line gets a newline, which is why the expected code in the
    // table ends in one.
    for (std::string line; std::getline(lines, line);)
      text += line.substr(line.find('\t') + 1) + "\n";
    return text;
  }

  // Offsets from RBP can be negative, and the sign is written as a separate operator: -0x54
  // becomes "rbp - 0x54", not "rbp + -0x54".
  static std::string Disp(int offset)
  {
    return offset < 0 ? fmt::format("rbp - {:#x}", -offset) : fmt::format("rbp + {:#x}", offset);
  }
  // The guest-state operands of GPR n and FPR n as the disassembler shows them.
  static std::string Gpr(int n)
  {
    // GPRs are 4 bytes apart: with r0 at rbp - 0x60, r3 is at -0x60 + 12 = rbp - 0x54.
    return fmt::format("dword ptr [{}]", Disp(PPCSTATE_OFF(gpr) + 4 * n));
  }
  static std::string Fpr(int n)
  {
    return fmt::format("xmmword ptr [{}]", Disp(PPCSTATE_OFF(ps) + 16 * n));
  }

  // Binds guest registers 0..count-1; those in dirty_mask are bound for writing.
  void BindMany(RegCache& rc, int count, u32 dirty_mask)
  {
    // Each handle dies at the end of its iteration, so the registers stay bound but unlocked and
    // can be evicted. Host registers are handed out in allocation order, which fixes the layout
    // the eviction cases rely on: r0 in RSI, r1 in RDI, r5 in R8.
    for (int i = 0; i < count; ++i)
    {
      auto reg = rc.BindRegister(i, ((dirty_mask >> i) & 1) != 0 ? Access::Write : Access::Read);
      reg.Realize();
    }
  }

  // Declared before the caches, so it is destroyed after them.
  EmuCodeBlock m_emitter;
  std::unique_ptr<GPRRegCache> m_gpr;
  std::unique_ptr<FPURegCache> m_fpr;
  std::vector<PPCAnalyst::CodeOp> m_ops;
};

// One row of the table. The run functions are lambdas without captures, so they convert to plain
// function pointers and reach the caches only through the fixture passed in; that is why the
// fixture's members are public.
struct Case
{
  const char* name;
  void (*run)(JitRegCacheTest& t);
  // The code the case emits, with {r3} standing for GPR 3's guest-state operand and {f1} for
  // FPR 1's; null when the code is not the point.
  const char* code;
  // An alert the case must raise; null when it must raise none.
  const char* alert;
};

const Case kCases[] = {
    {"read of a known constant is an immediate",
     [](JitRegCacheTest& t)
     {
       t.m_gpr->SetKnownConstant(3, 5);
       auto a = t.m_gpr->UseOperand(3, Access::Read);
       a.Realize();
       EXPECT_TRUE(SameOperand(a.Location(), Imm32(5)));
       EXPECT_EQ(t.m_gpr->HostRegistersInUse(), 0u);
     },
     "", nullptr},
    {"write of a known constant binds it and forgets the constant",
     [](JitRegCacheTest& t)
     {
       t.m_gpr->SetKnownConstant(3, 5);
       {
         auto a = t.m_gpr->UseOperand(3, Access::ReadWrite);
         a.Realize();
         EXPECT_TRUE(a.Location().IsSimpleReg(RSI));
       }
       // The write may change r3, so the old value 5 must not be used for later reads. The inner
       // scope has released the lock by now, which Flush requires.
       EXPECT_FALSE(t.m_jit->GetConstantPropagation().HasGPR(3));
       t.m_gpr->Flush(1u << 3);
     },
     "mov esi, 5\nmov {r3}, esi\n", nullptr},
    {"register-or-memory read of a register in the guest state is its memory operand",
     [](JitRegCacheTest& t)
     {
       auto a = t.m_gpr->UseOperandNoImm(3, Access::Read);
       a.Realize();
       EXPECT_TRUE(SameOperand(a.Location(), t.m_gpr->DefaultLocation(3)));
     },
     "", nullptr},
    {"register-or-memory read of a known constant loads it",
     [](JitRegCacheTest& t)
     {
       t.m_gpr->SetKnownConstant(3, 9);
       auto a = t.m_gpr->UseOperandNoImm(3, Access::Read);
       a.Realize();
       // The constant has not been stored to the guest state, so a memory operand would read an
       // old value. With immediates ruled out, a host register is the remaining choice.
       EXPECT_TRUE(a.Location().IsSimpleReg(RSI));
     },
     "mov esi, 9\n", nullptr},
    {"a clean binding is loaded and not written back",
     [](JitRegCacheTest& t)
     {
       {
         auto a = t.m_gpr->BindRegister(3, Access::Read);
         a.Realize();
       }
       t.m_gpr->Flush(~0u);
       EXPECT_EQ(t.m_gpr->HostRegistersInUse(), 0u);
     },
     "mov esi, {r3}\n", nullptr},
    {"a dirty binding is not loaded and is written back",
     [](JitRegCacheTest& t)
     {
       {
         auto a = t.m_gpr->BindRegister(3, Access::Write);
         a.Realize();
       }
       // Write access promises that the old value is not needed, so the store is the only code;
       // ReadWrite would load first.
       t.m_gpr->Flush(~0u);
     },
     "mov {r3}, esi\n", nullptr},
    {"a known constant in a host register is stored from the register",
     [](JitRegCacheTest& t)
     {
       t.m_gpr->BindToRegister(3, false, true);
       // The binding made above is still there at the flush, so both a register and a constant are
       // available and the register is used.
       t.m_gpr->SetKnownConstant(3, 7, false);
       t.m_gpr->Flush(1u << 3);
     },
     "mov {r3}, esi\n", nullptr},
    {"a known constant alone is stored as the immediate and stays known",
     [](JitRegCacheTest& t)
     {
       t.m_gpr->SetKnownConstant(3, 0x1234);
       t.m_gpr->Flush(1u << 3);
       EXPECT_TRUE(t.m_jit->GetConstantPropagation().HasGPR(3));
       EXPECT_TRUE(t.m_gpr->GetGuestRegister(3).IsInDefaultLocation());
     },
     "mov {r3}, 0x1234\n", nullptr},
    {"a discarded register is skipped when asked",
     [](JitRegCacheTest& t)
     {
       {
         auto a = t.m_gpr->BindRegister(3, Access::Write);
         a.Realize();
       }
       // Drops the dirty binding without a store. The value of r3 is then in neither a host
       // register nor the guest state, so a flush has to be told to ignore it.
       t.m_gpr->Discard(1u << 3);
       EXPECT_EQ(t.m_gpr->HostRegistersInUse(), 0u);
       t.m_gpr->Flush(1u << 3, IgnoreDiscardedRegisters::Yes);
     },
     "", nullptr},
    {"a discarded register is an error to store otherwise",
     [](JitRegCacheTest& t)
     {
       t.m_gpr->Discard(1u << 3);
       t.m_gpr->Flush(1u << 3);
     },
     "", "GPR 3 not in host register or constant propagation"},
    {"eviction takes a clean register before a dirty one",
     [](JitRegCacheTest& t)
     {
       // r0-r10 fill the 11 host registers; only r5 (in R8) is clean.
       t.BindMany(*t.m_gpr, 11, 0x7FF & ~(1u << 5));
       auto a = t.m_gpr->BindRegister(11, Access::Read);
       a.Realize();
       // R8 wins although RSI comes earlier in the allocation order: r5 is clean and can be
       // dropped without a store, while the other ten would need one.
       EXPECT_EQ(t.m_gpr->RX(11), R8);
       EXPECT_FALSE(t.m_gpr->GetGuestRegister(5).IsInHostRegister());
     },
     nullptr, nullptr},
    {"eviction on equal scores takes the earliest register of the allocation order",
     [](JitRegCacheTest& t)
     {
       t.BindMany(*t.m_gpr, 11, 0);
       auto a = t.m_gpr->BindRegister(11, Access::Read);
       a.Realize();
       EXPECT_EQ(t.m_gpr->RX(11), RSI);
       EXPECT_FALSE(t.m_gpr->GetGuestRegister(0).IsInHostRegister());
     },
     nullptr, nullptr},
    {"eviction keeps a register needed soon over a dirty one",
     [](JitRegCacheTest& t)
     {
       // r0 clean but needed by the next instruction, r1-r10 dirty and dead.
       t.m_ops[0].gprInUse = 1u << 0;
       t.m_ops[1].regsIn = 1u << 0;
       t.BindMany(*t.m_gpr, 11, 0x7FE);
       auto a = t.m_gpr->BindRegister(11, Access::Read);
       a.Realize();
       // RDI held r1, the first of the ten dirty registers. RSI is passed over even though r0 is
       // clean, since r0 would soon have to be loaded again.
       EXPECT_EQ(t.m_gpr->RX(11), RDI);
       EXPECT_TRUE(t.m_gpr->GetGuestRegister(0).IsInHostRegister());
     },
     nullptr, nullptr},
    {"eviction writes the victim back before reusing its register",
     [](JitRegCacheTest& t)
     {
       t.BindMany(*t.m_gpr, 11, 0x7FF);
       t.m_emitter.SetCodePtr(t.m_emitter.GetRegion(), t.m_emitter.GetRegion() + 0x10000, false);
       // r0 must be stored before r11 is loaded, or the load into ESI would destroy its only copy.
       // The displacements are 4 bytes per register: r0 at -0x60, r11 at -0x60 + 44 = -0x34.
       auto a = t.m_gpr->BindRegister(11, Access::Read);
       a.Realize();
     },
     "mov dword ptr [rbp - 0x60], esi\nmov esi, dword ptr [rbp - 0x34]\n", nullptr},
    {"every host register locked leaves none to evict",
     [](JitRegCacheTest& t)
     {
       // Keeping the handles alive in the vector keeps all 11 registers locked. GetFreeXReg then
       // both raises the alert and returns INVALID_REG.
       std::vector<RegCache::LockedX64Reg> held;
       for (int i = 0; i < 11; ++i)
       {
         held.push_back(t.m_gpr->BindRegister(i, Access::Read));
         held.back().Realize();
       }
       EXPECT_EQ(t.m_gpr->GetFreeXReg(), INVALID_REG);
     },
     nullptr, "Regcache ran out of regs"},
    {"flushing a locked register is reported",
     [](JitRegCacheTest& t)
     {
       auto a = t.m_gpr->BindRegister(3, Access::Read);
       a.Realize();
       t.m_gpr->Flush(1u << 3);
     },
     nullptr, "Someone forgot to unlock PPC reg 3"},
    {"flushing with a locked scratch register is reported",
     [](JitRegCacheTest& t)
     {
       auto scratch = t.m_gpr->ScratchRegister();
       t.m_gpr->Flush(~0u);
     },
     nullptr, "Someone forgot to unlock a X64 reg"},
    {"a write after a realized read of the same register is incompatible",
     [](JitRegCacheTest& t)
     {
       auto a = t.m_gpr->UseOperand(3, Access::Read);
       a.Realize();
       // All uses of a register have to be declared before the first Realize. By now r3 has been
       // settled for reading only, so adding a write raises the alert.
       auto b = t.m_gpr->UseOperand(3, Access::Write);
     },
     nullptr, "IsCompatible"},
    {"releasing the last handle clears the constraint",
     [](JitRegCacheTest& t)
     {
       {
         auto a = t.m_gpr->UseOperand(3, Access::Read);
         auto b = t.m_gpr->UseOperand(3, Access::Read);
         a.Realize();
         a.Unlock();
         // Realization belongs to the guest register, not to one handle: b was never realized
         // itself, yet it keeps r3 realized after a lets go. Once b is gone too, the write binding
         // below is accepted.
         EXPECT_TRUE(t.m_gpr->IsRealized(3));
       }
       EXPECT_FALSE(t.m_gpr->IsRealized(3));
       EXPECT_TRUE(t.m_gpr->IsAllUnlocked());
       auto c = t.m_gpr->BindRegister(3, Access::Write);
       c.Realize();
       EXPECT_EQ(c.Register(), RSI);
     },
     "", nullptr},
    {"a handle moved into an operand handle keeps the lock",
     [](JitRegCacheTest& t)
     {
       RegCache::LockedOpArg op;
       {
         auto reg = t.m_gpr->BindRegister(3, Access::Read);
         reg.Realize();
         // The move transfers the lock, so destroying the emptied reg at the end of the scope does
         // not release r3.
         op = std::move(reg);
       }
       EXPECT_TRUE(op.Location().IsSimpleReg(RSI));
       EXPECT_FALSE(t.m_gpr->IsAllUnlocked());
       op.Unlock();
       EXPECT_TRUE(t.m_gpr->IsAllUnlocked());
     },
     nullptr, nullptr},
    {"revert drops a revertable binding",
     [](JitRegCacheTest& t)
     {
       {
         auto a = t.m_gpr->BindRevertable(3, Access::ReadWrite);
         a.Realize();
       }
       // The modified value is dropped without a store. The guest state still holds the value from
       // before the transaction, so it becomes the valid location again and the flush emits
       // nothing.
       t.m_gpr->Revert();
       EXPECT_FALSE(t.m_gpr->GetGuestRegister(3).IsInHostRegister());
       EXPECT_TRUE(t.m_gpr->GetGuestRegister(3).IsInDefaultLocation());
       t.m_gpr->Flush(~0u);
     },
     "mov esi, {r3}\n", nullptr},
    {"commit keeps a revertable binding",
     [](JitRegCacheTest& t)
     {
       {
         auto a = t.m_gpr->BindRevertable(3, Access::ReadWrite);
         a.Realize();
       }
       t.m_gpr->Commit();
       t.m_gpr->Flush(~0u);
     },
     "mov esi, {r3}\nmov {r3}, esi\n", nullptr},
    {"a register in a transaction is not flushed",
     [](JitRegCacheTest& t)
     {
       {
         auto a = t.m_gpr->BindRevertable(3, Access::Write);
         a.Realize();
       }
       // The handle is released, but neither Commit nor Revert has ended the transaction, so the
       // flush is refused with an alert.
       t.m_gpr->Flush(1u << 3);
     },
     nullptr, "Register transaction is in progress for 3!"},
    {"preload binds nothing with only one host register free",
     [](JitRegCacheTest& t)
     {
       // Ten of the 11 host registers are taken. Preloading leaves the last one free instead of
       // using it for r20.
       t.BindMany(*t.m_gpr, 10, 0);
       t.m_gpr->PreloadGuestRegisters(1u << 20);
       EXPECT_FALSE(t.m_gpr->GetGuestRegister(20).IsInHostRegister());
     },
     nullptr, nullptr},
    {"preload skips known constants",
     [](JitRegCacheTest& t)
     {
       t.m_gpr->SetKnownConstant(3, 1);
       t.m_gpr->PreloadGuestRegisters((1u << 3) | (1u << 4));
       EXPECT_EQ(t.m_gpr->RX(4), RSI);
     },
     "mov esi, dword ptr [rbp - 0x50]\n", nullptr},
    {"a scratch register writes back what it held and stays locked",
     [](JitRegCacheTest& t)
     {
       {
         auto a = t.m_gpr->BindRegister(3, Access::Write);
         a.Realize();
       }
       auto scratch = t.m_gpr->ScratchRegister(RSI);
       // r3 has lost its binding, so the one bit left comes from the scratch handle's own lock.
       EXPECT_EQ(t.m_gpr->HostRegistersInUse(), 1u << RSI);
       EXPECT_FALSE(t.m_gpr->GetGuestRegister(3).IsInHostRegister());
     },
     "mov {r3}, esi\n", nullptr},
    {"flushing a host register number out of range is reported",
     [](JitRegCacheTest& t) { t.m_gpr->FlushX(static_cast<X64Reg>(16)); }, "",
     "Flushing non-existent reg 16"},
    {"resetting a bound register is reported",
     [](JitRegCacheTest& t)
     {
       t.m_gpr->BindToRegister(3, false, false);
       t.m_gpr->Reset(1u << 3);
     },
     "", "Attempted to reset a loaded register"},
    {"a fork restores the state its conditional code flushed",
     [](JitRegCacheTest& t)
     {
       {
         auto a = t.m_gpr->BindRegister(3, Access::Write);
         a.Realize();
       }
       {
         // The guard restores the cache's bookkeeping when it is destroyed, not the emitted code.
         // The path that skips the conditional code still has r3 dirty in ESI, so the second flush
         // must store it again.
         RegCache::RCForkGuard guard(*t.m_gpr);
         t.m_gpr->Flush(~0u);
       }
       EXPECT_TRUE(t.m_gpr->GetGuestRegister(3).IsDirty());
       EXPECT_EQ(t.m_gpr->RX(3), RSI);
       t.m_gpr->Flush(~0u);
     },
     "mov {r3}, esi\nmov {r3}, esi\n", nullptr},
    {"a floating-point read in the guest state is its 16-byte operand",
     [](JitRegCacheTest& t)
     {
       auto a = t.m_fpr->UseOperand(1, Access::Read);
       a.Realize();
       EXPECT_TRUE(SameOperand(a.Location(), t.m_fpr->DefaultLocation(1)));
     },
     "", nullptr},
    {"a floating-point binding moves all 16 bytes",
     [](JitRegCacheTest& t)
     {
       {
         auto a = t.m_fpr->BindRegister(1, Access::ReadWrite);
         a.Realize();
       }
       t.m_fpr->Flush(~0u);
     },
     "movaps xmm6, {f1}\nmovaps {f1}, xmm6\n", nullptr},
    {"a discarded floating-point register is an error to store",
     [](JitRegCacheTest& t)
     {
       t.m_fpr->Discard(1u << 1);
       t.m_fpr->Flush(1u << 1);
     },
     "", "FPR 1 not in host register"},
    {"the fifteenth floating-point binding evicts",
     [](JitRegCacheTest& t)
     {
       t.BindMany(*t.m_fpr, 14, 0);
       EXPECT_EQ(t.m_fpr->RX(13), XMM5);
       auto a = t.m_fpr->BindRegister(14, Access::Read);
       a.Realize();
       // With 14 clean bindings of equal score, the first register in the FPR allocation order,
       // XMM6, is taken from f0.
       EXPECT_EQ(t.m_fpr->RX(14), XMM6);
     },
     nullptr, nullptr},
    {"floating-point eviction ignores later stfd-only uses",
     [](JitRegCacheTest& t)
     {
       // f0 is stored later (in use, not in XMM), f1 is read later.
       t.m_ops[0].fprInUse = 0b11;
       t.m_ops[0].fprInXmm = 0b10;
       t.m_ops[1].fregsIn = 0b10;
       t.BindMany(*t.m_fpr, 14, 0);
       auto a = t.m_fpr->BindRegister(14, Access::Read);
       a.Realize();
       // f0 sits in XMM6 and is needed later only in memory, so giving up its register costs no
       // reload. f1 is read from an XMM register later and stays bound.
       EXPECT_EQ(t.m_fpr->RX(14), XMM6);
       EXPECT_TRUE(t.m_fpr->GetGuestRegister(1).IsInHostRegister());
     },
     nullptr, nullptr},
    {"floating-point immediates are an error",
     [](JitRegCacheTest& t) { EXPECT_EQ(t.m_fpr->Imm32(1), 0u); }, "",
     "FPURegCache doesn't support immediates"},
};

std::string Expand(std::string text)
{
  const auto replace = [&text](const std::string& from, const std::string& to)
  {
    // The search resumes at the replaced text, so the replacement must not contain the
    // placeholder, or the loop would not end. Operand strings have no braces.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
      text.replace(at, from.size(), to);
  };
  replace("{r3}", JitRegCacheTest::Gpr(3));
  replace("{f1}", JitRegCacheTest::Fpr(1));
  return text;
}

TEST_F(JitRegCacheTest, Cases)
{
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.name);
    Fresh();
    // Handles that are local to the case are released on return, so nothing stays locked when the
    // next Fresh resets the caches.
    c.run(*this);
    if (c.code != nullptr)
    {
      EXPECT_EQ(Emitted(), Expand(c.code));
    }
    if (c.alert != nullptr)
    {
      EXPECT_TRUE(m_alerts.Saw(c.alert));
    }
    else
    {
      // gtest evaluates the streamed message only on failure, so texts()[0] is not read while the
      // list is empty.
      EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts()[0];
    }
  }
}

// Calls from generated code save the bound host registers that the host's convention lets a
// callee change: here RSI, RDI and every XMM register are among them.
TEST_F(JitRegCacheTest, CallerSavedRegistersInUseFollowTheHostConvention)
{
  // This test uses the JIT's own caches, not m_gpr and m_fpr, because CallerSavedRegistersInUse
  // reports on those.
  m_jit->gpr.ResetForBlock();
  m_jit->fpr.ResetForBlock();
  for (int i = 0; i < 3; ++i) // RSI, RDI, R13
    m_jit->gpr.BindToRegister(i, false, false);
  m_jit->fpr.BindToRegister(0, false, false); // XMM6
  // R13 is bound as well but missing from the mask: a callee has to preserve it, so it needs no
  // saving around a call.
  EXPECT_EQ(m_jit->CallerSavedRegistersInUse(), ABIGpr(RSI) | ABIGpr(RDI) | ABIXmm(XMM6));
  m_jit->gpr.ResetForBlock();
  m_jit->fpr.ResetForBlock();
  EXPECT_EQ(m_jit->CallerSavedRegistersInUse(), 0u);
}
} // namespace
