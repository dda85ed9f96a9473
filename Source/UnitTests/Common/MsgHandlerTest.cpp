#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Assert.h"
#include "Common/MsgHandler.h"

namespace
{
struct Shown
{
  std::string caption;
  std::string text;
  bool yes_no;
  Common::MsgType style;
};

std::vector<Shown> s_shown;
bool s_answer = false;

bool RecordingHandler(const char* caption, const char* text, bool yes_no, Common::MsgType style)
{
  s_shown.push_back({caption, text, yes_no, style});
  return s_answer;
}

class MsgHandlerTest : public testing::Test
{
protected:
  void SetUp() override
  {
    s_shown.clear();
    s_answer = false;
    Common::RegisterMsgAlertHandler(RecordingHandler);
    Common::SetAlertsEnabled(true);
    Common::SetAbortOnPanicAlert(false);
  }

  void TearDown() override
  {
    Common::RegisterMsgAlertHandler(Common::DefaultMsgHandler);
    Common::SetAlertsEnabled(true);
    Common::SetAbortOnPanicAlert(false);
  }

  static bool Alert(Common::MsgType style, bool yes_no = false)
  {
    return Common::MsgAlert(yes_no, style, Common::Log::LogType::MASTER, __FILE__, __LINE__,
                            "text");
  }
};

TEST_F(MsgHandlerTest, HandlerGetsCaptionByStyleAndDecides)
{
  const struct
  {
    Common::MsgType style;
    const char* caption;
  } cases[] = {
      {Common::MsgType::Information, "Information"},
      {Common::MsgType::Question, "Question"},
      {Common::MsgType::Warning, "Warning"},
      {Common::MsgType::Critical, "Critical"},
      {static_cast<Common::MsgType>(7), "Unhandled caption"},
  };
  for (const auto& c : cases)
  {
    for (const bool answer : {false, true})
    {
      s_shown.clear();
      s_answer = answer;
      EXPECT_EQ(Alert(c.style, true), answer);
      ASSERT_EQ(s_shown.size(), 1u);
      EXPECT_EQ(s_shown[0].caption, c.caption);
      EXPECT_EQ(s_shown[0].text, "text");
      EXPECT_TRUE(s_shown[0].yes_no);
      EXPECT_EQ(s_shown[0].style, c.style);
    }
  }
}

TEST_F(MsgHandlerTest, DisabledAlertsStillShowQuestionsAndCriticals)
{
  Common::SetAlertsEnabled(false);
  EXPECT_TRUE(Alert(Common::MsgType::Warning, true));
  EXPECT_TRUE(Alert(Common::MsgType::Information));
  EXPECT_TRUE(s_shown.empty());

  EXPECT_FALSE(Alert(Common::MsgType::Question, true));
  EXPECT_FALSE(Alert(Common::MsgType::Critical));
  ASSERT_EQ(s_shown.size(), 2u);
  EXPECT_EQ(s_shown[0].style, Common::MsgType::Question);
  EXPECT_EQ(s_shown[1].style, Common::MsgType::Critical);
}

TEST_F(MsgHandlerTest, NoHandlerMeansContinue)
{
  Common::RegisterMsgAlertHandler(nullptr);
  EXPECT_TRUE(Alert(Common::MsgType::Question, true));
  EXPECT_TRUE(Alert(Common::MsgType::Critical));
}

TEST_F(MsgHandlerTest, FormattedAlertFormatsItsText)
{
  PanicAlertFmt("Value {} at {:#x}", 7, 255);
  AskYesNoFmt("Overwrite {}?", "file.gci");
  ASSERT_EQ(s_shown.size(), 2u);
  EXPECT_EQ(s_shown[0].text, "Value 7 at 0xff");
  EXPECT_FALSE(s_shown[0].yes_no);
  EXPECT_EQ(s_shown[0].style, Common::MsgType::Warning);
  EXPECT_EQ(s_shown[1].text, "Overwrite file.gci?");
  EXPECT_TRUE(s_shown[1].yes_no);
  EXPECT_EQ(s_shown[1].style, Common::MsgType::Question);
}

// One alert raised without end is shown a few times, then only counted (its repeats get the
// answer its last showing got); other alerts, and a new handler, start afresh.
TEST_F(MsgHandlerTest, RepeatsOfOneAlertAreCappedAndGetItsLastAnswer)
{
  s_answer = true;
  for (int i = 0; i < 1000; ++i)
    EXPECT_TRUE(Alert(Common::MsgType::Warning, true));
  ASSERT_EQ(s_shown.size(), 50u);
  s_answer = false;
  EXPECT_TRUE(Alert(Common::MsgType::Warning, true));
  EXPECT_EQ(s_shown.size(), 50u);

  EXPECT_FALSE(Alert(Common::MsgType::Critical));
  PanicAlertFmt("other {}", 1);
  EXPECT_EQ(s_shown.size(), 52u);

  Common::RegisterMsgAlertHandler(RecordingHandler);
  EXPECT_FALSE(Alert(Common::MsgType::Warning, true));
  EXPECT_EQ(s_shown.size(), 53u);
}

TEST_F(MsgHandlerTest, AbortOnPanicEndsProcessOnWarningsOnly)
{
  Common::SetAbortOnPanicAlert(true);
  EXPECT_FALSE(Alert(Common::MsgType::Question, true));
  EXPECT_FALSE(Alert(Common::MsgType::Critical));
  EXPECT_FALSE(Alert(Common::MsgType::Information));
  EXPECT_DEATH(
      {
        Common::SetAlertsEnabled(false);
        Alert(Common::MsgType::Warning);
      },
      "");
}

TEST_F(MsgHandlerTest, AssertionReportText)
{
  s_answer = true;
  EXPECT_TRUE(
      Common::AssertionAlert("x == 1", "Core/HW/Memmap.cpp", 42, "Init", __FILE__, __LINE__));
  ASSERT_EQ(s_shown.size(), 1u);
  EXPECT_EQ(s_shown[0].caption, "Warning");
  EXPECT_EQ(s_shown[0].text, "An error occurred.\n\n  Condition: x == 1\n  File: "
                             "Core/HW/Memmap.cpp\n  Line: 42\n  Function: Init\n\nIgnore and "
                             "continue?");
  EXPECT_TRUE(s_shown[0].yes_no);
}

TEST_F(MsgHandlerTest, FailedAssertionContinuesOnYesAndTrapsOnNo)
{
  const int one = 1;
  s_answer = true;
  ASSERT(one == 2);
  ASSERT_MSG(MASTER, one == 2, "one is {}", one);
  ASSERT(one == 1);
  ASSERT_EQ(s_shown.size(), 2u);
  EXPECT_NE(s_shown[0].text.find("Condition: one == 2"), std::string::npos);
  EXPECT_EQ(s_shown[1].text, "one is 1");

  Common::SetAlertsEnabled(false);
  ASSERT(one == 2);
  EXPECT_EQ(s_shown.size(), 2u);

  EXPECT_EXIT(
      {
        Common::SetAlertsEnabled(true);
        s_answer = false;
        ASSERT(one == 2);
      },
      testing::KilledBySignal(SIGTRAP), "");
}

TEST(MsgHandlerDefaults, CaptionsAreTranslatedOnceByTheFirstAlert)
{
  // A fresh process, so that no earlier alert has fixed the captions yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Common::RegisterMsgAlertHandler(RecordingHandler);
        Common::RegisterStringTranslator([](const char* text)
                                         { return "[" + std::string(text) + "]"; });
        Common::MsgAlert(false, Common::MsgType::Warning, Common::Log::LogType::MASTER, "f", 1,
                         "a");
        Common::RegisterStringTranslator(Common::IdentityTranslator);
        Common::MsgAlert(false, Common::MsgType::Critical, Common::Log::LogType::MASTER, "f", 1,
                         "b");
        const bool ok = s_shown.size() == 2 && s_shown[0].caption == "[Warning]" &&
                        s_shown[1].caption == "[Critical]" && Common::TranslateString("x") == "x";
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(MsgHandlerDefaults, DefaultHandlerWritesToStderrAndContinuesWithoutTerminal)
{
  EXPECT_EXIT(
      {
        if (!std::freopen("/dev/null", "r", stdin))
          std::exit(2);
        const bool yes_no =
            Common::DefaultMsgHandler("Question", "Proceed?", true, Common::MsgType::Question);
        const bool ok_only =
            Common::DefaultMsgHandler("Warning", "Careful", false, Common::MsgType::Warning);
        std::exit(yes_no && !ok_only ? 0 : 1);
      },
      testing::ExitedWithCode(0), "Question: Proceed\\?\nWarning: Careful\n");
}
} // namespace
