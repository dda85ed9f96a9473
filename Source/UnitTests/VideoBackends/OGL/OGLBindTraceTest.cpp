// Repeated binds of state already in force make no GL call: a short run under apitrace, whose
// dump between two markers must hold no bind call at all.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport/GL/GLTestContext.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "VideoBackends/OGL/SamplerCache.h"

namespace
{
constexpr const char* kTraceVariable = "VELMORA_OGL_BIND_TRACE";
constexpr std::string_view kRepeatMarker = "repeated binds begin";
constexpr std::string_view kEndMarker = "repeated binds end";

void Marker(std::string_view text)
{
  glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 1,
                       GL_DEBUG_SEVERITY_NOTIFICATION, static_cast<GLsizei>(text.size()),
                       text.data());
}

SamplerState Sampler(u32 tm0)
{
  SamplerState state{};
  state.tm0.hex = tm0;
  return state;
}
} // namespace

// Runs only inside the traced child.
TEST(OGLBindTrace, Scenario)
{
  if (!std::getenv(kTraceVariable))
    GTEST_SKIP() << "runs under apitrace from OGLBindTrace.RepeatedBindsMakeNoCall";
  GLTestContext gl;
  ASSERT_TRUE(gl.Ok());

  OGL::SamplerCache samplers;
  for (u32 unit = 0; unit < 4; ++unit)
    samplers.SetSamplerState(unit, Sampler(unit));

  Marker(kRepeatMarker);
  for (int repeat = 0; repeat < 3; ++repeat)
  {
    for (u32 unit = 0; unit < 4; ++unit)
      samplers.SetSamplerState(unit, Sampler(unit));
  }
  Marker(kEndMarker);
}

TEST(OGLBindTrace, RepeatedBindsMakeNoCall)
{
  TempFolder folder;
  const std::string trace = folder / "binds.trace";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const TestPeer::PeerResult run = TestPeer::RunCommand(fmt::format(
      "env {}=1 apitrace trace -a egl -o {} {} --gtest_filter=OGLBindTrace.Scenario 2>&1",
      kTraceVariable, TestPeer::ShellQuote(trace), TestPeer::ShellQuote(self)));
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_NE(run.out.find("[       OK ] OGLBindTrace.Scenario"), std::string::npos) << run.out;

  const TestPeer::PeerResult dump =
      TestPeer::RunProgram({"apitrace", "dump", "--color=never", trace});
  ASSERT_EQ(dump.status, 0) << dump.out;
  const std::size_t begin = dump.out.find(kRepeatMarker);
  const std::size_t end = dump.out.find(kEndMarker);
  ASSERT_NE(begin, std::string::npos) << dump.out;
  ASSERT_NE(end, std::string::npos) << dump.out;
  ASSERT_LT(begin, end);

  // The first binds happened, so the scenario did bind.
  EXPECT_NE(dump.out.substr(0, begin).find("glBindSampler("), std::string::npos);
  // Between the markers only the end marker's own call follows the begin marker's.
  std::string_view between(dump.out);
  between = between.substr(begin, end - begin);
  const std::size_t first_line_end = between.find('\n');
  between = first_line_end == std::string_view::npos ? std::string_view{}
                                                     : between.substr(first_line_end + 1);
  const std::size_t last_line_start =
      between.rfind('\n', between.size() > 0 ? between.size() - 1 : 0);
  between = last_line_start == std::string_view::npos ? std::string_view{}
                                                      : between.substr(0, last_line_start);
  EXPECT_EQ(between.find("glBind"), std::string_view::npos) << between;
  EXPECT_EQ(between.find("glUseProgram"), std::string_view::npos) << between;
  EXPECT_EQ(between.find("glActiveTexture"), std::string_view::npos) << between;
}
