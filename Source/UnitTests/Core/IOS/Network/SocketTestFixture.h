#pragma once

// A Wii-mode console whose socket manager the tests drive with request blocks written into
// guest memory, as the network devices hand them on.

#include <chrono>
#include <string>
#include <vector>

#include <poll.h>

#include "../KernelFixture.h"
#include "Core/IOS/Network/Socket.h"
#include "LoopbackPeers.h"

class SocketTestFixture : public KernelFixture
{
protected:
  using NetworkOperation = IOS::HLE::NetworkOperation;
  struct Vector
  {
    u32 address;
    u32 size;
  };

  IOS::HLE::SocketManager& Manager() { return *Kernel().GetSocketManager(); }

  // A fresh request block for each request of a test.
  u32 NextBlock()
  {
    m_next_block += 0x100;
    return m_next_block;
  }

  u32 QueueIOCtl(s32 number, NetworkOperation operation, u32 in, u32 in_size, u32 out, u32 out_size)
  {
    const u32 block = NextBlock();
    WriteRequest(block, IOS::HLE::IPC_CMD_IOCTL, 0,
                 {static_cast<u32>(operation), in, in_size, out, out_size});
    Manager().QueueOperation(number, IOS::HLE::Request(Memory(), block), operation);
    return block;
  }

  u32 WriteIOCtlV(u32 request, const std::vector<Vector>& in, const std::vector<Vector>& io)
  {
    const u32 block = NextBlock();
    const u32 vectors = block + 0x40;
    WriteRequest(block, IOS::HLE::IPC_CMD_IOCTLV, 0,
                 {request, static_cast<u32>(in.size()), static_cast<u32>(io.size()), vectors});
    u32 at = vectors;
    for (const std::vector<Vector>* list : {&in, &io})
    {
      for (const Vector& vector : *list)
      {
        Memory().Write_U32(vector.address, at);
        Memory().Write_U32(vector.size, at + 4);
        at += 8;
      }
    }
    return block;
  }

  u32 QueueIOCtlV(s32 number, NetworkOperation operation, const std::vector<Vector>& in,
                  const std::vector<Vector>& io)
  {
    const u32 block = WriteIOCtlV(static_cast<u32>(operation), in, io);
    Manager().QueueOperation(number, IOS::HLE::Request(Memory(), block), operation);
    return block;
  }

  // A guest socket address at address.
  void WriteAddress(u32 address, u16 port, u32 ip = 0x7F000001)
  {
    Memory().Write_U8(8, address);
    Memory().Write_U8(2, address + 1);
    Memory().Write_U16(port, address + 2);
    Memory().Write_U32(ip, address + 4);
  }

  u32 QueueConnect(s32 number, u16 port)
  {
    const u32 in = m_next_buffer += 0x100;
    WriteAddress(in + 8, port);
    return QueueIOCtl(number, NetworkOperation::Connect, in, 16, 0, 0);
  }

  u32 QueueFcntl(s32 number, u32 command, u32 argument)
  {
    const u32 in = m_next_buffer += 0x100;
    Memory().Write_U32(static_cast<u32>(number), in);
    Memory().Write_U32(command, in + 4);
    Memory().Write_U32(argument, in + 8);
    return QueueIOCtl(number, NetworkOperation::Fcntl, in, 12, 0, 0);
  }

  // A send of the text; to the port when it is not 0.
  u32 QueueSend(s32 number, const std::string& text, u32 flags = 0, u16 port = 0)
  {
    const u32 data = m_next_buffer += 0x100;
    const u32 parameters = m_next_buffer += 0x100;
    Memory().CopyToEmu(data, text.data(), text.size());
    Memory().Write_U32(static_cast<u32>(number), parameters);
    Memory().Write_U32(flags, parameters + 4);
    Memory().Write_U32(port != 0 ? 1 : 0, parameters + 8);
    WriteAddress(parameters + 12, port);
    return QueueIOCtlV(number, NetworkOperation::SendTo,
                       {{data, static_cast<u32>(text.size())}, {parameters, 20}}, {});
  }

  // A receive into a buffer of size bytes at kReceiveBuffer; with a source address vector at
  // kSourceAddress when asked.
  u32 QueueReceive(s32 number, u32 size, u32 flags = 0, bool with_source = false)
  {
    const u32 parameters = m_next_buffer += 0x100;
    Memory().Write_U32(static_cast<u32>(number), parameters);
    Memory().Write_U32(flags, parameters + 4);
    std::vector<Vector> io = {{kReceiveBuffer, size}};
    if (with_source)
      io.push_back({kSourceAddress, 8});
    return QueueIOCtlV(number, NetworkOperation::ReceiveFrom, {{parameters, 8}}, io);
  }

  std::string Received(size_t size)
  {
    std::string text(size, '\0');
    Memory().CopyFromEmu(text.data(), kReceiveBuffer, size);
    return text;
  }

  bool Answered(u32 block) { return Memory().Read_U32(block) == IOS::HLE::IPC_REPLY; }
  s32 Result(u32 block) { return static_cast<s32>(Memory().Read_U32(block + 4)); }

  // Updates until the request is answered, waiting between updates for the host socket to have
  // one of the events; its result, or kUnanswered when it stays unanswered.
  s32 UpdateUntilAnswered(u32 block, s32 number, short events = POLLIN, int timeout_ms = 5000)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline)
    {
      Manager().Update();
      if (Answered(block))
        return Result(block);
      LoopbackPeers::WaitFor(Manager().LookupHostSocket(number), events, 20);
    }
    return kUnanswered;
  }

  // A blocking TCP socket connected to the port.
  s32 ConnectedSocket(u16 port)
  {
    const s32 number = Manager().CreateSocket(2, 1, 0);
    EXPECT_GE(number, 0);
    EXPECT_EQ(UpdateUntilAnswered(QueueConnect(number, port), number, POLLOUT), 0);
    return number;
  }

  static constexpr s32 kUnanswered = 0x7FFFFFFF;
  static constexpr u32 kReceiveBuffer = 0x00600000;
  static constexpr u32 kSourceAddress = 0x00680000;

  u32 m_next_block = 0x00100000;
  u32 m_next_buffer = 0x00400000;
};
