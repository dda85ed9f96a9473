#pragma once

#include <span>

#include "Common/CommonTypes.h"
#include "Core/HW/DSPHLE/ZeldaRenderer.h"

namespace DSP::HLE
{
// The raw samples one frame can ask of a data source: four of history, then up to
// (0xFFFF x 80 + 0xFFFF) >> 12 new ones; AFC decodes whole 16-sample frames past that.
constexpr u32 kZeldaMaxRawSamples = 4 + ((0xFFFF * kZeldaFrameSamples + 0xFFFF) >> 12);
constexpr u32 kZeldaRawBufferSize = kZeldaMaxRawSamples + 16;

// Fills 80 input samples from the voice's source and advances the block's source state.
void LoadInput(const ZeldaRenderer& renderer, ZeldaVoiceBlock& block, ZeldaBuffer& destination);

// Whether the voice's input can be loaded beside another's, before the other is mixed and written
// back: AFC from ARAM, which neither reads the mixing buffers nor guest memory.
bool LoadsBesideOthers(const ZeldaRenderer& renderer, const ZeldaVoiceBlock& block);

// LoadInput for each voice in turn; up to kZeldaVoiceGroup that all load beside others decode
// their AFC side by side.
void LoadInputs(const ZeldaRenderer& renderer, std::span<ZeldaVoiceBlock> blocks,
                std::span<ZeldaBuffer> destinations);

// Decodes AFC frames (5 or 9 bytes each, by the block's source) at the block's address into 16
// samples each, and moves the address past them.
void DecodeAfcFrames(const ZeldaRenderer& renderer, ZeldaVoiceBlock& block, s16* destination,
                     u32 frame_count);

// Sample memory at an address: main memory from the sample-memory base on Wii, ARAM on
// GameCube; null when the range lies outside it.
const u8* ReadSampleMemory(const ZeldaRenderer& renderer, u32 address, u32 length);
} // namespace DSP::HLE
