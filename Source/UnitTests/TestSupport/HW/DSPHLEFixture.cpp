/*
 * Drives the HLE DSP on a started machine with a silent audio backend. Tests pass the boot
 * greeting once, swap microcodes by hash through StartUCode, and inspect the current and last one,
 * the interrupt bit or the saved state.
 */
#include "TestSupport/HW/DSPHLEFixture.h"

#include <bit>
#include <string>

#include "AudioCommon/AudioCommon.h"
#include "Common/Config/Config.h"
#include "Common/Math/Hash.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DSPHLE/UCodes.h"
#include "TestSupport/SavestateBuffer.h"

// length must be at least 9, as length - 9 is unsigned. The filler's hash ends up rotated by 27,
// and need is what the tail must add by xor. For need 0x80000001, bits 31 and 0 fall to tail[0] as
// bits 4 and 5, giving 0x30, and the other eight bytes are 0.
std::vector<u8> CodeWithCRC(u32 crc, u32 length)
{
  // The hash is linear: the last nine bytes reach every bit, eight of them three bits each at
  // rotations 3 to 24, the first all eight at rotation 27.
  std::vector<u8> code(length);
  for (u32 i = 0; i + 9 < length; ++i)
    code[i] = static_cast<u8>(i * 7 + 3);
  const u32 prefix = Common::HashRotateXor(code.data(), length - 9);
  const u32 need = crc ^ std::rotl(prefix, 27);
  u8* tail = code.data() + length - 9;
  tail[0] = static_cast<u8>(std::rotr(need, 27));
  for (u32 k = 1; k <= 8; ++k)
    tail[9 - k] = static_cast<u8>((need >> (3 * k)) & 7);
  return code;
}

void DSPHLEFixture::SetUp()
{
  BlockFixture::SetUp();
  Config::SetCurrent(Config::MAIN_AUDIO_BACKEND, std::string("No Audio Output"));
  AudioCommon::InitSoundStream(m_system);
}

void DSPHLEFixture::TearDown()
{
  AudioCommon::ShutdownSoundStream(m_system);
  BlockFixture::TearDown();
}

// The cast is unchecked and holds only while the machine runs the HLE emulator.
DSP::HLE::DSPHLE& DSPHLEFixture::HLE()
{
  return *static_cast<DSP::HLE::DSPHLE*>(m_system.GetDSP().GetDSPEmulator());
}

u32 DSPHLEFixture::CurrentCRC()
{
  return HLE().GetUCode() ? HLE().GetUCode()->GetUCodeCRC() : DSP::HLE::kNoUCodeCRC;
}

u32 DSPHLEFixture::LastCRC()
{
  return HLE().GetLastUCode() ? HLE().GetLastUCode()->GetUCodeCRC() : DSP::HLE::kNoUCodeCRC;
}

bool DSPHLEFixture::TakeInterrupt()
{
  AdvanceTicks(1);
  const bool raised = (Control() & DSP::DSPManager::kDSPInt) != 0;
  // Writing the interrupt bit back as 1 acknowledges it; kRunning keeps init set in the same
  // write.
  SetControl(kRunning | DSP::DSPManager::kDSPInt);
  return raised;
}

void DSPHLEFixture::Run()
{
  SetControl(kRunning);
  ASSERT_EQ(ReadMail(), 0x8071FEEDu);
}

void DSPHLEFixture::StartUCode(u32 crc)
{
  // The greeting mail is read only before the first microcode, as later calls have none to wait
  // for.
  if (!m_greeted)
    Run();
  m_greeted = true;
  HLE().ReplaceUCode(crc);
}

std::vector<u8> DSPHLEFixture::SaveHLE()
{
  return SaveToBuffer([this](PointerWrap& p) { HLE().DoState(p); });
}

bool DSPHLEFixture::LoadHLE(std::vector<u8>& state)
{
  return LoadFromBuffer(state, [this](PointerWrap& p) { HLE().DoState(p); });
}
