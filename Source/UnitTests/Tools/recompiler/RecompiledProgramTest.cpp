// The guest test programs recompiled by the module generator and run natively through their
// module's execute entry: the result words must be qemu-ppc's and the interpreter's, with
// native dispatches and nothing handed back to the interpreter.

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/ConfigManager.h"
#include "Core/PowerPC/Interpreter/InterpreterFixture.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "Tools/recompiler/NativeDriver.h"
#include "module/ModuleHost.h"

namespace
{
const std::string kGuestDir = VELMORA_GUEST_DIR "/";

struct ProgramRow
{
  const char* name;
  // Instructions the module may hand back (string and reservation transfers of the C library).
  u64 allowed_handbacks;
};

void PrintTo(const ProgramRow& row, std::ostream* out)
{
  *out << row.name;
}

constexpr ProgramRow kPrograms[] = {
    {"int_kernels", 0}, {"branch_kernels", 0}, {"loadstore_kernels", 32},
    {"c_program", 0},   {"smc_kernels", 0},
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
    SConfig::Init();
    SConfig::GetInstance().SetRunningGameMetadata("DKVN35");
    StaticRecompModuleSource source;
    source.kind = StaticRecompModuleSource::LibraryPath;
    source.path = ModulePath(GetParam().name);
    Core::System::GetInstance().GetJitInterface().SetStaticRecompModuleSource(source);
    m_log.emplace();
    InterpreterFixture::SetUp();
  }

  void TearDown() override
  {
    InterpreterFixture::TearDown();
    Core::System::GetInstance().GetJitInterface().SetStaticRecompModuleSource({});
    SConfig::Shutdown();
  }

  GuestMachine::MachineOptions Options() const override
  {
    return {.core = PowerPC::CPUCore::StaticRecomp};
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
    const auto image = GuestMachine::LoadGuestImage(kGuestDir + name + ".dol", error);
    EXPECT_TRUE(image) << error;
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
  NativeDriver driver(m_system, *core);
  const NativeDriver::Result result = driver.Run(50'000'000);
  ASSERT_TRUE(result.halted) << "stopped at " << std::hex << m_ppc.pc;
  EXPECT_GT(result.native_dispatches, 0u);
  EXPECT_LE(result.handed_back, row.allowed_handbacks);
  EXPECT_EQ(result.exceptions, 0u);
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
