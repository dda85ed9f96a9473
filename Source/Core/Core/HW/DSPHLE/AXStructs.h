#pragma once

#include <array>

#include "Common/CommonTypes.h"

namespace DSP::HLE
{
// Parameter blocks (PBs) in host order: word arrays indexed as the guest's layout gives them.
constexpr u32 kAXPBWords = 122;
constexpr u32 kAXPBWiiWords = 155;
using AXPB = std::array<u16, kAXPBWords>;
using AXPBWii = std::array<u16, kAXPBWiiWords>;

// Mixing bits handed to the voice routine: bit 2k mixes into output k, bit 2k + 1 ramps it.
using AXMixControl = u32;

// Samples per millisecond, and the coefficient tables of the polyphase converter.
constexpr u32 kSamplesPerMillisecond = 32;
constexpr u32 kCoefTablePhases = 128;
constexpr u32 kCoefTableEntries = kCoefTablePhases * 4;
constexpr u32 kCoefTables = 4;
constexpr u32 kCoefEntries = kCoefTableEntries * kCoefTables;

// The update data read per frame: 32 (word index, value) pairs.
constexpr u32 kUpdateWords = 64;

// One output of a voice: its mixing buffer and its PB words.
struct AXOutput
{
  u8 buffer;
  u8 volume;
  u8 delta;
  u8 last_sample;
};

// Where a voice routine finds its fields in one PB layout.
struct AXVoiceLayout
{
  u8 src_type;
  u8 coef_select;
  u8 running;
  u8 is_stream;
  u8 itd_on;
  u8 envelope_volume;
  u8 envelope_delta;
  bool envelope_signed;
  u8 looping;
  u8 sample_format;
  u8 loop_start;
  u8 end;
  u8 current;
  u8 adpcm_coefs;
  u8 gain;
  u8 pred_scale;
  u8 yn1;
  u8 yn2;
  u8 ratio;
  u8 position;
  u8 history;
  u8 loop_pred_scale;
  u8 loop_yn1;
  u8 loop_yn2;
  u8 lpf_on;
  u8 lpf_yn;
  u8 lpf_a0;
  u8 lpf_b0;
  // The loop counter of streaming voices; 0 when the layout has none.
  u8 loop_counter;
};
} // namespace DSP::HLE
