#pragma once

// A Wii-mode console with its IOS kernel and the echo test device registered.

#include <initializer_list>
#include <memory>

#include <gtest/gtest.h>

#include "Core/HW/Memmap.h"
#include "Core/HW/WII_IPC.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Request.h"
#include "EchoDevice.h"
#include "TestSupport/HW/HardwareFixture.h"

class KernelFixture : public HardwareFixture
{
protected:
  void SetUp() override
  {
    HardwareFixture::SetUp();
    StartWii();
  }

  // Starts the console again in Wii mode, with a new kernel and a new echo device.
  void StartWii()
  {
    m_echo.reset();
    StartMachine({.console = GuestMachine::Console::Wii,
                  .hardware = GuestMachine::Hardware::Full,
                  .boot_translation = false});
    ASSERT_NE(m_system.GetIOS(), nullptr);
    m_echo = std::make_shared<EchoDevice>(Kernel());
    Kernel().AddDevice(m_echo);
  }

  void TearDown() override
  {
    if (m_echo)
      m_echo->JoinLate();
    m_echo.reset();
    HardwareFixture::TearDown();
  }

  IOS::HLE::EmulationKernel& Kernel() { return *m_system.GetIOS(); }
  Memory::MemoryManager& Memory() { return m_system.GetMemory(); }

  // A request block at address: the command, the descriptor and the argument words.
  void WriteRequest(u32 address, u32 command, u32 fd, std::initializer_list<u32> arguments)
  {
    for (u32 offset = 0; offset < IOS::HLE::kRequestBlockSize; offset += 4)
      Memory().Write_U32(0, address + offset);
    Memory().Write_U32(command, address);
    Memory().Write_U32(fd, address + 8);
    u32 at = address + 0xC;
    for (const u32 argument : arguments)
    {
      Memory().Write_U32(argument, at);
      at += 4;
    }
  }

  // An open of path, the path placed in the block's second half.
  void WriteOpen(u32 address, const char* path)
  {
    WriteRequest(address, IOS::HLE::IPC_CMD_OPEN, 0, {address + 0x20, 1});
    for (u32 i = 0; i == 0 || path[i - 1] != 0; ++i)
      Memory().Write_U8(static_cast<u8>(path[i]), address + 0x20 + i);
  }

  // Posts the block through the IPC registers, as Wii software does, and takes its
  // acknowledgement.
  void Post(u32 address)
  {
    Write<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCMSG, address);
    Write<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCCTRL, kInterruptsOn | 1);
    ASSERT_EQ(TakeInterrupt(kWait), 0u) << "no acknowledgement";
  }

  // Lets emulated time pass until the next reply is raised and takes it: its address, or 0
  // when none came within the ticks.
  u32 NextReply(s64 ticks = kWait)
  {
    const u32 address = TakeInterrupt(ticks);
    return address == kAcknowledged ? 0 : address;
  }

  // A reply's address, 0 for an acknowledgement, kAcknowledged when nothing came.
  u32 TakeInterrupt(s64 ticks)
  {
    for (s64 waited = 0; waited <= ticks; waited += kStep)
    {
      const u32 control = Read<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCCTRL);
      if ((IPC().GetPPCInterruptFlags() & IOS::WiiIPC::kIPCInterrupt) && (control & 6))
      {
        const bool ack = (control & 2) != 0;
        const u32 address = ack ? 0 : Read<u32>(kIPCBase + IOS::WiiIPC::IPC_ARMMSG);
        Write<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCCTRL, kInterruptsOn | (ack ? 2 : 4));
        Write<u32>(kIPCBase + IOS::WiiIPC::PPC_IRQFLAG, IOS::WiiIPC::kIPCInterrupt);
        return address;
      }
      AdvanceTicks(kStep);
    }
    return kAcknowledged;
  }

  // Posts the block and waits for its reply; the result written into it.
  s32 Call(u32 address)
  {
    Post(address);
    EXPECT_EQ(NextReply(), address);
    return static_cast<s32>(Memory().Read_U32(address + 4));
  }

  IOS::WiiIPC& IPC() { return m_system.GetWiiIPC(); }

  static constexpr u32 kIPCBase = 0x0D000000;
  static constexpr u32 kInterruptsOn = 0x30;
  static constexpr u32 kAcknowledged = 0xFFFFFFFF;
  static constexpr s64 kStep = 1000;
  static constexpr s64 kWait = 200'000;

  std::shared_ptr<EchoDevice> m_echo;
};
