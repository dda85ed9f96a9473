#pragma once

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/AlertRecorder.h"
#include "VideoCommon/Registers/CPMemory.h"

// The vertex loaders' process-wide inputs (the main CP state, the loader type, the host array
// pointers) cleared for each test and restored after it, with the alerts shown meanwhile.
class LoaderStateTest : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;
  // Points the array at the bytes (their end is the array's end) with that stride.
  void SetArray(u32 array, std::vector<u8>& bytes, u32 stride);

  AlertRecorder m_alerts;

private:
  CPState m_saved_state;
  int m_saved_type = 0;
};

// A small deterministic generator for formats and guest data.
class LoaderRandom
{
public:
  explicit LoaderRandom(u32 seed) : m_state(seed) {}
  u32 Next();
  u32 Below(u32 n);
  u32 Word();
  // One byte in eight is all ones, so that skip indices and extremes occur.
  std::vector<u8> Bytes(std::size_t n);

private:
  u32 m_state;
};
