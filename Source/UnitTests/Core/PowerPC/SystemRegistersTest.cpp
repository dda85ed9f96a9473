// The special-register rules as every path into them sees them: the interpreter's mfspr and
// mtspr run as guest instructions, and the static core's callbacks called with its context.
// One table for both, so that the paths cannot drift apart.

#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"
#include "TestSupport/PowerPC/StaticRecompFixture.h"

namespace
{
enum class Path
{
  Interpreter,
  StaticCore,
};

// What a write does besides storing; each is prepared before the write and observed after it.
enum class Effect
{
  None,
  Decrementer, // the decrementer exception becomes pending
  Alert,       // an alert is shown
  DataBAT,     // DBAT1 (set up without telling the MMU) now translates
  GatherPipe,  // the gather pipe, holding four bytes, is empty again
  PerfMonitor, // the performance-monitor flag is on
  LockedCache, // 4 KiB of RAM at 0x1000 are copied into the locked cache
  Thermal,     // THRM2 (valid, no TID, threshold 50, stale outputs) follows THRM3's enable
};

constexpr u32 kCodePC = 0x80002000;
constexpr u32 kBATAddress = 0xD0000010;
constexpr u32 kBATPhysical = 0x01000010;
// Valid, threshold 50: with TID it asks "above 42?", without it "below 42?".
constexpr u32 kThermalSensor = (50u << 23) | 0x4 | 0x1;
constexpr u32 kThermalSensorBelow = (50u << 23) | 0x1;
constexpr u32 kTIV = 1u << 30;
constexpr u32 kTIN = 1u << 31;

class SystemRegisterPathsTest : public StaticRecompCallbackFixture,
                                public ::testing::WithParamInterface<Path>
{
protected:
  // Stores a register's value where the path's code keeps it.
  void Preset(u32 spr, u32 value)
  {
    if (spr == SPR_XER)
      m_ppc.SetXER(value);
    m_ppc.spr[spr] = value;
    m_core->SyncContextFromState();
    if (GetParam() == Path::StaticCore)
      MakeStateCopyStale(spr, value);
  }

  // While native code runs, the context holds the newer copy of the registers it carries, so
  // the state's copy is made stale: a callback that reads or keeps only that copy fails. The
  // core's own copy back into the state tells which registers the context carries.
  void MakeStateCopyStale(u32 spr, u32 value)
  {
    const u32 stale = ~value;
    if (spr == SPR_XER)
    {
      m_ppc.SetXER(stale);
      return;
    }
    m_ppc.spr[spr] = stale;
    Ctx().CopyToPowerPCState(m_ppc);
    if (m_ppc.spr[spr] == stale)
      m_ppc.spr[spr] = value;
    else
      m_ppc.spr[spr] = stale;
  }

  void RunInstruction(u32 word)
  {
    WriteWord(kCodePC, word);
    m_ppc.instruction_cache.Invalidate(m_memory, m_system.GetJitInterface(), kCodePC);
    m_ppc.pc = kCodePC;
    m_ppc.npc = kCodePC + 4;
    m_system.GetInterpreter().SingleStepInner();
  }

  void Write(u32 spr, u32 value)
  {
    if (GetParam() == Path::StaticCore)
    {
      Ctx().mtspr_fn(&Ctx(), static_cast<u16>(spr), value, kCodePC);
      // The dispatch ends and the core takes the registers back from the context: a write
      // that reached only the state's copy of a carried register is lost here, as in a run.
      m_core->SyncStateFromContext();
      return;
    }
    m_ppc.gpr[3] = value;
    RunInstruction(Asm::MTSPR(spr, 3));
  }

  // The value read, or the destination's old value when the read did nothing.
  u32 Read(u32 spr, u32 destination_before = 0)
  {
    if (GetParam() == Path::StaticCore)
    {
      Ctx().raised_exceptions = 0;
      const u32 value = Ctx().mfspr_fn(&Ctx(), static_cast<u16>(spr), kCodePC);
      return Ctx().raised_exceptions == 0 ? value : destination_before;
    }
    m_ppc.gpr[4] = destination_before;
    RunInstruction(Asm::MFSPR(4, spr));
    return m_ppc.gpr[4];
  }

  // The privileged-instruction exception as each path raises it: pending in the state for the
  // interpreter, entered in the context at the instruction for the static core.
  bool RaisedPrivileged()
  {
    if (GetParam() == Path::StaticCore)
    {
      return (Ctx().raised_exceptions & STATICRECOMP_RAISED_PROGRAM) != 0 &&
             Ctx().program_reason == 0x40000 && Ctx().srr0 == kCodePC;
    }
    return (m_ppc.pending_exceptions & PowerPC::ExceptionBit::Program) != 0 &&
           m_ppc.spr[SPR_SRR1] == 0x40000;
  }

  void Prepare(Effect effect)
  {
    switch (effect)
    {
    case Effect::DataBAT:
      m_ppc.spr[SPR_DBAT1U] = 0;
      m_mmu.DBATUpdated();
      m_ppc.spr[SPR_DBAT1U] = 0xD0000003; // 128 KiB, valid in both modes
      m_ppc.spr[SPR_DBAT1L] = 0x01000002;
      ASSERT_FALSE(m_mmu.GetTranslatedAddress(kBATAddress).has_value());
      break;
    case Effect::GatherPipe:
      m_system.GetGPFifo().Write32(0x12345678);
      ASSERT_EQ(m_system.GetGPFifo().GetGatherPipeCount(), 4u);
      break;
    case Effect::LockedCache:
      for (u32 i = 0; i < 4096; ++i)
        m_memory.GetRAM()[0x1000 + i] = static_cast<u8>(i * 7 + 1);
      m_ppc.spr[SPR_HID2] |= 0x10000000; // locked cache on
      Preset(SPR_DMAU, 0x00001000);
      break;
    case Effect::Thermal:
      m_ppc.spr[SPR_THRM1] = kThermalSensor;
      m_ppc.spr[SPR_THRM2] = kThermalSensorBelow | kTIV | kTIN;
      break;
    default:
      break;
    }
  }

  void Observe(Effect effect)
  {
    EXPECT_EQ((m_ppc.pending_exceptions & PowerPC::ExceptionBit::Decrementer) != 0,
              effect == Effect::Decrementer);
    EXPECT_EQ(!m_alerts.texts().empty(), effect == Effect::Alert);
    switch (effect)
    {
    case Effect::DataBAT:
      EXPECT_EQ(m_mmu.GetTranslatedAddress(kBATAddress), std::optional<u32>{kBATPhysical});
      break;
    case Effect::GatherPipe:
      EXPECT_EQ(m_system.GetGPFifo().GetGatherPipeCount(), 0u);
      break;
    case Effect::PerfMonitor:
      EXPECT_NE(m_ppc.feature_flags & PowerPC::FEATURE_FLAG_PERFMON, 0u);
      break;
    case Effect::LockedCache:
      ASSERT_NE(m_memory.GetL1Cache(), nullptr);
      EXPECT_EQ(std::memcmp(m_memory.GetL1Cache(), m_memory.GetRAM() + 0x1000, 4096), 0);
      break;
    case Effect::Thermal:
      // Enabled, 50 is not below 42; disabled, only the valid output is cleared.
      EXPECT_EQ(m_ppc.spr[SPR_THRM2],
                kThermalSensorBelow | ((m_ppc.spr[SPR_THRM3] & 1) != 0 ? kTIV : kTIN));
      break;
    default:
      break;
    }
  }
};

const char* PathName(Path path)
{
  return path == Path::Interpreter ? "Interpreter" : "StaticCore";
}

void PrintTo(Path path, std::ostream* os)
{
  *os << PathName(path);
}
} // namespace

TEST_P(SystemRegisterPathsTest, ReadsAndWritesFollowOneSetOfRules)
{
  struct Case
  {
    const char* name;
    u32 spr;
    u32 before;
    std::optional<u32> value; // written, when set
    u32 read_spr;
    std::optional<u32> read; // what a read then gives, when it is defined
    Effect effect;
  };
  constexpr u32 kICE = HID0::ICE;
  const Case cases[] = {
      {"a plain register", SPR_SPRG0, 0, 0xCAFEF00D, SPR_SPRG0, 0xCAFEF00D, Effect::None},
      {"LR, carried by the context", SPR_LR, 0, 0x80001234, SPR_LR, 0x80001234, Effect::None},
      {"SRR0, carried by the context", SPR_SRR0, 0, 0x80001238, SPR_SRR0, 0x80001238, Effect::None},
      {"a GQR, carried by the context", SPR_GQR0 + 3, 0, 0x00070007, SPR_GQR0 + 3, 0x00070007,
       Effect::None},
      {"SRR1, read from the context", SPR_SRR1, 0x00001234, std::nullopt, SPR_SRR1, 0x00001234,
       Effect::None},
      {"XER, read from the context", SPR_XER, 0xA0000012, std::nullopt, SPR_XER, 0xA0000012,
       Effect::None},
      {"XER keeps its defined bits", SPR_XER, 0, 0xFFFFFFFF, SPR_XER, 0xE000FF7F, Effect::None},
      {"HID2 read-only and zero bits", SPR_HID2, 0, 0xFFFFFFFF, SPR_HID2, 0xF0FF0000, Effect::None},
      {"HID2 keeps its read-only bits", SPR_HID2, 0x0A000000, 0, SPR_HID2, 0x0A000000,
       Effect::None},
      {"HID1 keeps its top five bits", SPR_HID1, 0, 0xFFFFFFFF, SPR_HID1, 0xF8000000, Effect::None},
      {"PVR is read-only", SPR_PVR, 0x00083214, 0x12345678, SPR_PVR, 0x00083214, Effect::None},
      {"HID0 flash invalidate clears itself", SPR_HID0, 0, 0x800 | kICE, SPR_HID0, kICE,
       Effect::None},
      {"DEC turning negative", SPR_DEC, 5, 0xFFFFFFFF, SPR_DEC, 0xFFFFFFFF, Effect::Decrementer},
      {"DEC staying negative", SPR_DEC, 0xFFFFFFFF, 0xFFFFFFFE, SPR_DEC, 0xFFFFFFFE, Effect::None},
      {"an expired DEC reads as stored", SPR_DEC, 0xFFFFFFF0, std::nullopt, SPR_DEC, 0xFFFFFFF0,
       Effect::None},
      {"TBL through its write number", SPR_TL_W, 0, 0x12345678, SPR_TL, 0x12345678, Effect::None},
      {"TBU through its write number", SPR_TU_W, 0, 0x00000042, SPR_TU, 0x00000042, Effect::None},
      {"TBL's read number is not writable", SPR_TL, 0, 0x5555, SPR_TL, std::nullopt, Effect::Alert},
      {"WPAR resets the gather pipe", SPR_WPAR, 0x0C008000, 0x0C008000, SPR_WPAR, 0x0C008000,
       Effect::GatherPipe},
      {"WPAR moved elsewhere", SPR_WPAR, 0x0C008000, 0x0C009000, SPR_WPAR, 0x0C009000,
       Effect::Alert},
      {"WPAR's buffer-not-empty bit reads 0", SPR_WPAR, 0x0C008001, std::nullopt, SPR_WPAR,
       0x0C008000, Effect::None},
      {"a data BAT", SPR_DBAT1U, 0, 0xD0000003, SPR_DBAT1U, 0xD0000003, Effect::DataBAT},
      {"HID4 rebuilds the BATs", SPR_HID4, 0, 0x80000000, SPR_HID4, 0x80000000, Effect::DataBAT},
      {"MMCR0 turns the performance monitor on", SPR_MMCR0, 0, 1, SPR_MMCR0, 1,
       Effect::PerfMonitor},
      {"UPMC1 reads PMC1", SPR_PMC1, 0x1111, std::nullopt, SPR_UPMC1, 0x1111, Effect::None},
      {"UPMC2 reads PMC2", SPR_PMC2, 0x2222, std::nullopt, SPR_UPMC2, 0x2222, Effect::None},
      {"UPMC3 reads PMC3", SPR_PMC3, 0x3333, std::nullopt, SPR_UPMC3, 0x3333, Effect::None},
      {"UPMC4 reads PMC4", SPR_PMC4, 0x4444, std::nullopt, SPR_UPMC4, 0x4444, Effect::None},
      {"IABR reads without bit 0", SPR_IABR, 0x80003101, std::nullopt, SPR_IABR, 0x80003100,
       Effect::None},
      {"DMA_L of length 0 loads 128 lines", SPR_DMAL, 0, 0xE0000012, SPR_DMAL, 0xE0000010,
       Effect::LockedCache},
      {"THRM3 enables the thermal sensors", SPR_THRM3, 0, 1, SPR_THRM1,
       kThermalSensor | kTIV | kTIN, Effect::Thermal},
      {"THRM3 disables the thermal sensors", SPR_THRM3, 1, 0, SPR_THRM1, kThermalSensor,
       Effect::Thermal},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    m_alerts.clear();
    Prepare(c.effect);
    Preset(c.spr, c.before);
    m_ppc.pending_exceptions = 0;
    if (c.value)
      Write(c.spr, *c.value);
    if (c.read)
    {
      EXPECT_EQ(Read(c.read_spr), *c.read);
    }
    Observe(c.effect);
  }
}

TEST_P(SystemRegisterPathsTest, ProblemStateReachesOnlyTheUserRegisters)
{
  struct Case
  {
    const char* name;
    u32 spr;
    bool write;
    bool allowed;
  };
  const Case cases[] = {
      {"read LR", SPR_LR, false, true},        {"read XER", SPR_XER, false, true},
      {"read TBU", SPR_TU, false, true},       {"read SRR0", SPR_SRR0, false, false},
      {"read DEC", SPR_DEC, false, false},     {"read UPMC1", SPR_UPMC1, false, false},
      {"write CTR", SPR_CTR, true, true},      {"write TBL", SPR_TL_W, true, false},
      {"write SPRG1", SPR_SPRG1, true, false}, {"write HID2", SPR_HID2, true, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    m_ppc.msr |= MSR::PR;
    m_power_pc.MSRUpdated();
    // The time base's write number stores into its read number.
    const u32 stored = c.spr == SPR_TL_W ? u32{SPR_TL} : c.spr;
    Preset(stored, 0x1000);
    m_ppc.pending_exceptions = 0;
    m_ppc.spr[SPR_SRR1] = 0;
    u32 seen;
    if (c.write)
    {
      Write(c.spr, 0x2000);
      seen = m_ppc.spr[stored];
    }
    else
    {
      seen = Read(c.spr, 0xDEAD);
    }
    EXPECT_EQ(RaisedPrivileged(), !c.allowed);
    if (!c.allowed)
    {
      EXPECT_EQ(seen, c.write ? 0x1000u : 0xDEADu);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, SystemRegisterPathsTest,
                         ::testing::Values(Path::Interpreter, Path::StaticCore),
                         [](const ::testing::TestParamInfo<Path>& info)
                         { return std::string(PathName(info.param)); });
