#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/HW/EXI/BBA/TAPServerConnection.h"
#include "Core/HW/EXI/EXI_Device.h"

namespace ExpansionInterface
{
// The modem adapter: the guest writes AT commands and reads the answers; after a dial the
// serial data stream's HDLC frames travel to and from a tapserver process.
class CEXIModem final : public IEXIDevice
{
public:
  explicit CEXIModem(Core::System& system);
  ~CEXIModem() override;

  void SetCS(int cs) override;
  bool IsPresent() const override;
  bool IsInterruptSet() override;
  void ImmWrite(u32 data, u32 size) override;
  u32 ImmRead(u32 size) override;
  void DMAWrite(u32 address, u32 size) override;
  void DMARead(u32 address, u32 size) override;
  // The modem keeps nothing in savestates.
  void DoState(PointerWrap& p) override;

  // Called on the connection's read thread.
  void OnReceivedData(std::string&& data);
  void OnSendComplete();

  class TAPServerNetworkInterface
  {
  public:
    TAPServerNetworkInterface(CEXIModem* modem_ref, const std::string& destination);
    ~TAPServerNetworkInterface();
    TAPServerNetworkInterface(const TAPServerNetworkInterface&) = delete;
    TAPServerNetworkInterface& operator=(const TAPServerNetworkInterface&) = delete;

    bool Activate();
    void Deactivate();
    bool IsActivated();
    // Sends every complete frame of the buffer and removes it.
    bool SendFrame(std::string* send_buffer);
    bool RecvInit();
    void RecvStart();
    void RecvStop();

  private:
    CEXIModem* m_modem_ref;
    TAPServerConnection m_tapserver_if;
  };

private:
  enum Register : u8
  {
    REG_IDENTIFICATION = 0,
    REG_INTERRUPT_MASK = 1,
    REG_INTERRUPT_CAUSE = 2,
    REG_AT_COMMAND_SIZE = 4,
    REG_AT_REPLY_SIZE = 5,
    REG_RECEIVED_SIZE_HIGH = 11,
    REG_RECEIVED_SIZE_LOW = 12,
    REG_THRESHOLD_HIGH = 16,
    REG_THRESHOLD_LOW = 17,
  };
  enum : u8
  {
    CAUSE_AT_REPLY = 0x02,
    CAUSE_SENT = 0x10,
    CAUSE_RECEIVED = 0x20,
  };
  enum : u32
  {
    DESCRIPTOR_NONE = 0xFFFFFFFF,
    DESCRIPTOR_RESET = 0x00008000,
    KIND_AT = 3,
    KIND_NETWORK = 8,
  };

  static bool IsWrite(u32 descriptor) { return descriptor & 0x40000000; }
  static bool IsData(u32 descriptor) { return descriptor & 0x20000000; }
  static u32 RegisterOf(u32 descriptor) { return (descriptor >> 24) & 0x1F; }
  static u32 KindOf(u32 descriptor) { return (descriptor >> 24) & 0x0F; }
  static u32 BytesLeft(u32 descriptor) { return (descriptor >> 8) & 0xFFFF; }
  void ConsumeTransferBytes(u32 size);

  void HandleReadTransfer(u8* destination, u32 size);
  void HandleWriteTransfer(const u8* source, u32 size);
  void RunAllPendingATCommands();
  void UpdateATReplyRegisters();
  void SetCauseBits(u8 bits, bool set);
  void ScheduleInterruptUpdate(bool from_cpu);
  void OnReceiveBufferSizeChangedLocked(bool from_cpu);

  std::unique_ptr<TAPServerNetworkInterface> m_network_interface;
  u32 m_transfer_descriptor = DESCRIPTOR_NONE;
  std::string m_at_command_data;
  std::string m_at_reply_data;
  std::string m_send_buffer;
  std::mutex m_receive_buffer_lock;
  std::string m_receive_buffer;
  // Register 2 is changed on both threads; every register is atomic so a read beside a change
  // is never torn.
  std::array<std::atomic<u8>, 32> m_registers{};
};
} // namespace ExpansionInterface
