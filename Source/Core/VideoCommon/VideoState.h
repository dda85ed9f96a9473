#pragma once

class PointerWrap;

// The video sections of a savestate, each followed by its marker.
void VideoCommon_DoState(PointerWrap& p);
