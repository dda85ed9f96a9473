#pragma once

// The test device "/dev/test/echo": read fills the buffer with its byte offsets, write answers
// the sum of its bytes, seek the offset plus the mode, ioctl 1 copies the input buffer to the
// output buffer, ioctlv 1 writes the sum of the in vectors' bytes into the one io vector, and
// ioctl 2 is answered later, from another thread, after a millisecond.

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Swap.h"
#include "Common/Thread/Event.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/Device.h"
#include "Core/IOS/IOS.h"
#include "Core/System.h"

class EchoDevice final : public IOS::HLE::Device
{
public:
  static constexpr u32 kCopy = 1;
  static constexpr u32 kLater = 2;
  static constexpr u32 kSum = 1;
  static constexpr s32 kLateResult = 0x77;
  // Long enough that a request posted just after the late one is answered first.
  static constexpr s64 kLateDelay = 1'000'000;

  explicit EchoDevice(IOS::HLE::EmulationKernel& ios) : Device(ios, "/dev/test/echo") {}
  ~EchoDevice() override { JoinLate(); }

  std::optional<IOS::HLE::IPCReply> Read(const IOS::HLE::ReadWriteRequest& request) override
  {
    ++calls;
    for (u32 i = 0; i < request.size; ++i)
      Memory().Write_U8(static_cast<u8>(i), request.buffer + i);
    return IOS::HLE::IPCReply{static_cast<s32>(request.size)};
  }

  std::optional<IOS::HLE::IPCReply> Write(const IOS::HLE::ReadWriteRequest& request) override
  {
    ++calls;
    return IOS::HLE::IPCReply{static_cast<s32>(Sum(request.buffer, request.size))};
  }

  std::optional<IOS::HLE::IPCReply> Seek(const IOS::HLE::SeekRequest& request) override
  {
    ++calls;
    return IOS::HLE::IPCReply{static_cast<s32>(request.offset + request.mode)};
  }

  std::optional<IOS::HLE::IPCReply> IOCtl(const IOS::HLE::IOCtlRequest& request) override
  {
    ++calls;
    if (request.request == kCopy)
    {
      std::vector<u8> bytes(std::min(request.buffer_in_size, request.buffer_out_size));
      Memory().CopyFromEmu(bytes.data(), request.buffer_in, bytes.size());
      Memory().CopyToEmu(request.buffer_out, bytes.data(), bytes.size());
      return IOS::HLE::IPCReply{static_cast<s32>(request.buffer_in_size)};
    }
    if (request.request == kLater)
    {
      JoinLate();
      late_answered.Reset();
      m_late = std::thread(
          [this, request]
          {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m_ios.EnqueueIPCReply(request, kLateResult, kLateDelay,
                                  CoreTiming::FromThread::NON_CPU);
            late_answered.Set();
          });
      return std::nullopt;
    }
    return Device::IOCtl(request);
  }

  std::optional<IOS::HLE::IPCReply> IOCtlV(const IOS::HLE::IOCtlVRequest& request) override
  {
    ++calls;
    if (request.request != kSum || !request.HasNumberOfValidVectors(request.in_vectors.size(), 1))
      return Device::IOCtlV(request);
    u32 sum = 0;
    for (const auto& vector : request.in_vectors)
      sum += Sum(vector.address, vector.size);
    const auto& out = request.io_vectors[0];
    if (out.size < 4)
      return IOS::HLE::IPCReply{IOS::HLE::IPC_EINVAL};
    Memory().Write_U32(sum, out.address);
    return IOS::HLE::IPCReply{
        static_cast<s32>(request.in_vectors.size() + request.io_vectors.size())};
  }

  void Update() override { ++updates; }
  void UpdateWantDeterminism(bool want) override { wants_determinism = want; }

  void JoinLate()
  {
    if (m_late.joinable())
      m_late.join();
  }

  int calls = 0;
  int updates = 0;
  std::optional<bool> wants_determinism;
  Common::Event late_answered;

private:
  Memory::MemoryManager& Memory() { return m_ios.GetSystem().GetMemory(); }

  u32 Sum(u32 address, u32 size)
  {
    u32 sum = 0;
    for (u32 i = 0; i < size; ++i)
      sum += Memory().Read_U8(address + i);
    return sum;
  }

  std::thread m_late;
};
