/*
 * Keeps short timed texts in a mutex-guarded multimap and turns them into ImGui windows.
 * AddMessage and AddTypedMessage store entries stamped with the current clock; DrawMessages, once
 * per frame, walks the map by type, erases what has ended and stacks the rest downwards through
 * DrawMessage. Messages gain their icon texture when first drawn, so adding one needs no graphics
 * work. The flags ever_drawn and should_discard carry a message's state between the adding side
 * and the drawing side.
 */
#include "VideoCommon/Presentation/OnScreenDisplay.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/Thread/Timer.h"
#include "Core/Config/MainSettings.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Presentation/ImGuiBridge.h"
#include "VideoCommon/Textures/TextureConfig.h"

namespace OSD
{
namespace
{
// Left and top margin of the first message, in UI units.
constexpr float kLeftMargin = 10.0f;
constexpr float kTopMargin = 10.0f;

std::atomic<ClockFunction> s_clock = &Common::Timer::NowMs;
std::mutex s_messages_mutex;
std::multimap<MessageType, Message> s_messages;

// Messages that were never drawn hold no texture and may go from any thread. When nothing
// draws them, the oldest of them make room for a new one: first those a typed message
// replaced, then the rest.
void DropUndrawnBeyondBound()
{
  // Runs under the message lock, after the insertion, so the new entry counts too: with 64 stored,
  // a 65th makes this loop erase one.
  while (s_messages.size() > kMaxStoredMessages)
  {
    auto oldest = s_messages.end();
    for (auto it = s_messages.begin(); it != s_messages.end(); ++it)
    {
      const Message& msg = it->second;
      if (msg.texture)
        continue;
      // false sorts before true, so a replaced message started at 900 goes before a live one
      // started at 100; among equals the smaller start_ms goes first.
      if (oldest == s_messages.end() ||
          std::pair(!msg.should_discard, msg.start_ms) <
              std::pair(!oldest->second.should_discard, oldest->second.start_ms))
      {
        oldest = it;
      }
    }
    // With a texture in each stored message there is nothing to erase here, and the map stays
    // above the bound until the drawing walk shrinks it.
    if (oldest == s_messages.end())
      return;
    s_messages.erase(oldest);
  }
}

// Called from DrawMessage while the message has an icon but no texture. Clearing the icon on
// failure also keeps later frames from trying again.
void CreateIconTexture(Message& msg)
{
  const Icon& icon = *msg.icon;
  // Four bytes per pixel: a 32 by 32 icon needs 4096. The first factor is widened so that the
  // product is computed in size_t, and shorter pixel data is refused before Load reads it.
  const std::size_t size = std::size_t{icon.width} * icon.height * 4;
  if (g_gfx && icon.width != 0 && icon.height != 0 && icon.rgba_data.size() >= size)
  {
    const TextureConfig config(icon.width, icon.height, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                               AbstractTextureType::Texture_2DArray);
    msg.texture = g_gfx->CreateTexture(config, "");
    if (msg.texture)
      msg.texture->Load(0, icon.width, icon.height, icon.width, icon.rgba_data.data(), size, 0);
  }
  // Without a texture the icon is dropped and the text still shown.
  if (!msg.texture)
    msg.icon = nullptr;
}
} // namespace

void SetClock(ClockFunction now_ms)
{
  // Null restores the default timer. Stored messages keep the start_ms they took from the earlier
  // clock.
  s_clock = now_ms ? now_ms : &Common::Timer::NowMs;
}

Message::Message(std::string text_, u32 duration_, u32 color_, const Icon* icon_)
    : text(std::move(text_)), start_ms(s_clock.load()()), duration(duration_), color(color_),
      icon(icon_)
{
}
// Defaulted here because the header only forward-declares AbstractTexture, and unique_ptr needs
// the full type to destroy it.
Message::~Message() = default;
Message::Message(Message&&) noexcept = default;
Message& Message::operator=(Message&&) noexcept = default;

s64 Message::ElapsedMs() const
{
  // The unsigned difference is reread as signed, so a clock behind the start gives a small
  // negative: start 1000, now 990 yields -10.
  return static_cast<s64>(s_clock.load()() - start_ms);
}

void AddMessage(std::string message, u32 ms, u32 argb, const Icon* icon)
{
  std::lock_guard lock(s_messages_mutex);
  s_messages.emplace(MessageType::Typeless, Message(std::move(message), ms, argb, icon));
  DropUndrawnBeyondBound();
}

void AddTypedMessage(MessageType type, std::string message, u32 ms, u32 argb, const Icon* icon)
{
  std::lock_guard lock(s_messages_mutex);
  // Earlier messages of the type are marked, not erased, since they may hold textures;
  // DrawMessages erases them on its next walk.
  const auto [first, last] = s_messages.equal_range(type);
  for (auto it = first; it != last; ++it)
    it->second.should_discard = true;
  s_messages.emplace(type, Message(std::move(message), ms, argb, icon));
  DropUndrawnBeyondBound();
}

void ClearMessages()
{
  std::lock_guard lock(s_messages_mutex);
  s_messages.clear();
}

float DrawMessage(int index, Message& msg, float x, float y, s64 time_left)
{
  const std::string window_name = fmt::format("osd_{}", index);
  ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(0.0f, 0.0f));

  // Fades out over the last second, or over the whole life of a shorter message.
  float alpha = 1.0f;
  // The first draw is fully opaque even when the time is already up, so a late message is still
  // seen. Later, 400 ms left of a 2000 ms message gives 0.4, and 250 ms left of a 500 ms one gives
  // 0.5. The lower bound of 1 avoids dividing by a zero duration.
  if (msg.ever_drawn)
  {
    const s64 fade = std::max<s64>(1, std::min<s64>(msg.duration, 1000));
    alpha = std::clamp(static_cast<float>(time_left) / static_cast<float>(fade), 0.0f, 1.0f);
  }
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha);

  float height = 0.0f;
  if (ImGui::Begin(window_name.c_str(), nullptr, ImGuiBridge::kMessageWindowFlags))
  {
    if (msg.icon && !msg.texture)
      CreateIconTexture(msg);
    if (msg.texture)
    {
      ImGui::Image(
          msg.texture.get(),
          ImVec2(static_cast<float>(msg.icon->width), static_cast<float>(msg.icon->height)),
          ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));
      ImGui::SameLine();
    }
    if (!msg.text.empty())
      ImGui::TextColored(ImGuiBridge::ColorFromARGB(msg.color), "%s", msg.text.c_str());
    height = ImGui::GetWindowHeight() + 4.0f * ImGui::GetIO().DisplayFramebufferScale.y;
  }
  // ImGui requires End after Begin even when Begin returned false.
  ImGui::End();
  ImGui::PopStyleVar();
  msg.ever_drawn = true;
  return height;
}

void DrawMessages()
{
  const bool draw_messages = Config::Get(Config::MAIN_INTERFACE_ON_SCREEN_DISPLAY_MESSAGES);
  const ImVec2& scale = ImGui::GetIO().DisplayFramebufferScale;
  const float x = kLeftMargin * scale.x;
  float y = kTopMargin * scale.y;
  int index = 0;

  // Held for the whole walk. The mutex is not recursive, so nothing reached from DrawMessage may
  // add a message.
  std::lock_guard lock(s_messages_mutex);
  for (auto it = s_messages.begin(); it != s_messages.end();)
  {
    Message& msg = it->second;
    if (msg.should_discard)
    {
      it = s_messages.erase(it);
      continue;
    }
    const s64 time_left = static_cast<s64>(msg.duration) - msg.ElapsedMs();
    // An ended message that was never drawn gets one late showing: with a 2000 ms duration it is
    // still drawn at 2500 ms and erased on the next walk, but at 7000 ms it is erased undrawn.
    if (time_left <= 0 && (msg.ever_drawn || -time_left >= kDropTimeMs))
    {
      it = s_messages.erase(it);
      continue;
    }
    // The index counts drawn messages, not stored ones, so window names follow the position on
    // screen, and a message takes over a lower name when one above it goes.
    if (draw_messages)
      y += DrawMessage(index++, msg, x, y, time_left);
    ++it;
  }
}

std::vector<std::string> GetMessageTexts()
{
  std::lock_guard lock(s_messages_mutex);
  std::vector<std::string> texts;
  texts.reserve(s_messages.size());
  for (const auto& [type, msg] : s_messages)
    texts.push_back(msg.text);
  return texts;
}
} // namespace OSD
