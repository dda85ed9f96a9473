#pragma once

#include "Core/HW/DSPHLE/UCodes.h"

namespace Memory
{
class MemoryManager;
}

namespace DSP::HLE
{
// The two constants of the GBA's boot protocol mixed into the boot key: the words "sedo" and
// "Kawa" of its key "Kawasedo", read as little-endian 32-bit values.
constexpr u32 kGbaBootKey1 = 0x6F646573;
constexpr u32 kGbaBootKey2 = 0x6177614B;

// Answers a Game Boy Advance's boot-key request from the five parameter words at an address.
void ComputeGbaBootKey(Memory::MemoryManager& memory, u32 address);

class GBAUCode final : public UCodeInterface
{
public:
  GBAUCode(DSPHLE& dsphle, u32 crc);

  void Initialize() override;
  void HandleMail(u32 mail) override;
  void Update() override;
  void DoState(PointerWrap& p) override;

private:
  enum class MailState : u32
  {
    WaitingForRequest,
    WaitingForAddress,
    WaitingForNextTask,
  };

  MailState m_mail_state = MailState::WaitingForRequest;
};
} // namespace DSP::HLE
