#pragma once

// The movie file format as the Python program written from it (dtm_reference.py) reads and
// writes it: the tests' peer for every movie the manager and the file layer write.

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "TestSupport/PeerProcess.h"

namespace DtmReference
{
// Runs the reference with the given arguments; its standard output.
inline std::string Run(const std::string& arguments, bool* ok)
{
  return TestPeer::Run(fmt::format("/usr/bin/python3 '{}/Core/dtm_reference.py' {}",
                                   VELMORA_TEST_SOURCE_DIR, arguments),
                       ok);
}

// The reference's "dump" of a movie: its "name=value" header lines, and each record's text
// after "record N " ("P <hex>" for a pad record, "W <length> <state>" for a Wii Remote one).
struct Dump
{
  bool ok = false;
  std::string output;
  std::map<std::string, std::string> fields;
  std::vector<std::string> records;
};

// `round` lists the record kinds of one poll round, in order ("P", "PW", ...).
inline Dump DumpMovie(const std::string& path, const std::string& round)
{
  Dump dump;
  dump.output = Run(fmt::format("dump {} {}", TestPeer::ShellQuote(path), round), &dump.ok);
  std::size_t start = 0;
  while (start < dump.output.size())
  {
    std::size_t end = dump.output.find('\n', start);
    if (end == std::string::npos)
      end = dump.output.size();
    const std::string line = dump.output.substr(start, end - start);
    if (line.starts_with("record "))
      dump.records.push_back(line.substr(line.find(' ', 7) + 1));
    else if (const std::size_t equals = line.find('='); equals != std::string::npos)
      dump.fields[line.substr(0, equals)] = line.substr(equals + 1);
    start = end + 1;
  }
  return dump;
}
} // namespace DtmReference
