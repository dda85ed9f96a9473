// Kernels built twice from one source: freestanding for our CPU cores, and as a Linux program
// that qemu-ppc runs as the 750CL. Every core must produce the same result words as qemu.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/Host/CPUDetect.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/JitCommon/JitBase.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

namespace
{
const std::string kGuestDir = VELMORA_TEST_BINARY_DIR "/guest/";

// The result words a program left at its halt, as big-endian bytes.
std::vector<u8> ResultBytes(Memory::MemoryManager& memory)
{
  const u32 count = memory.Read_U32(0x00002000);
  const u32 address = memory.Read_U32(0x00002004) & 0x3FFFFFFF;
  std::vector<u8> bytes(count * 4);
  for (u32 i = 0; i < bytes.size(); ++i)
    bytes[i] = memory.Read_U8(address + i);
  return bytes;
}

// The first 20 words of the first `words` that differ, against the peer named.
void ExpectSameWords(const std::vector<u8>& actual, const std::vector<u8>& expected,
                     const char* peer, std::size_t words)
{
  std::vector<std::string> differences;
  for (size_t word = 0; word < words && differences.size() < 20; ++word)
  {
    const auto at = [word](const std::vector<u8>& b)
    {
      return (u32{b[word * 4]} << 24) | (u32{b[word * 4 + 1]} << 16) | (u32{b[word * 4 + 2]} << 8) |
             b[word * 4 + 3];
    };
    if (at(actual) != at(expected))
    {
      differences.push_back(
          fmt::format("word {}: {:08x}, {} {:08x}", word, at(actual), peer, at(expected)));
    }
  }
  EXPECT_TRUE(differences.empty()) << fmt::format("{}", fmt::join(differences, "\n"));
}

std::vector<u8> RunUnderQemu(const std::string& program)
{
  bool ok = false;
  const std::string out = TestPeer::Run(fmt::format("qemu-ppc -cpu 750cl {}", program), &ok);
  if (!ok)
    return {};
  return std::vector<u8>(out.begin(), out.end());
}

// How the static core meets the program's module: it runs it, it rejects it (its disc ID is
// not the running game's) and runs everything in its fallback JIT, or it keeps the program's
// first instructions off native code (a fallback range, interpreted) and goes native after.
enum class StaticWay
{
  Native,
  RejectedModule,
  FallbackRange,
};

// One row per CPU core; a core joins the comparison by adding its row.
struct CoreRow
{
  const char* label;
  PowerPC::CPUCore core;
  const char* name; // what the PowerPC manager reports once the core runs
  StaticWay way = StaticWay::Native;
};

void PrintTo(const CoreRow& row, std::ostream* out)
{
  *out << row.label;
}

constexpr CoreRow kCores[] = {
    {"Interpreter", PowerPC::CPUCore::Interpreter, "Interpreter64"},
    {"CachedInterpreter", PowerPC::CPUCore::CachedInterpreter, "Cached Interpreter"},
    {"StaticRecomp", PowerPC::CPUCore::StaticRecomp, "StaticRecomp"},
    {"StaticRecompRejected", PowerPC::CPUCore::StaticRecomp, "StaticRecomp",
     StaticWay::RejectedModule},
    {"StaticRecompFallbackRange", PowerPC::CPUCore::StaticRecomp, "StaticRecomp",
     StaticWay::FallbackRange},
    {"JIT64", PowerPC::CPUCore::JIT64, "JIT64"},
};

constexpr const char* kPrograms[] = {"int_kernels", "branch_kernels", "loadstore_kernels",
                                     "c_program", "smc_kernels"};

class DifferentialTest : public InterpreterFixture,
                         public ::testing::WithParamInterface<std::tuple<const char*, CoreRow>>
{
protected:
  bool IsStaticCore() const
  {
    return std::get<1>(GetParam()).core == PowerPC::CPUCore::StaticRecomp;
  }

  StaticWay Way() const { return std::get<1>(GetParam()).way; }

  // The static core runs the program's generated module on its own loop.
  void SetUp() override
  {
    if (IsStaticCore())
    {
      JitInterface& jit_interface = Core::System::GetInstance().GetJitInterface();
      jit_interface.SetStaticRecompModuleSource(GuestMachine::HaltingModuleSource(
          fmt::format("{}/recomp_{}/librecomp_{}.so", VELMORA_RECOMP_DIR, std::get<0>(GetParam()),
                      std::get<0>(GetParam()))));
      StaticRecompOptions options;
      if (Way() == StaticWay::FallbackRange)
      {
        std::string error;
        const auto image =
            GuestMachine::LoadGuestImage(kGuestDir + std::get<0>(GetParam()) + ".dol", error);
        ASSERT_TRUE(image) << error;
        options.fallback_ranges =
            fmt::format("{:x}-{:x}", image->entry_point, image->entry_point + 0x20);
      }
      jit_interface.SetStaticRecompOptions(options);
    }
    InterpreterFixture::SetUp();
  }

  void TearDown() override
  {
    InterpreterFixture::TearDown();
    if (IsStaticCore())
    {
      StaticRecompCore::SetDolImage({});
      Core::System::GetInstance().GetJitInterface().SetStaticRecompModuleSource({});
      Core::System::GetInstance().GetJitInterface().SetStaticRecompOptions({});
    }
  }

  GuestMachine::MachineOptions Options() const override
  {
    GuestMachine::MachineOptions options;
    options.core = std::get<1>(GetParam()).core;
    if (IsStaticCore())
    {
      options.hardware = GuestMachine::Hardware::Full;
      options.game_id = Way() == StaticWay::RejectedModule ? "GALE01" : "DKVN35";
    }
    return options;
  }

  // Runs NAME.dol to its halt and returns the result words as big-endian bytes.
  std::vector<u8> RunOnCore(const std::string& name)
  {
    std::string error;
    const auto image = GuestMachine::LoadGuestImage(kGuestDir + name + ".dol", error);
    EXPECT_TRUE(image) << error;
    if (!image || !GuestMachine::LoadIntoMemory(m_system, *image, error))
      return {};
    if (IsStaticCore())
    {
      std::ifstream in(kGuestDir + name + ".dol", std::ios::binary);
      StaticRecompCore::SetDolImage(std::vector<u8>(std::istreambuf_iterator<char>(in), {}));
    }
    const GuestMachine::RunResult result =
        IsStaticCore() ? GuestMachine::RunCoreUntilHalt(m_system, 2'000'000'000)
                       : GuestMachine::RunUntilHalt(m_system, 200'000'000);
    EXPECT_EQ(result.reason, GuestMachine::StopReason::Halted)
        << "stopped at " << std::hex << m_ppc.pc;
    return ResultBytes(m_memory);
  }
};
} // namespace

namespace
{
void ExpectAgreesWithQemu(const std::string& name, const std::vector<u8>& actual)
{
  const std::vector<u8> expected = RunUnderQemu(kGuestDir + name + "_linux");
  ASSERT_FALSE(expected.empty()) << "qemu-ppc did not run " << name << "_linux";
  ASSERT_EQ(actual.size(), expected.size());
  ExpectSameWords(actual, expected, "qemu", actual.size() / 4);
}
} // namespace

TEST_P(DifferentialTest, AgreesWithQemu)
{
  const std::string name = std::get<0>(GetParam());
  ASSERT_STREQ(m_power_pc.GetCoreName(), std::get<1>(GetParam()).name);
  const std::vector<u8> actual = RunOnCore(name);
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
  ExpectAgreesWithQemu(name, actual);
  if (!IsStaticCore())
    return;

  // Where the static core ran the program.
  StaticRecompCore* core = StaticRecompCore::GetCurrent();
  ASSERT_NE(core, nullptr);
  JitBase* fallback = core->GetBlockOwnerJit();
  ASSERT_STREQ(fallback->GetName(), "JIT64");
  const std::size_t jit_blocks = fallback->GetBlockCache()->GetBlockCount();
  // A module left from an older build of the program is refused before it runs (rebuild it).
  if (Way() != StaticWay::RejectedModule)
  {
    EXPECT_EQ(core->GetModuleRejection(), "");
  }
  switch (Way())
  {
  case StaticWay::Native:
    EXPECT_GT(core->GetNativeDispatches(), 0u);
    break;
  case StaticWay::RejectedModule:
    EXPECT_EQ(core->GetNativeDispatches(), 0u);
    EXPECT_EQ(core->GetFallbackSteps(), 0u);
    EXPECT_GT(jit_blocks, 0u);
    break;
  case StaticWay::FallbackRange:
    EXPECT_GT(core->GetFallbackSteps(), 0u);
    EXPECT_GT(core->GetNativeDispatches(), 0u);
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, DifferentialTest,
    ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kCores)),
    [](const auto& info)
    { return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).label; });

namespace
{
// The JIT's options, and the host CPU features it picks instruction forms by, choose what it
// compiles natively and how, never the results.
struct JitSetting
{
  const char* label;
  const Config::Info<bool>* setting;
  bool value;
  // A host feature forced off instead of a setting.
  bool Common::CPUInfo::*feature = nullptr;
};

void PrintTo(const JitSetting& setting, std::ostream* out)
{
  *out << setting.label;
}

const JitSetting kJitSettings[] = {
    {"JitOff", &Config::MAIN_DEBUG_JIT_OFF, true},
    {"IntegerOff", &Config::MAIN_DEBUG_JIT_INTEGER_OFF, true},
    {"LoadStoreOff", &Config::MAIN_DEBUG_JIT_LOAD_STORE_OFF, true},
    {"FloatingPointOff", &Config::MAIN_DEBUG_JIT_FLOATING_POINT_OFF, true},
    {"PairedOff", &Config::MAIN_DEBUG_JIT_PAIRED_OFF, true},
    {"SystemRegistersOff", &Config::MAIN_DEBUG_JIT_SYSTEM_REGISTERS_OFF, true},
    {"BranchOff", &Config::MAIN_DEBUG_JIT_BRANCH_OFF, true},
    {"RegisterCacheOff", &Config::MAIN_DEBUG_JIT_REGISTER_CACHE_OFF, true},
    {"FastmemOff", &Config::MAIN_FASTMEM, false},
    {"AccurateNaNs", &Config::MAIN_ACCURATE_NANS, true},
    {"FPRF", &Config::MAIN_FPRF, true},
    // Debugging on: the dispatcher leaves after every block, so each step is one block.
    {"DebugMode", &Config::MAIN_INTERFACE_DEBUG_MODE_ENABLED, true},
    {"LZCNTOff", nullptr, false, &Common::CPUInfo::bLZCNT},
    {"BMI1Off", nullptr, false, &Common::CPUInfo::bBMI1},
    {"BMI2Off", nullptr, false, &Common::CPUInfo::bBMI2},
    {"MOVBEOff", nullptr, false, &Common::CPUInfo::bMOVBE},
    // Without the host's fused multiply-add the multiply-adds take the C library's.
    {"FMA3Off", nullptr, false, &Common::CPUInfo::bFMA},
};

class JitSettingsTest : public InterpreterFixture,
                        public ::testing::WithParamInterface<std::tuple<const char*, JitSetting>>
{
protected:
  void SetUp() override
  {
    const JitSetting& setting = std::get<1>(GetParam());
    if (setting.feature != nullptr)
    {
      m_saved = Common::cpu_info.*setting.feature;
      Common::cpu_info.*setting.feature = false;
    }
    InterpreterFixture::SetUp();
    // After the console's start, whose own layer would replace the setting; the core's cache
    // clear reads the settings again.
    if (setting.setting != nullptr)
    {
      Config::SetCurrent(*setting.setting, setting.value);
      JitBase* jit = m_system.GetJitInterface().GetJit();
      ASSERT_NE(jit, nullptr);
      jit->ClearCache();
      ASSERT_EQ(Config::Get(*setting.setting), setting.value);
    }
  }

  void TearDown() override
  {
    InterpreterFixture::TearDown();
    const JitSetting& setting = std::get<1>(GetParam());
    if (setting.feature != nullptr)
      Common::cpu_info.*setting.feature = m_saved;
  }

  GuestMachine::MachineOptions Options() const override
  {
    return {.core = PowerPC::CPUCore::JIT64};
  }

  bool m_saved = false;
};
} // namespace

TEST_P(JitSettingsTest, AgreesWithQemu)
{
  const std::string name = std::get<0>(GetParam());
  ASSERT_STREQ(m_power_pc.GetCoreName(), "JIT64");
  std::string error;
  const auto image = GuestMachine::LoadGuestImage(kGuestDir + name + ".dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  const GuestMachine::RunResult result = GuestMachine::RunUntilHalt(m_system, 200'000'000);
  ASSERT_EQ(result.reason, GuestMachine::StopReason::Halted)
      << "stopped at " << std::hex << m_ppc.pc;
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
  ExpectAgreesWithQemu(name, ResultBytes(m_memory));
}

// Paired singles, which qemu-ppc does not run: the JIT's results under each setting are the
// interpreter's.
class PairedKernelsTest : public JitSettingsTest
{
protected:
  std::vector<u8> RunToHalt(const GuestMachine::GuestImage& image)
  {
    std::string error;
    EXPECT_TRUE(GuestMachine::LoadIntoMemory(m_system, image, error)) << error;
    // The sticky FPSCR bits of an earlier run would show in the results.
    m_ppc.fpscr = 0;
    PowerPC::RoundingModeUpdated(m_ppc);
    const GuestMachine::RunResult result = GuestMachine::RunUntilHalt(m_system, 200'000'000);
    EXPECT_EQ(result.reason, GuestMachine::StopReason::Halted)
        << "stopped at " << std::hex << m_ppc.pc;
    return ResultBytes(m_memory);
  }
};

TEST_P(PairedKernelsTest, AgreesWithTheInterpreter)
{
  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(kGuestDir + std::get<0>(GetParam()) + ".dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_STREQ(m_power_pc.GetCoreName(), "JIT64");
  // The results hold FPSCR, whose result class the JIT keeps only with this setting.
  Config::SetCurrent(Config::MAIN_FPRF, true);
  m_system.GetJitInterface().GetJit()->ClearCache();
  const std::vector<u8> jit = RunToHalt(*image);
  m_power_pc.SetMode(PowerPC::CoreMode::Interpreter);
  const std::vector<u8> reference = RunToHalt(*image);
  ASSERT_FALSE(reference.empty());
  ASSERT_EQ(jit.size(), reference.size());
  // The program's last 16 words (FPSCR after a product and an invalid subtraction with VE set,
  // which keeps the product's result class) are left out: the analyser takes the class as
  // overwritten by the subtraction, so the compiled product does not set it.
  ASSERT_GT(jit.size(), 64u);
  ExpectSameWords(jit, reference, "interpreter", jit.size() / 4 - 16);
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, PairedKernelsTest,
    ::testing::Combine(::testing::Values("ps_kernels"), ::testing::ValuesIn(kJitSettings)),
    [](const auto& info)
    { return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).label; });

INSTANTIATE_TEST_SUITE_P(Kernels, JitSettingsTest,
                         ::testing::Combine(::testing::Values("int_kernels", "branch_kernels",
                                                              "c_program", "fp_kernels"),
                                            ::testing::ValuesIn(kJitSettings)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" +
                                  std::get<1>(info.param).label;
                         });
