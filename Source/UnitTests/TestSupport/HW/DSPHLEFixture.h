#pragma once
// The HLE DSP of the started machine, driven as a guest would: mails through the DSP interface's
// mailbox registers, the control register, the DSP interrupt bit; code blobs with a chosen hash.

#include <vector>

#include "Common/CommonTypes.h"
#include "Core/HW/DSPHLE/DSPHLE.h"
#include "TestSupport/HW/DSPInterfaceFixture.h"

// Code bytes of that length whose rotate-xor hash is crc.
std::vector<u8> CodeWithCRC(u32 crc, u32 length);

class DSPHLEFixture : public DSPInterfaceFixture
{
protected:
  // Control with init kept set, so that writes do not start the INIT microcode.
  static constexpr u16 kRunning = DSP::HLE::DSPHLE::kControlInit;

  void SetUp() override;
  void TearDown() override;

  DSP::HLE::DSPHLE& HLE();
  u32 CurrentCRC();
  u32 LastCRC();

  // Whether the DSP interrupt has been raised (one tick later); clears it.
  bool TakeInterrupt();
  // Past the boot ROM's greeting, with halt cleared.
  void Run();
  // The microcode of that hash in place of the current one, past the greeting the first time.
  void StartUCode(u32 crc);
  std::vector<u8> SaveHLE();
  bool LoadHLE(std::vector<u8>& state);

private:
  bool m_greeted = false;
};
