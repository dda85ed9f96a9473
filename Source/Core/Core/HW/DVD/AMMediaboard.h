#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace Core
{
class System;
}
namespace DiscIO
{
class Volume;
}

// The Triforce media board behind the DVD interface: it holds the game in DIMM memory, keeps
// settings and backup data in host files, boots its firmware image and runs the command blocks
// the guest places in its media buffer.
namespace AMMediaboard
{
// A window of board offsets onto one of the board's buffers; offset start + n is byte n.
struct MediaBoardRange
{
  MediaBoardRange(u32 start_offset, u32 size, u8* buffer, std::size_t buffer_size);

  u32 start;
  u32 end; // exclusive
  u8* buffer;
  std::size_t buffer_size;
};

// Where an offset of a window lands: the bytes from there to the end of the window's buffer.
struct RangeTarget
{
  u8* pointer;
  std::size_t available;
};

// The first window holding the offset, or nothing.
std::optional<RangeTarget> FindRange(u32 offset);
// The string at the offset: its bytes up to the first NUL within the bytes available there and
// at most `maximum` of them; nothing when the offset lies in no window.
std::optional<std::string_view> FindString(u32 offset, std::size_t maximum);

// The board serves the console it is started in until Shutdown.
void Init(Core::System& system);
void Shutdown();
void DoState(PointerWrap& p);

// Runs one DI command on the board. The three command words are descrambled in place. False
// when the board handled the command; true when the DVD interface must run it as a disc read.
bool ExecuteCommand(std::array<u32, 3>& command, u32& immediate_result, u32 address, u32 length);

// The Triforce game type of the running game, which decides the baseboard's devices and the
// card formats: 5 (the default controls) for an ID the table does not know.
int GetGameType();
// Whether the media board loaded its boot image "segaboot.gcm", which holds the test menu.
bool IsTestMenuAvailable();
// Set by Init once the boot image was loaded (or found missing).
void SetTestMenuAvailable(bool available);

// The boot hands over the game disc the DIMM memory holds, the command keys the apploader left
// in low memory and the end of firmware mode.
void SetDimmDisc(const DiscIO::Volume& volume);
void SetFirmwareMode(bool enabled);
void SetCommandKeys(u32 key_0, u32 key_1, u32 key_2);
} // namespace AMMediaboard
