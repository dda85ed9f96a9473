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
// The broadband adapter: a network controller whose 4 KiB of registers and receive ring the
// guest reaches over EXI, with a transmit FIFO, carrying Ethernet frames through one host
// network interface.
class CEXIETHERNET final : public IEXIDevice
{
public:
  // In the order the device factory numbers them.
  enum class InterfaceKind
  {
    TAP,
    XLink,
    TAPServer,
    BuiltIn,
    IPC,
  };

  static constexpr std::size_t kMemorySize = 4096;
  static constexpr std::size_t kPageSize = 256;
  static constexpr std::size_t kFifoSize = 1518;
  static constexpr std::size_t kRecvBufferSize = 2048;

  // Controller memory offsets.
  enum Register : u16
  {
    BBA_NCRA = 0x00,
    BBA_NCRB = 0x01,
    BBA_LTPS = 0x04,
    BBA_LRPS = 0x05,
    BBA_IMR = 0x08,
    BBA_IR = 0x09,
    BBA_BP = 0x0A,
    BBA_IOB = 0x10,
    BBA_RWP = 0x16,
    BBA_RRP = 0x18,
    BBA_RHBP = 0x1A,
    BBA_NAFR_PAR0 = 0x20,
    BBA_NAFR_MAR0 = 0x26,
    BBA_NWAYC = 0x30,
    BBA_NWAYS = 0x31,
    BBA_MISC = 0x3D,
    BBA_TXFIFOCNT = 0x3E,
    BBA_WRTXFIFOD = 0x48,
    BBA_MISC2 = 0x50,
  };

  enum : u8
  {
    NCRA_RESET = 0x01,
    NCRA_ST0 = 0x02,
    NCRA_ST1 = 0x04,
    NCRA_SR = 0x08,
    NCRB_PR = 0x01,
    NCRB_AM = 0x04,
    NCRB_AB = 0x10,
    INT_R = 0x02,
    INT_T = 0x04,
    INT_RBF = 0x80,
    MISC2_AUTORCVR = 0x80,
    EXI_INT_BBA = 0x80,
    DESC_BF = 0x01,
    DESC_FO = 0x08,
    DESC_MF = 0x20,
  };

  // A host side for the adapter's frames.
  class NetworkInterface
  {
  public:
    explicit NetworkInterface(CEXIETHERNET* eth_ref) : m_eth_ref(eth_ref) {}
    virtual ~NetworkInterface() = default;
    NetworkInterface(const NetworkInterface&) = delete;
    NetworkInterface& operator=(const NetworkInterface&) = delete;

    virtual bool Activate() = 0;
    virtual void Deactivate() = 0;
    virtual bool IsActivated() = 0;
    // Sends one frame; on success the device's TransmitDone runs before this returns.
    virtual bool SendFrame(const u8* frame, u32 size) = 0;
    virtual bool RecvInit() = 0;
    virtual void RecvStart() = 0;
    virtual void RecvStop() = 0;

  protected:
    CEXIETHERNET* m_eth_ref;
  };

  // Frames to and from a tapserver process.
  class TAPServerNetworkInterface final : public NetworkInterface
  {
  public:
    TAPServerNetworkInterface(CEXIETHERNET* eth_ref, const std::string& destination);

    bool Activate() override;
    void Deactivate() override;
    bool IsActivated() override;
    bool SendFrame(const u8* frame, u32 size) override;
    bool RecvInit() override;
    void RecvStart() override;
    void RecvStop() override;

  private:
    void HandleReceivedFrame(std::string&& data);

    TAPServerConnection m_tapserver_if;
  };

  CEXIETHERNET(Core::System& system, InterfaceKind kind);
  ~CEXIETHERNET() override;

  void SetCS(int cs) override;
  bool IsPresent() const override;
  bool IsInterruptSet() override;
  void ImmWrite(u32 data, u32 size) override;
  u32 ImmRead(u32 size) override;
  void DMAWrite(u32 address, u32 size) override;
  void DMARead(u32 address, u32 size) override;
  void DoState(PointerWrap& p) override;

  // Filled by an interface's receive path before StoreReceivedFrame.
  std::array<u8, kRecvBufferSize> m_recv_buffer{};
  u32 m_recv_buffer_length = 0;
  // Filters the received frame, stores it in the ring and raises the receive interrupt.
  bool StoreReceivedFrame();
  void TransmitDone();
  // A byte of controller memory under its lock, for the interfaces that read the station address
  // and the ring's page pointers.
  u8 ReadControllerByte(u32 offset) const;

  // The bit of the 64-bit multicast hash table that accepts this group address.
  static u32 MulticastHashIndex(const u8* address);

private:
  struct TransferState
  {
    u32 direction = 0;
    u32 region = 0;
    u16 address = 0;
    bool valid = false;
  };

  // Controller memory, guarded by m_memory_lock. Offsets past the memory read as 0 and take no
  // writes; ring pages wrap into it.
  u8 MemoryByte(u32 offset) const;
  void SetMemoryByte(u32 offset, u8 value);
  u16 Pointer(u32 offset) const;
  void SetPointer(u32 offset, u16 value);
  u32 PageOffset(u32 page);
  u16 NextPage(u16 page) const;

  void WriteControllerRegister(u32 data, u32 size);
  // The bytes of data, most significant first, from the transfer address upward.
  void StoreBytes(u32 data, u32 size);
  void WriteExiRegister(u32 data);
  u32 ReadExiRegister();
  void AppendToTransmitFifo(const u8* data, std::size_t size);
  void SendFromFifo();
  bool AcceptsDestination(const u8* destination);

  TransferState m_transfer;
  u8 m_revision = 0;
  u8 m_interrupt_mask = 0;
  std::atomic<u8> m_interrupt{0};
  u16 m_device_id = 0xD107;
  u8 m_exi_register_5 = 0x4E;

  // The receive thread stores frames while the CPU thread reads and writes registers; one
  // (re-entrant: a transmission finishes inside a register write) lock covers both.
  mutable std::recursive_mutex m_memory_lock;
  std::unique_ptr<u8[]> m_memory;
  std::unique_ptr<u8[]> m_tx_fifo;
  std::unique_ptr<NetworkInterface> m_network_interface;
  bool m_logged_page_wrap = false;
};
} // namespace ExpansionInterface
