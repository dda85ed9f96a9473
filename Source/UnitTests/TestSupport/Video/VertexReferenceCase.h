#pragma once

// The case files of the Python reference decoder (VideoCommon/vertex_reference.py, whose header
// gives the format): a vertex format, the guest memory its indexed arrays read, a run's raw
// vertices and, when known, what the run must give. Every test that feeds the decoder writes its
// cases here and runs the decoder through these functions.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

struct VertexReferenceCase
{
  // The descriptor words (low, high) and the attribute table entry's groups A, B and C.
  struct Format
  {
    u32 vcd[2];
    u32 vat[3];
  };
  struct Region
  {
    u32 address;
    std::vector<u8> data;
  };
  struct Array
  {
    u32 array;
    u32 base;
    u32 stride;
  };
  // The caches are compared only when given.
  struct Expected
  {
    u32 written;
    std::vector<u8> declaration;
    std::vector<u8> vertices;
    std::optional<std::vector<u8>> caches;
  };
  struct Draw
  {
    u32 primitive;
    u32 count;
    u32 base;
    bool restart;
    bool vs_expansion;
    std::vector<u16> indices;
  };

  std::string name;
  // Absent for a case of index patterns alone.
  std::optional<Format> format;
  std::vector<Region> memory;
  std::vector<Array> arrays;
  u32 count = 0;
  std::vector<u8> vertices;
  std::optional<Expected> expected;
  std::vector<Draw> draws;
};

// The case file holding the cases.
std::string ReferenceCaseFile(std::span<const VertexReferenceCase> cases);

// The decoder's "decode" lines for a case file (one a case), empty when it failed.
std::vector<std::string> DecodeWithReferenceDecoder(const std::string& file);

// The decoder's "check" over a case file: its report, and in ok whether it found no difference.
std::string CheckWithReferenceDecoder(const std::string& file, bool* ok);
