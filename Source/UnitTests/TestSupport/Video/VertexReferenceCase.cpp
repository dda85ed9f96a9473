/*
 * Builds the JSON text of a case file by string formatting and runs the Python decoder over such a
 * file through python3. ReferenceCaseFile only returns the text: the caller has to store it and
 * pass the file's path to the decode or check function. A case's optional parts appear in its
 * object only when the case has them.
 */
#include "TestSupport/Video/VertexReferenceCase.h"

#include <fmt/format.h>

#include "TestSupport/PeerProcess.h"

namespace
{
std::string Join(const std::vector<std::string>& items, const char* separator)
{
  // Empty text means nothing was joined yet, so an empty first item would get no separator after
  // it; the items joined in this file are never empty.
  std::string text;
  for (const std::string& item : items)
    text += (text.empty() ? "" : separator) + item;
  return text;
}

std::string CaseJson(const VertexReferenceCase& c)
{
  // The name is written without escaping, so it must hold no double quote or backslash.
  std::vector<std::string> fields = {fmt::format("\"name\": \"{}\"", c.name)};
  // Memory, arrays, count and vertices go out only with a format; without one they are dropped,
  // even when filled.
  if (c.format)
  {
    const VertexReferenceCase::Format& f = *c.format;
    std::vector<std::string> memory, arrays;
    for (const VertexReferenceCase::Region& region : c.memory)
    {
      memory.push_back(fmt::format("{{\"address\": {}, \"data\": \"{}\"}}", region.address,
                                   TestPeer::Hex(region.data)));
    }
    for (const VertexReferenceCase::Array& array : c.arrays)
    {
      arrays.push_back(fmt::format("{{\"array\": {}, \"base\": {}, \"stride\": {}}}", array.array,
                                   array.base, array.stride));
    }
    fields.push_back(fmt::format("\"vcd\": [{}, {}], \"vat\": [{}, {}, {}], \"memory\": [{}], "
                                 "\"arrays\": [{}], \"count\": {}, \"vertices\": \"{}\"",
                                 f.vcd[0], f.vcd[1], f.vat[0], f.vat[1], f.vat[2],
                                 Join(memory, ", "), Join(arrays, ", "), c.count,
                                 TestPeer::Hex(c.vertices)));
  }
  if (c.expected)
  {
    const VertexReferenceCase::Expected& e = *c.expected;
    // Carries its own leading comma, so that the object stays valid JSON when there are no caches.
    std::string caches;
    if (e.caches)
      caches = fmt::format(", \"caches\": \"{}\"", TestPeer::Hex(*e.caches));
    fields.push_back(fmt::format(
        "\"expected\": {{\"written\": {}, \"declaration\": \"{}\", \"vertices\": \"{}\"{}}}",
        e.written, TestPeer::Hex(e.declaration), TestPeer::Hex(e.vertices), caches));
  }
  if (!c.draws.empty())
  {
    std::vector<std::string> draws;
    for (const VertexReferenceCase::Draw& d : c.draws)
    {
      // fmt prints the two bools as true and false, which are JSON's own words.
      draws.push_back(fmt::format("{{\"primitive\": {}, \"count\": {}, \"base\": {}, "
                                  "\"restart\": {}, \"vs_expansion\": {}, \"indices\": [{}]}}",
                                  d.primitive, d.count, d.base, d.restart, d.vs_expansion,
                                  fmt::join(d.indices.begin(), d.indices.end(), ", ")));
    }
    fields.push_back(fmt::format("\"draws\": [{}]", Join(draws, ",\n")));
  }
  return "{" + Join(fields, ", ") + "}";
}

std::string DecoderCommand(const char* command, const std::string& file)
{
  // The quotes keep a path with spaces in one piece for the shell; the path itself must hold no
  // single quote.
  return fmt::format("python3 '{}/VideoCommon/vertex_reference.py' {} '{}'",
                     VELMORA_TEST_SOURCE_DIR, command, file);
}
} // namespace

std::string ReferenceCaseFile(std::span<const VertexReferenceCase> cases)
{
  std::vector<std::string> items;
  for (const VertexReferenceCase& c : cases)
    items.push_back(CaseJson(c));
  return "{\"cases\": [\n" + Join(items, ",\n") + "\n]}\n";
}

std::vector<std::string> DecodeWithReferenceDecoder(const std::string& file)
{
  return TestPeer::RunLines(DecoderCommand("decode", file));
}

std::string CheckWithReferenceDecoder(const std::string& file, bool* ok)
{
  return TestPeer::Run(DecoderCommand("check", file), ok);
}
