#pragma once

// Savestate round trips for tests: measure, write into a buffer of that size, read back.

#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/CommonTypes.h"

template <typename DoState> std::vector<u8> SaveToBuffer(DoState&& do_state)
{
  u8 base = 0;
  u8* measure_ptr = &base;
  PointerWrap measure(&measure_ptr, &base, PointerWrap::Mode::Measure);
  do_state(measure);

  std::vector<u8> buffer(static_cast<std::size_t>(measure_ptr - &base));
  u8* ptr = buffer.data();
  PointerWrap p(&ptr, buffer.size(), PointerWrap::Mode::Write);
  do_state(p);
  EXPECT_EQ(p.GetMode(), PointerWrap::Mode::Write);
  EXPECT_EQ(ptr, buffer.data() + buffer.size());
  return buffer;
}

// True when the whole buffer loaded (the stream is still in read mode).
template <typename DoState> bool LoadFromBuffer(std::vector<u8>& buffer, DoState&& do_state)
{
  u8* ptr = buffer.data();
  PointerWrap p(&ptr, buffer.size(), PointerWrap::Mode::Read);
  do_state(p);
  return p.GetMode() == PointerWrap::Mode::Read;
}
