#include "ToyFixture.h"

#include <algorithm>

#include "Core/CoreTiming.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/SystemTimers.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Request.h"

void ToyFixture::SetUp()
{
  HardwareFixture::SetUp();
  StartMachine({.console = GuestMachine::Console::Wii,
                .hardware = GuestMachine::Hardware::Full,
                .boot_translation = false});
  ASSERT_NE(m_system.GetIOS(), nullptr);
}

IOS::HLE::EmulationKernel& ToyFixture::Kernel()
{
  return *m_system.GetIOS();
}

Memory::MemoryManager& ToyFixture::Memory()
{
  return m_system.GetMemory();
}

namespace
{
void WriteBlock(Memory::MemoryManager& memory, u32 block, IOS::HLE::IPCCommandType command)
{
  for (u32 offset = 0; offset < IOS::HLE::kRequestBlockSize; offset += 4)
    memory.Write_U32(0, block + offset);
  memory.Write_U32(command, block);
}
} // namespace

ToyFixture::Reply ToyFixture::Reread(u32 slot, u32 length)
{
  Reply reply;
  const u32 block = BlockOf(slot);
  if (Memory().Read_U32(block) == IOS::HLE::IPC_REPLY)
    reply.result = static_cast<s32>(Memory().Read_U32(block + 4));
  CoreTiming::CoreTimingManager& timing = m_system.GetCoreTiming();
  const u64 ticks_per_second = m_system.GetSystemTimers().GetTicksPerSecond();
  for (const CoreTiming::Event& event : timing.GetPendingEvents())
  {
    if (event.userdata == block)
    {
      reply.delay_us = static_cast<u32>(
          (static_cast<u64>(std::max<s64>(event.time - timing.GetTicks(), 0)) * 1000000 +
           ticks_per_second / 2) /
          ticks_per_second);
    }
  }
  reply.data.resize(length);
  Memory().CopyFromEmu(reply.data.data(), DataOf(slot), length);
  return reply;
}

ToyFixture::Reply ToyFixture::Control(IOS::HLE::USB::Device& device, u8 request_type, u8 request,
                                      u16 length, const std::vector<u8>& data, u32 slot)
{
  if (slot == kFreshSlot)
    slot = m_next_slot++;
  WriteBlock(Memory(), BlockOf(slot), IOS::HLE::IPC_CMD_IOCTLV);
  std::vector<u8> buffer(length, 0);
  std::copy_n(data.begin(), std::min<std::size_t>(data.size(), length), buffer.begin());
  Memory().CopyToEmu(DataOf(slot), buffer.data(), buffer.size());
  auto message = std::make_unique<IOS::HLE::USB::CtrlMessage>(
      Kernel(), IOS::HLE::Request(Memory(), BlockOf(slot)), DataOf(slot));
  message->request_type = request_type;
  message->request = request;
  message->length = length;
  const int submitted = device.SubmitTransfer(std::move(message));
  Reply reply = Reread(slot, length);
  reply.submitted = submitted;
  return reply;
}

ToyFixture::Reply ToyFixture::Interrupt(IOS::HLE::USB::Device& device, u8 endpoint, u32 length,
                                        const std::vector<u8>& data, u32 slot)
{
  if (slot == kFreshSlot)
    slot = m_next_slot++;
  WriteBlock(Memory(), BlockOf(slot), IOS::HLE::IPC_CMD_IOCTLV);
  std::vector<u8> buffer(length, 0xEE);
  std::copy_n(data.begin(), std::min<std::size_t>(data.size(), length), buffer.begin());
  Memory().CopyToEmu(DataOf(slot), buffer.data(), buffer.size());
  auto message = std::make_unique<IOS::HLE::USB::IntrMessage>(
      Kernel(), IOS::HLE::Request(Memory(), BlockOf(slot)), DataOf(slot));
  message->endpoint = endpoint;
  message->length = length;
  const int submitted = device.SubmitTransfer(std::move(message));
  Reply reply = Reread(slot, length);
  reply.submitted = submitted;
  return reply;
}
