#pragma once

#include <span>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Config/ConfigInfo.h"
#include "VideoCommon/Backend/Rectangle.h"

// A debug plane beside the EFB: the pixels that a triangle covers within one pixel of one of its
// edges, where another rasteriser's coverage may differ from this one's. Display copies carry
// it through their mapping to the copy in guest memory, so that the frame dumped from that copy
// gets the plane of its own pixels. Video thread only, like the rasterizer.
namespace Software::Coverage
{
// GFX.ini [Settings] "SWDumpCoverage", off by default.
extern const Config::Info<bool> kSetting;

// Reads the setting; the plane is kept only while it is on. At start-up and at each display copy.
void Refresh();
bool IsEnabled();

// Marks a covered pixel inside the EFB that lies near an edge.
void Mark(u16 x, u16 y);
// A cleared rectangle (right and bottom inclusive) holds no edge any more.
void Clear(u32 left, u32 top, u32 right, u32 bottom);
bool IsMarked(u16 x, u16 y);

// The plane as a display copy of `source_rect` scaled to `rows` rows maps it: each row takes
// the rows its copy filter reads (the one above and below as well), each copied row the
// nearest source row. Width times rows bytes; empty when the plane is off.
std::vector<u8> MapDisplayCopy(const Rectangle& source_rect, int rows);
} // namespace Software::Coverage
