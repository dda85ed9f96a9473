#pragma once

// A stand-in for hidapi, linked in its place: the HID devices it lists, the reports they queue
// and what the code under test sent and closed.

#include <deque>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace FakeHidapi
{
struct Interface
{
  std::string path;
  int interface_number;
};

struct World
{
  std::vector<Interface> interfaces;
  bool open_fails = false;
  bool nonblocking_fails = false;
  // Each read takes the front report; an empty queue reads nothing.
  std::deque<std::vector<u8>> reports;

  std::vector<std::string> opened;
  int closed = 0;
  int enumerations_freed = 0;
  int reads = 0;
  std::vector<std::vector<u8>> feature_reports;
};

// Reset by each test.
World& Get();
} // namespace FakeHidapi
