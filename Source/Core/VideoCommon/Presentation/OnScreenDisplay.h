#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

class AbstractTexture;

// Short texts shown over the picture. Any thread may add them; the thread that presents draws
// them once per frame and drops the expired ones.
namespace OSD
{
// Keys of the message store, walked in ascending order. A typed message replaces the earlier
// ones of its type.
enum class MessageType : int
{
  NetPlayPing = 0,
  Typeless = 2,
};

namespace Color
{
constexpr u32 CYAN = 0xFF00FFFF;
constexpr u32 GREEN = 0xFF00FF00;
constexpr u32 RED = 0xFFFF0000;
constexpr u32 YELLOW = 0xFFFFFF30;
} // namespace Color

namespace Duration
{
constexpr u32 SHORT = 2000;
constexpr u32 NORMAL = 5000;
constexpr u32 VERY_LONG = 10000;
} // namespace Duration

// A message that has ended is dropped undrawn once it is this far past its end.
constexpr s64 kDropTimeMs = 5000;
// More messages than fit on any screen; beyond it, undrawn ones make room for new ones, so the
// list stays bounded when nothing draws it.
constexpr std::size_t kMaxStoredMessages = 64;

// RGBA8 pixels of a message's icon; the caller keeps it alive while the message lives.
struct Icon
{
  std::vector<u8> rgba_data;
  u32 width = 0;
  u32 height = 0;
};

// The clock of message lifetimes, in milliseconds (the steady clock unless replaced).
using ClockFunction = u64 (*)();
void SetClock(ClockFunction now_ms);

struct Message
{
  Message(std::string text_, u32 duration_, u32 color_, const Icon* icon_);
  ~Message();
  Message(Message&&) noexcept;
  Message& operator=(Message&&) noexcept;

  // Milliseconds since the message was added.
  s64 ElapsedMs() const;

  std::string text;
  u64 start_ms = 0;
  u32 duration = 0;
  bool ever_drawn = false;
  bool should_discard = false;
  // 0xAARRGGBB.
  u32 color = 0;
  const Icon* icon = nullptr;
  std::unique_ptr<AbstractTexture> texture;
};

void AddMessage(std::string message, u32 ms = Duration::SHORT, u32 argb = Color::YELLOW,
                const Icon* icon = nullptr);
void AddTypedMessage(MessageType type, std::string message, u32 ms = Duration::SHORT,
                     u32 argb = Color::YELLOW, const Icon* icon = nullptr);
void ClearMessages();

// Draws one message as the UI window "osd_{index}" with its top-left corner at (x, y) and
// returns the height it takes (0 when the window could not be begun). Called with the UI lock
// held, under the message lock.
float DrawMessage(int index, Message& msg, float x, float y, s64 time_left);
// The per-frame walk: draws the live messages one under the other and drops the ended ones,
// also while drawing is switched off. Called with the UI lock held.
void DrawMessages();

// For tests and the status line: the texts of the stored messages in drawing order.
std::vector<std::string> GetMessageTexts();
} // namespace OSD
