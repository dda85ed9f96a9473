// The build's own products: libgDKVN35_recomp.so passes the runner's pre-flight check for
// DKVN35, and the pinned-release constant is the SHA-256 of the DOL it was generated from.

#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport/PeerProcess.h"
#include "module/StaticRecompContract.h"
#include "runner/Module/StaticRecompModule.h"

TEST(GameModule, PassesThePreflightCheck)
{
  auto handle = corvane::CreateStaticRecompModuleHandle();
  // The ABI version and state size come from the contract header this test is compiled with, so
  // the module is held to the current contract and not to fixed numbers.
  const corvane::ModuleRequirements requirements{STATICRECOMP_CPU_ABI_VERSION,
                                                 STATICRECOMP_CPU_STATE_SIZE, "DKVN35"};
  const corvane::ModuleOpenResult result =
      corvane::OpenStaticRecompModule(*handle, VELMORA_GAME_MODULE, &requirements);
  ASSERT_EQ(result.result, static_cast<u32>(corvane::ModuleOpen::Success))
      << corvane::GetModuleStatusName(static_cast<int>(result.reason));
  const StaticRecompModuleDescriptor* record = corvane::GetStaticRecompModuleRecord(*handle);
  // Asserted, not expected, because the next lines read through the pointer.
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->game_id, "DKVN35");
  EXPECT_NE(record->update_fpscr_summary, nullptr);
  corvane::CloseStaticRecompModule(*handle);
}

TEST(GameModule, PinIsTheInputsDigest)
{
  bool ok = false;
  // cut keeps the 64 hex digits and drops the file name; substr below drops what follows them,
  // such as a newline.
  const std::string digest =
      TestPeer::Run(fmt::format("sha256sum '{}' | cut -c1-64", VELMORA_RECOMP_INPUT), &ok);
  ASSERT_TRUE(ok);
  std::ifstream in(VELMORA_RELEASE_PIN_HEADER);
  const std::string header(std::istreambuf_iterator<char>(in), {});
  // The closing quote is part of the text searched for, so the constant must be exactly these
  // digits, not merely begin with them.
  EXPECT_NE(header.find(fmt::format("kPinnedMainDolSha256 = \"{}\"", digest.substr(0, 64))),
            std::string::npos)
      << header;
}
