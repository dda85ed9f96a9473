// 64 looping ADPCM voices rendered by the AX microcode for a minute of 5 ms frames (12000
// command lists), beside ffmpeg decoding the same 64 minutes of ADPCM from a GENH file ("ffmpeg
// -i in.genh -f null -", as a process, the way a user runs it; the decoded samples are dropped).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Core/Core.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DSPHLE/DSPHLE.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"
#include "DSPHLEMailbox.h"
#include "GuestMachine.h"

namespace
{
constexpr u32 kVoices = 64;
// 200 frames a second is one every 5 ms.
constexpr u32 kFramesPerSecond = 200;
constexpr u32 kSeconds = 60;
// One second of ADPCM per voice, looped: 32000 samples in 8-byte frames of 14.
constexpr u32 kStreamFrames = 32000 / 14 + 1;
// 32000 / 14 + 1 gives 2286 frames, or 18288 bytes and 32004 samples a voice. The 64 voices lie
// end to end in ARAM and take 1170432 bytes.
constexpr u32 kStreamBytes = kStreamFrames * 8;
constexpr u32 kAXCRC = 0x3DAF59B9;
constexpr u32 kListAddress = 0x00200000;
constexpr u32 kSetupAddress = 0x00201000;
constexpr u32 kPBAddress = 0x00300000;
// Spacing between voice blocks; it must stay above the 244 bytes cleared for each one.
constexpr u32 kPBBytes = 0x100;
constexpr u32 kSurroundAddress = 0x00210000;
constexpr u32 kOutputAddress = 0x00220000;
constexpr std::array<s16, 16> kCoefs = {0x400, 0,     0x300, -0x200, 0x500,  -0x100,
                                        0x200, 0x200, 0x380, -0x280, -0x200, 0x100,
                                        0x100, 0x300, 0x480, -0x100};

// Each voice's second of ADPCM: random frame headers and nibbles.
std::vector<u8> Stream(u32 voice)
{
  // Seeding by voice number makes the data repeatable, so both benchmarks work on identical
  // streams.
  std::mt19937 rng(voice + 1);
  std::vector<u8> bytes(kStreamBytes);
  for (u32 frame = 0; frame < kStreamFrames; ++frame)
  {
    // The high digit stays in 0 to 7, one of the eight coefficient pairs in kCoefs, and the low
    // digit, the scale, in 0 to 9.
    bytes[8 * frame] = static_cast<u8>(((rng() % 8) << 4) | (rng() % 10));
    for (u32 i = 1; i < 8; ++i)
      bytes[8 * frame + i] = static_cast<u8>(rng());
  }
  return bytes;
}

void Write16(Memory::MemoryManager& memory, u32 address, u32 value)
{
  // Callers pass whole words or address halves as u32; the cast keeps the low 16 bits. The memory
  // call takes the value first and the address second.
  memory.Write_U16(static_cast<u16>(value), address);
}

void Write32(Memory::MemoryManager& memory, u32 address, u32 value)
{
  memory.Write_U32(value, address);
}

void AXRendersSixtyFourADPCMVoicesForAMinute(benchmark::State& state)
{
  Core::DeclareAsCPUThread();
  Core::System& system = Core::System::GetInstance();
  auto machine = std::make_unique<GuestMachine::Machine>(
      system, GuestMachine::MachineOptions{.hardware = GuestMachine::Hardware::Full,
                                           .boot_translation = false});
  auto& hle = *static_cast<DSP::HLE::DSPHLE*>(system.GetDSP().GetDSPEmulator());
  Memory::MemoryManager& memory = system.GetMemory();
  u8* aram = system.GetDSP().GetARAMPtr();

  // Sets up one voice per pass: its stream in ARAM and its parameter block in main memory. Offsets
  // are written as 2 * n because the block is laid out in 16-bit words.
  for (u32 voice = 0; voice < kVoices; ++voice)
  {
    const std::vector<u8> stream = Stream(voice);
    const u32 aram_byte = voice * kStreamBytes;
    std::copy(stream.begin(), stream.end(), aram + aram_byte);
    const u32 pb = kPBAddress + voice * kPBBytes;
    for (u32 i = 0; i < 122; ++i)
      Write16(memory, pb + 2 * i, 0);
    // Each block holds the address of the next one, and a 0 in the last ends the chain.
    Write32(memory, pb, voice + 1 < kVoices ? pb + kPBBytes : 0);
    Write16(memory, pb + 2 * 4, 1);      // linear
    Write16(memory, pb + 2 * 6, 0x000B); // main left and right, ramped
    Write16(memory, pb + 2 * 7, 1);      // running
    Write16(memory, pb + 2 * 9, 0x0400);
    Write16(memory, pb + 2 * 11, 0x0400);
    Write16(memory, pb + 2 * 50, 0x7FFF);
    Write16(memory, pb + 2 * 55, 1); // looping
    // ARAM positions are counted in nibbles, two to a byte. For voice 1, at byte 18288, the stream
    // starts at nibble 36576; adding 2 skips the frame header and gives 36578, and the last nibble
    // is 73151.
    Write32(memory, pb + 2 * 57, aram_byte * 2 + 2);
    Write32(memory, pb + 2 * 59, aram_byte * 2 + kStreamBytes * 2 - 1);
    Write32(memory, pb + 2 * 61, aram_byte * 2 + 2);
    for (u32 i = 0; i < 16; ++i)
      Write16(memory, pb + 2 * (63 + i), static_cast<u16>(kCoefs[i]));
    // Playback and loop both begin just after the first header byte, so its value is supplied here
    // and again in word 90.
    Write16(memory, pb + 2 * 80, stream[0]);
    Write32(memory, pb + 2 * 83, 0x00010000);
    Write16(memory, pb + 2 * 90, stream[0]);
  }
  for (u32 i = 0; i < 27; ++i)
    Write16(memory, kSetupAddress + 2 * i, 0);
  // The list is made of 16-bit words, so each address is split into a high and a low half:
  // 0x00201000 goes in as 0x0020, 0x1000.
  const u32 list[] = {0,
                      kSetupAddress >> 16,
                      kSetupAddress & 0xFFFF,
                      2,
                      kPBAddress >> 16,
                      kPBAddress & 0xFFFF,
                      3,
                      14,
                      kSurroundAddress >> 16,
                      kSurroundAddress & 0xFFFF,
                      kOutputAddress >> 16,
                      kOutputAddress & 0xFFFF,
                      15};
  for (u32 i = 0; i < std::size(list); ++i)
    Write16(memory, kListAddress + 2 * i, list[i]);

  // Selects the microcode directly by its CRC. Everything it reads from memory has been written by
  // now, and none of that setup is timed.
  hle.WriteControlRegister(DSP::HLE::DSPHLE::kControlInit);
  hle.ReplaceUCode(kAXCRC);
  for (auto _ : state)
  {
    // One iteration renders all 12000 lists. The voice blocks are not reset between iterations, so
    // the voices simply keep looping.
    for (u32 frame = 0; frame < kFramesPerSecond * kSeconds; ++frame)
    {
      DSPHLEMailbox::TakeAll(hle);
      // The low half of the first mail is the list's length in words, 13, giving 0xBABE000D; the
      // second mail carries its address. Waiting mail is taken out before the list and again
      // before the closing mail, so that replies do not pile up.
      DSPHLEMailbox::Send(hle, 0xBABE0000 | static_cast<u32>(std::size(list)));
      DSPHLEMailbox::Send(hle, kListAddress);
      DSPHLEMailbox::TakeAll(hle);
      DSPHLEMailbox::Send(hle, 0xCDD10003);
    }
    benchmark::DoNotOptimize(memory.Read_U32(kOutputAddress));
  }
  // The machine is torn down while this thread still counts as the CPU thread.
  machine.reset();
  Core::UndeclareAsCPUThread();
}
BENCHMARK(AXRendersSixtyFourADPCMVoicesForAMinute)->Unit(benchmark::kMillisecond);

void FFmpegDecodesTheSameSixtyFourMinutes(benchmark::State& state)
{
  // The process id in the name keeps two runs at the same time from sharing a file.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("velmora-ax-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string in = (folder / "in.genh").string();
  {
    constexpr u32 kHeaderSize = 0x80;
    constexpr u32 kCoefOffset = 0x40;
    // 64 * 60 * 2286 * 14 = 122895360 samples, which fits in a u32 and lasts about 64 minutes at
    // 32 kHz.
    const u32 samples = kVoices * kSeconds * kStreamFrames * 14;
    std::array<u8, kHeaderSize> header{};
    const auto le32 = [&header](u32 offset, u32 value)
    {
      for (u32 i = 0; i < 4; ++i)
        header[offset + i] = static_cast<u8>(value >> (8 * i));
    };
    header[0] = 'G';
    header[1] = 'E';
    header[2] = 'N';
    header[3] = 'H';
    // channels, interleave, rate, loop start, samples, codec (DSP ADPCM), data start, header
    // size, coefficient offsets, DSP interleave type (none)
    const u32 fields[] = {1,           8,           32000,       0,           samples, 12,
                          kHeaderSize, kHeaderSize, kCoefOffset, kCoefOffset, 2};
    // The 11 fields fill bytes 4 to 47 and so end before the coefficients at 0x40.
    for (u32 i = 0; i < std::size(fields); ++i)
      le32(4 + 4 * i, fields[i]);
    for (u32 i = 0; i < 16; ++i)
    {
      // Unlike the little-endian fields above, the coefficients are stored high byte first: -0x200
      // becomes FE 00.
      header[kCoefOffset + 2 * i] = static_cast<u8>(static_cast<u16>(kCoefs[i]) >> 8);
      header[kCoefOffset + 2 * i + 1] = static_cast<u8>(kCoefs[i]);
    }
    std::FILE* file = std::fopen(in.c_str(), "wb");
    if (file == nullptr)
    {
      state.SkipWithError("cannot write the GENH file");
      return;
    }
    std::fwrite(header.data(), 1, header.size(), file);
    for (u32 voice = 0; voice < kVoices; ++voice)
    {
      // The voices follow one another in a single channel, and each second is written 60 times
      // where the emulated voice would loop. The data comes to 70225920 bytes.
      const std::vector<u8> stream = Stream(voice);
      for (u32 second = 0; second < kSeconds; ++second)
        std::fwrite(stream.data(), 1, stream.size(), file);
    }
    // Closing flushes the data before ffmpeg reads the file.
    std::fclose(file);
  }
  const std::string command = "ffmpeg -hide_banner -loglevel error -y -i '" + in + "' -f null -";
  for (auto _ : state)
  {
    // A non-zero status marks the benchmark as failed and leaves the loop rather than the
    // function, so the folder is still removed.
    if (std::system(command.c_str()) != 0)
    {
      state.SkipWithError("ffmpeg failed");
      break;
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(FFmpegDecodesTheSameSixtyFourMinutes)->Unit(benchmark::kMillisecond);
} // namespace
BENCHMARK_MAIN();
