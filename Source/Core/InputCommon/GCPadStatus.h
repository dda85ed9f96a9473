#pragma once

#include "Common/CommonTypes.h"

// One GameCube controller's state as the serial interface reports it.
struct GCPadStatus
{
  static constexpr u8 kMainStickCenter = 0x80;
  static constexpr u8 kCStickCenter = 0x80;

  u16 button = 0;
  u8 stick_x = kMainStickCenter;
  u8 stick_y = kMainStickCenter;
  u8 substick_x = kCStickCenter;
  u8 substick_y = kCStickCenter;
  u8 trigger_left = 0;
  u8 trigger_right = 0;
  u8 analog_a = 0;
  u8 analog_b = 0;
  // Triforce switches: Test 0x01, Service 0x02, Coin 0x04.
  u8 switches = 0;
  bool is_connected = true;
};
