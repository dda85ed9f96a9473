// The guest test programs recompiled by the module generator and run by the static core over
// their module: the result words must be qemu-ppc's, with native dispatches, no interpreter
// steps outside native code, and nothing handed back but what the generator hands over.

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/Boot/ElfReader.h"
#include "Core/CPUThreadGuard.h"
#include "Core/ConfigManager.h"
#include "Core/HLE/HLE.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Module/ModuleHost.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

namespace
{
const std::string kGuestDir = VELMORA_GUEST_DIR "/";

struct ProgramRow
{
  const char* name;
  // Instructions the module may hand back: the string and reservation transfers it leaves to
  // the runtime, and code written at run time into a buffer the executable left zero.
  u64 allowed_handbacks;
};

void PrintTo(const ProgramRow& row, std::ostream* out)
{
  *out << row.name;
}

constexpr ProgramRow kPrograms[] = {
    {"int_kernels", 0}, {"branch_kernels", 0}, {"loadstore_kernels", 32},
    {"c_program", 0},   {"smc_kernels", 128},  {"fp_kernels", 0},
};

std::string ModulePath(const std::string& program)
{
  return fmt::format("{}/recomp_{}/librecomp_{}.so", VELMORA_RECOMP_DIR, program, program);
}

class RecompiledProgramTest : public InterpreterFixture,
                              public ::testing::WithParamInterface<ProgramRow>
{
protected:
  void SetUp() override
  {
    SKIP_WITHOUT_MODULE_FEATURES();
    Core::System::GetInstance().GetJitInterface().SetStaticRecompModuleSource(
        GuestMachine::HaltingModuleSource(ModulePath(GetParam().name)));
    m_log.emplace();
    InterpreterFixture::SetUp();
  }

  void TearDown() override
  {
    InterpreterFixture::TearDown();
    StaticRecompCore::SetDolImage({});
    Core::System::GetInstance().GetJitInterface().SetStaticRecompModuleSource({});
  }

  GuestMachine::MachineOptions Options() const override
  {
    GuestMachine::MachineOptions options;
    options.core = PowerPC::CPUCore::StaticRecomp;
    options.hardware = GuestMachine::Hardware::Full;
    options.game_id = "DKVN35";
    return options;
  }

  std::vector<u8> ResultWords()
  {
    const u32 count = ReadWord(0x80002000);
    const u32 address = ReadWord(0x80002004);
    std::vector<u8> bytes(count * 4);
    for (u32 i = 0; i < bytes.size(); ++i)
      bytes[i] = ReadByte(address + i);
    return bytes;
  }

  std::optional<LogCapture> m_log;

  bool Load(const std::string& name)
  {
    std::string error;
    const std::string path = kGuestDir + name + ".dol";
    const auto image = GuestMachine::LoadGuestImage(path, error);
    EXPECT_TRUE(image) << error;
    std::ifstream in(path, std::ios::binary);
    StaticRecompCore::SetDolImage(
        std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    return image && GuestMachine::LoadIntoMemory(m_system, *image, error);
  }
};
} // namespace

TEST_P(RecompiledProgramTest, NativeCodeGivesQemuResults)
{
  const ProgramRow& row = GetParam();
  auto* core = dynamic_cast<StaticRecompCore*>(m_power_pc.GetCore());
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(core->IsModuleActive()) << m_log->Take();

  bool ok = false;
  const std::string qemu =
      TestPeer::Run(fmt::format("qemu-ppc -cpu 750cl {}{}_linux", kGuestDir, row.name), &ok);
  ASSERT_TRUE(ok) << "qemu-ppc did not run " << row.name;
  const std::vector<u8> expected(qemu.begin(), qemu.end());

  ASSERT_TRUE(Load(row.name));
  const GuestMachine::RunResult result = GuestMachine::RunCoreUntilHalt(m_system, 2'000'000'000);
  ASSERT_EQ(result.reason, GuestMachine::StopReason::Halted)
      << "stopped at " << std::hex << m_ppc.pc;
  EXPECT_GT(core->GetNativeDispatches(), 0u);
  EXPECT_EQ(core->GetFallbackSteps(), 0u);
  EXPECT_LE(core->GetHookFallbackInstructions(), row.allowed_handbacks);
  EXPECT_EQ(core->GetNativeExceptions(), 0u);
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();

  const std::vector<u8> actual = ResultWords();
  ASSERT_EQ(actual.size(), expected.size());
  std::vector<std::string> differences;
  for (size_t word = 0; word < actual.size() / 4 && differences.size() < 20; ++word)
  {
    const auto at = [word](const std::vector<u8>& b)
    {
      return (u32{b[word * 4]} << 24) | (u32{b[word * 4 + 1]} << 16) | (u32{b[word * 4 + 2]} << 8) |
             b[word * 4 + 3];
    };
    if (at(actual) != at(expected))
      differences.push_back(
          fmt::format("word {}: {:08x}, qemu {:08x}", word, at(actual), at(expected)));
  }
  EXPECT_TRUE(differences.empty()) << fmt::format("{}", fmt::join(differences, "\n"));
}

INSTANTIATE_TEST_SUITE_P(Programs, RecompiledProgramTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// Host functions hooked at a function that native code calls (c_program's Dispatch, 14 x 16
// calls, each result a word from word 9 on): one in front of it runs at every call and the
// function then runs (the results stay qemu's); one in its place runs and returns at once, so
// each call gives back its first argument, the operation number.
using HookedCallTest = RecompiledProgramTest;

TEST_P(HookedCallTest, AHookAtACalledFunctionRunsInFrontOrInPlace)
{
  constexpr u32 kCalls = 14 * 16;
  constexpr u32 kFirstWord = 9;
  bool ok = false;
  const std::string qemu =
      TestPeer::Run(fmt::format("qemu-ppc -cpu 750cl {}c_program_linux", kGuestDir), &ok);
  ASSERT_TRUE(ok);
  for (const char* hook : {"AppLoaderReport", "OSPanic"})
  {
    SCOPED_TRACE(hook);
    StartMachine(Options());
    auto* core = dynamic_cast<StaticRecompCore*>(m_power_pc.GetCore());
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(core->IsModuleActive());
    ASSERT_TRUE(Load("c_program"));
    u32 dispatch = 0;
    {
      Core::CPUThreadGuard guard(m_system);
      PPCSymbolDB& symbols = m_system.GetPPCSymbolDB();
      ASSERT_TRUE(ElfReader(kGuestDir + "c_program.elf").LoadSymbols(guard, symbols, "c_program"));
      const std::vector<Common::Symbol*> found = symbols.FindSymbolsByName("Dispatch");
      ASSERT_EQ(found.size(), 1u);
      dispatch = found.front()->address;
      // A hook by a symbol's name (OSPanic replaces), or one at a fixed address (in front).
      if (std::string_view(hook) == "OSPanic")
      {
        symbols.AddKnownSymbol(dispatch, found.front()->size, "OSPanic", "c_program");
        symbols.Index();
        HLE::PatchFunctions(m_system);
      }
      else
      {
        HLE::Patch(m_system, dispatch, hook);
      }
    }
    const GuestMachine::RunResult result = GuestMachine::RunCoreUntilHalt(m_system, 2'000'000'000);
    HLE::ClearHookMap();
    m_system.GetPPCSymbolDB().Clear();
    ASSERT_EQ(result.reason, GuestMachine::StopReason::Halted);
    EXPECT_EQ(core->GetHLECalls(), kCalls);
    EXPECT_GT(core->GetNativeDispatches(), 0u);
    EXPECT_EQ(core->GetFallbackSteps(), 0u);

    const std::vector<u8> actual = ResultWords();
    ASSERT_EQ(actual.size(), qemu.size());
    for (u32 word = kFirstWord; word < kFirstWord + kCalls; ++word)
    {
      const u32 value = (u32{actual[word * 4]} << 24) | (u32{actual[word * 4 + 1]} << 16) |
                        (u32{actual[word * 4 + 2]} << 8) | actual[word * 4 + 3];
      const u32 expected = std::string_view(hook) == "OSPanic"
                               ? (word - kFirstWord) / 16
                               : (u32{static_cast<u8>(qemu[word * 4])} << 24) |
                                     (u32{static_cast<u8>(qemu[word * 4 + 1])} << 16) |
                                     (u32{static_cast<u8>(qemu[word * 4 + 2])} << 8) |
                                     static_cast<u8>(qemu[word * 4 + 3]);
      ASSERT_EQ(value, expected) << "word " << word;
    }
    // The words outside Dispatch's are qemu's either way.
    EXPECT_EQ(std::string(actual.begin() + (kFirstWord + kCalls) * 4, actual.end()),
              qemu.substr((kFirstWord + kCalls) * 4));
  }
  m_alerts.clear();
}

INSTANTIATE_TEST_SUITE_P(Programs, HookedCallTest, ::testing::Values(kPrograms[3]),
                         [](const auto& info) { return std::string(info.param.name); });
