#include <deque>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Common/GL/GLExtensions/GLFunctions.h"
#include "Common/GL/GLUtil.h"
#include "TestSupport/GL/GLTestContext.h"
#include "VideoBackends/OGL/OGLPerfQuery.h"

namespace
{
// The ring of the GL kinds over queries whose results the test decides: each query counts 4
// pixels and is ready only once the test says so.
class ScriptedPerfQuery final : public OGL::PerfQuery
{
public:
  ScriptedPerfQuery()
  {
    for (u32 i = 0; i < kQueryCount; ++i)
      m_query_buffer[i].query_id = i + 1;
  }

  std::vector<u32> begun;
  u32 ended = 0;
  // Reads that had to wait for a query that was not ready.
  std::vector<u32> waited_for;
  std::vector<bool> ready = std::vector<bool>(kQueryCount + 1, false);

private:
  void BeginQuery(u32 query_id) override { begun.push_back(query_id); }
  void EndQuery() override { ++ended; }
  bool IsResultAvailable(u32 query_id) override { return ready[query_id]; }
  u32 ReadResult(u32 query_id) override
  {
    if (!ready[query_id])
      waited_for.push_back(query_id);
    return 4;
  }
};

void RunQuery(ScriptedPerfQuery& query, PerfQueryGroup group)
{
  query.EnableQuery(group);
  query.DisableQuery(group);
}
} // namespace

TEST(OGLPerfQueryTest, OnlyTheTwoDepthGroupsAreMeasured)
{
  ScriptedPerfQuery query;
  RunQuery(query, static_cast<PerfQueryGroup>(2));
  RunQuery(query, static_cast<PerfQueryGroup>(7));
  EXPECT_TRUE(query.begun.empty());
  EXPECT_EQ(query.ended, 0u);
  EXPECT_TRUE(query.IsFlushed());

  RunQuery(query, PerfQueryGroup::ZCompZCompLoc);
  RunQuery(query, PerfQueryGroup::ZComp);
  RunQuery(query, PerfQueryGroup::ZComp);
  EXPECT_EQ(query.begun.size(), 3u);
  EXPECT_EQ(query.ended, 3u);
  EXPECT_FALSE(query.IsFlushed());
  query.FlushResults();
  EXPECT_TRUE(query.IsFlushed());

  // Each query counted 4 native pixels; the registers count in quads.
  const struct
  {
    u32 type;
    u32 expected;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 0}, {6, 0}, {0xFFFFFFFF, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(query.GetQueryResult(static_cast<PerfQueryType>(c.type)), c.expected) << c.type;

  query.ResetQuery();
  EXPECT_EQ(query.GetQueryResult(PerfQueryType::BlendInput), 0u);
}

TEST(OGLPerfQueryTest, TheRingWaitsOnlyWhenAll512AreInFlight)
{
  ScriptedPerfQuery query;
  for (u32 i = 0; i < OGL::PerfQuery::kQueryCount; ++i)
    RunQuery(query, PerfQueryGroup::ZComp);
  EXPECT_EQ(query.GetQueriesInFlight(), 512u);
  EXPECT_TRUE(query.waited_for.empty());

  // The 513th reuses the oldest query's slot, so it waits for that one's result first.
  RunQuery(query, PerfQueryGroup::ZComp);
  EXPECT_EQ(query.waited_for, std::vector<u32>{1});
  EXPECT_EQ(query.begun.back(), 1u);
  EXPECT_EQ(query.GetQueriesInFlight(), 512u);

  // Ready results are collected without waiting once more than half the ring is in flight.
  for (u32 id = 2; id <= 101; ++id)
    query.ready[id] = true;
  RunQuery(query, PerfQueryGroup::ZComp);
  EXPECT_EQ(query.waited_for.size(), 1u);
  EXPECT_EQ(query.GetQueriesInFlight(), 512u - 100u + 1u);
  EXPECT_EQ(query.begun.back(), 2u);
}

TEST(OGLPerfQueryTest, BelowHalfFullNothingIsReadBack)
{
  ScriptedPerfQuery query;
  query.ready.assign(query.ready.size(), true);
  for (u32 i = 0; i < 256; ++i)
    RunQuery(query, PerfQueryGroup::ZCompZCompLoc);
  EXPECT_EQ(query.GetQueriesInFlight(), 256u);
  RunQuery(query, PerfQueryGroup::ZCompZCompLoc);
  EXPECT_EQ(query.GetQueriesInFlight(), 257u);
  // More than 256 in flight: the ready ones are read before the next begins.
  RunQuery(query, PerfQueryGroup::ZCompZCompLoc);
  EXPECT_EQ(query.GetQueriesInFlight(), 1u);
  EXPECT_EQ(query.GetQueryResult(PerfQueryType::ZCompInputZCompLoc), 257u);
}

class OGLPerfQueryGLTest : public GLTest
{
};

// A quad over a 64 x 32 target passes 2048 samples. Without a framebuffer manager the EFB is
// taken at its native size, so the count is kept; the registers count it in quads.
TEST_F(OGLPerfQueryGLTest, QueriesCountTheSamplesOfAQuad)
{
  ASSERT_TRUE(m_gl->Ok());
  GLuint texture = 0;
  GLuint framebuffer = 0;
  GLuint vao = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 64, 32);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum{GL_FRAMEBUFFER_COMPLETE});
  glViewport(0, 0, 64, 32);
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  const GLuint program = GLSupport::CompileProgram(
      "#version 330 core\nvoid main() { vec2 c = vec2(float(gl_VertexID & 1), "
      "float(gl_VertexID >> 1)) * 2.0 - 1.0; gl_Position = vec4(c, 0.0, 1.0); }\n",
      "#version 330 core\nout vec4 o; void main() { o = vec4(1.0); }\n");
  glUseProgram(program);

  {
    std::unique_ptr<PerfQueryBase> query = OGL::CreatePerfQuery(false);
    query->EnableQuery(PerfQueryGroup::ZComp);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    query->DisableQuery(PerfQueryGroup::ZComp);
    query->EnableQuery(PerfQueryGroup::ZCompZCompLoc);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 3);
    query->DisableQuery(PerfQueryGroup::ZCompZCompLoc);
    query->FlushResults();
    EXPECT_TRUE(query->IsFlushed());
    EXPECT_EQ(query->GetQueryResult(PerfQueryType::ZCompOutput), 64u * 32u / 4u);
    EXPECT_EQ(query->GetQueryResult(PerfQueryType::ZCompOutputZCompLoc), 64u * 32u / 2u / 4u);
    EXPECT_EQ(query->GetQueryResult(PerfQueryType::BlendInput), 64u * 32u * 3u / 2u / 4u);
  }

  glUseProgram(0);
  glDeleteProgram(program);
  glDeleteVertexArrays(1, &vao);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  m_gl->ExpectNoErrors();
}
