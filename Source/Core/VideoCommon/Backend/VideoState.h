#pragma once

class PointerWrap;
namespace VideoCommon
{
class ConsoleServices;
}

// The video sections of a savestate, each followed by its marker.
void VideoCommon_DoState(VideoCommon::ConsoleServices& console, PointerWrap& p);
