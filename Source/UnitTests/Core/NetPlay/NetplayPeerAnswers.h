#pragma once

#include <string>
#include <utility>
#include <vector>

// The lines a peer printed, without their ends (a carriage return too, where the output came
// through wine).
inline std::vector<std::string> PeerLines(const std::string& text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size())
  {
    const size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return lines;
}

// What netplay_peer.py prints for its admission mode against a server that follows the rules:
// each hello's case and the answer byte (or granted player id) the server gave it. Shared by the
// Linux suite and the Windows one, whose server the same Linux peer questions.
inline const std::vector<std::string> kAdmissionAnswers = {
    "version 03",        "compatibility 05", "no-pads 06",      "five-pads 06",
    "name-31 04",        "name-30x2 0001",   "fill-0 0001",     "fill-1 0002",
    "fill-2 0003",       "fill-3 0004",      "slots-full 06",   "after-3-left 0003",
    "after-1-left 0001", "two-pads 0001",    "three-pads 0002", "granted 2",
};
