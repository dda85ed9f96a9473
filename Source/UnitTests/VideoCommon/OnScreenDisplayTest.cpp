#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace
{
u64 s_now_ms = 1'000'000;
u64 FakeClock()
{
  return s_now_ms;
}

// A message window as drawn: its name and the strongest alpha of its text.
struct Drawn
{
  std::string window;
  int alpha;
};

void ResetSettings()
{
  // Clearing the layer keeps cached values; the change announcement drops them.
  Config::ClearCurrentRunLayer();
  Config::OnConfigChanged();
}

// Draws the messages into a UI frame of a context of its own, on a clock the test moves.
class OnScreenDisplayTest : public testing::Test
{
protected:
  void SetUp() override
  {
    ResetSettings();
    OSD::SetClock(&FakeClock);
    OSD::ClearMessages();
    m_context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(640.0f, 480.0f);
    io.Fonts->Build();
    // The UI hides a new auto-sized window during its first frame while it measures it; the
    // message windows are made once here so that the tests see every drawing.
    for (int i = 0; i < 3; ++i)
      OSD::AddMessage("warm-up", 100000);
    Frame();
    OSD::ClearMessages();
  }
  void TearDown() override
  {
    ImGui::DestroyContext(m_context);
    OSD::ClearMessages();
    OSD::SetClock(nullptr);
    ResetSettings();
  }

  std::vector<Drawn> Frame()
  {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    OSD::DrawMessages();
    ImGui::Render();
    std::vector<Drawn> drawn;
    const ImDrawData& data = *ImGui::GetDrawData();
    for (int i = 0; i < data.CmdListsCount; ++i)
    {
      const ImDrawList& list = *data.CmdLists[i];
      const std::string name = list._OwnerName;
      if (name.rfind("osd_", 0) != 0)
        continue;
      int alpha = 0;
      for (const ImDrawVert& v : list.VtxBuffer)
        alpha = std::max(alpha, static_cast<int>(v.col >> IM_COL32_A_SHIFT));
      drawn.push_back({name, alpha});
    }
    return drawn;
  }

  ImGuiContext* m_context = nullptr;
};
} // namespace

TEST_F(OnScreenDisplayTest, ZeroDurationIsDrawnOnceAtFullAlpha)
{
  OSD::AddMessage("once", 0, 0xFFFFFFFF);
  const std::vector<Drawn> first = Frame();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].window, "osd_0");
  EXPECT_EQ(first[0].alpha, 255);
  EXPECT_TRUE(Frame().empty());
  EXPECT_TRUE(OSD::GetMessageTexts().empty());
}

TEST_F(OnScreenDisplayTest, AnEndedMessageNeverDrawnIsDroppedAfterFiveSeconds)
{
  OSD::AddMessage("late", 0, 0xFFFFFFFF);
  s_now_ms += 4999;
  // Ended but not yet five seconds past its end: still drawn once.
  ASSERT_EQ(Frame().size(), 1u);

  OSD::AddMessage("stale", 0, 0xFFFFFFFF);
  s_now_ms += 5000;
  EXPECT_TRUE(Frame().empty());
  EXPECT_TRUE(OSD::GetMessageTexts().empty());
}

TEST_F(OnScreenDisplayTest, MessagesFadeDuringTheirLastSecond)
{
  struct Case
  {
    u32 duration;
    u64 elapsed;
    int alpha;
  };
  // A 5000 ms message is opaque until its last second; a 300 ms one fades over its whole life.
  for (const Case& c :
       {Case{5000, 3000, 255}, Case{5000, 4500, 127}, Case{300, 150, 127}, Case{300, 0, 255}})
  {
    OSD::ClearMessages();
    OSD::AddMessage("fade", c.duration, 0xFFFFFFFF);
    ASSERT_EQ(Frame().size(), 1u); // the first drawing is always opaque
    s_now_ms += c.elapsed;
    const std::vector<Drawn> drawn = Frame();
    ASSERT_EQ(drawn.size(), 1u) << c.duration << " " << c.elapsed;
    EXPECT_NEAR(drawn[0].alpha, c.alpha, 1) << c.duration << " " << c.elapsed;
  }
}

TEST_F(OnScreenDisplayTest, ATypedMessageReplacesTheEarlierOnesOfItsType)
{
  OSD::AddMessage("untyped");
  OSD::AddTypedMessage(OSD::MessageType::NetPlayPing, "ping 10");
  OSD::AddTypedMessage(OSD::MessageType::NetPlayPing, "ping 20");
  const std::vector<Drawn> drawn = Frame();
  // The ping line comes first (lower type), then the untyped message.
  EXPECT_EQ(drawn.size(), 2u);
  EXPECT_EQ(OSD::GetMessageTexts(), (std::vector<std::string>{"ping 20", "untyped"}));
}

TEST_F(OnScreenDisplayTest, EndedMessagesExpireWhileDrawingIsOff)
{
  Config::SetCurrent(Config::MAIN_INTERFACE_ON_SCREEN_DISPLAY_MESSAGES, false);
  OSD::AddMessage("hidden", 100);
  EXPECT_TRUE(Frame().empty());
  EXPECT_EQ(OSD::GetMessageTexts().size(), 1u);
  s_now_ms += 5100;
  EXPECT_TRUE(Frame().empty());
  EXPECT_TRUE(OSD::GetMessageTexts().empty());
}

// With nothing drawing, new messages push out the oldest undrawn ones, replaced ones first.
TEST_F(OnScreenDisplayTest, UndrawnMessagesStayBounded)
{
  OSD::AddTypedMessage(OSD::MessageType::NetPlayPing, "ping 10");
  OSD::AddTypedMessage(OSD::MessageType::NetPlayPing, "ping 20");
  for (int i = 0; i < 1000; ++i)
  {
    ++s_now_ms;
    OSD::AddMessage("message " + std::to_string(i));
  }
  const std::vector<std::string> texts = OSD::GetMessageTexts();
  ASSERT_EQ(texts.size(), OSD::kMaxStoredMessages);
  EXPECT_EQ(texts.front(), "message 936");
  EXPECT_EQ(texts.back(), "message 999");
  OSD::AddTypedMessage(OSD::MessageType::NetPlayPing, "ping 30");
  EXPECT_EQ(OSD::GetMessageTexts().front(), "ping 30");
  EXPECT_EQ(OSD::GetMessageTexts()[1], "message 937");
}
