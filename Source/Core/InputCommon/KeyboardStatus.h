#pragma once

#include "Common/CommonTypes.h"

// One GameCube keyboard's keys as the serial interface's keyboard device reads them: one bit a
// key, six words of key groups.
struct KeyboardStatus
{
  u16 key0x = 0;
  u16 key1x = 0;
  u16 key2x = 0;
  u16 key3x = 0;
  u16 key4x = 0;
  u16 key5x = 0;
};
