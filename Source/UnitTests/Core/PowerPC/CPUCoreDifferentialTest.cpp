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
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

namespace
{
const std::string kGuestDir = VELMORA_TEST_BINARY_DIR "/guest/";

std::vector<u8> RunUnderQemu(const std::string& program)
{
  bool ok = false;
  const std::string out = TestPeer::Run(fmt::format("qemu-ppc -cpu 750cl {}", program), &ok);
  if (!ok)
    return {};
  return std::vector<u8>(out.begin(), out.end());
}

// One row per CPU core; a core joins the comparison by adding its row.
struct CoreRow
{
  const char* label;
  PowerPC::CPUCore core;
  const char* name; // what the PowerPC manager reports once the core runs
};

void PrintTo(const CoreRow& row, std::ostream* out)
{
  *out << row.label;
}

constexpr CoreRow kCores[] = {
    {"Interpreter", PowerPC::CPUCore::Interpreter, "Interpreter64"},
    {"CachedInterpreter", PowerPC::CPUCore::CachedInterpreter, "Cached Interpreter"},
    {"StaticRecomp", PowerPC::CPUCore::StaticRecomp, "StaticRecomp"},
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

  // The static core runs the program's generated module on its own loop.
  void SetUp() override
  {
    if (IsStaticCore())
    {
      Core::System::GetInstance().GetJitInterface().SetStaticRecompModuleSource(
          GuestMachine::HaltingModuleSource(fmt::format("{}/recomp_{}/librecomp_{}.so",
                                                        VELMORA_RECOMP_DIR, std::get<0>(GetParam()),
                                                        std::get<0>(GetParam()))));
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
    }
  }

  GuestMachine::MachineOptions Options() const override
  {
    GuestMachine::MachineOptions options;
    options.core = std::get<1>(GetParam()).core;
    if (IsStaticCore())
    {
      options.hardware = GuestMachine::Hardware::Full;
      options.game_id = "DKVN35";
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
    const u32 count = ReadWord(0x80002000);
    const u32 address = ReadWord(0x80002004);
    std::vector<u8> bytes(count * 4);
    for (u32 i = 0; i < bytes.size(); ++i)
      bytes[i] = ReadByte(address + i);
    return bytes;
  }
};
} // namespace

TEST_P(DifferentialTest, AgreesWithQemu)
{
  const std::string name = std::get<0>(GetParam());
  ASSERT_STREQ(m_power_pc.GetCoreName(), std::get<1>(GetParam()).name);
  const std::vector<u8> expected = RunUnderQemu(kGuestDir + name + "_linux");
  ASSERT_FALSE(expected.empty()) << "qemu-ppc did not run " << name << "_linux";
  const std::vector<u8> actual = RunOnCore(name);
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();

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

INSTANTIATE_TEST_SUITE_P(
    Kernels, DifferentialTest,
    ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kCores)),
    [](const auto& info)
    { return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).label; });
