#pragma once

// "/dev/net/ssl": TLS client sessions for Wii software over the sockets it opened through
// "/dev/net/ip/top". Four contexts live in one table for the whole process; contexts are set up
// and torn down at once, while the handshake, reads and writes are queued on the guest socket
// in the socket manager and run by its update. Every answer the guest reads is a result word
// written into its first in-vector.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "Common/CommonTypes.h"
#include "Common/Network/SocketHeaders.h"
#include "Core/IOS/Device.h"
#include "Core/IOS/Network/SSLBuiltInFiles.h"

namespace Core
{
class System;
}

namespace IOS::HLE
{
class SocketManager;
class WiiSocket;
enum class SSLOperation : u32;

// The result words of the SSL device.
enum SSLResult : s32
{
  SSL_OK = 0,
  SSL_ERR_FAILED = -1,
  SSL_ERR_RAGAIN = -2,
  SSL_ERR_WAGAIN = -3,
  SSL_ERR_SYSCALL = -5,
  SSL_ERR_ZERO = -6,
  SSL_ERR_ID = -8,
  SSL_ERR_VCOMMONNAME = -9,
  SSL_ERR_VROOTCA = -10,
  SSL_ERR_VCHAIN = -11,
  SSL_ERR_VDATE = -12,
};

enum SSLIOCtlV : u32
{
  IOCTLV_NET_SSL_NEW = 1,
  IOCTLV_NET_SSL_CONNECT = 2,
  IOCTLV_NET_SSL_DOHANDSHAKE = 3,
  IOCTLV_NET_SSL_READ = 4,
  IOCTLV_NET_SSL_WRITE = 5,
  IOCTLV_NET_SSL_SHUTDOWN = 6,
  IOCTLV_NET_SSL_SETCLIENTCERTDEFAULT = 8,
  IOCTLV_NET_SSL_REMOVECLIENTCERT = 9,
  IOCTLV_NET_SSL_SETROOTCA = 10,
  IOCTLV_NET_SSL_SETROOTCADEFAULT = 11,
  IOCTLV_NET_SSL_SETBUILTINROOTCA = 13,
  IOCTLV_NET_SSL_SETBUILTINCLIENTCERT = 14,
};

struct SSLContextSlot
{
  mbedtls_ssl_context ctx;
  mbedtls_ssl_config config;
  mbedtls_ssl_session session;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context ctr_drbg;
  mbedtls_x509_crt cacert;
  mbedtls_x509_crt clicert;
  mbedtls_pk_context pk;
  s32 sockfd = -1;
  Common::HostSocket hostfd = Common::kInvalidHostSocket;
  std::string hostname;
  // The server's certificate as verification saw it: the session keeps it only once it is
  // trusted, and a failed verification is dumped too.
  std::vector<u8> peer_certificate;
  bool active = false;
  // The console whose capture logger sees the slot's traffic; set by the connect request.
  Core::System* system = nullptr;
  // The sockets of the connect request: the close-notify of a shutdown goes out only while the
  // guest socket still holds the host socket the context was connected to.
  std::weak_ptr<SocketManager> sockets;
};

// The verification profile of every context: hashes SHA-1 and better, any key and curve.
extern const mbedtls_x509_crt_profile GuestCertificateProfile;

class NetSSLDevice final : public Device
{
public:
  static constexpr int kSlotCount = 4;
  // The host name field of a slot holds at most this many characters.
  static constexpr u32 kMaxHostNameLength = 255;

  struct ExpectedDigests
  {
    std::optional<SSLBuiltIn::Digest> root_ca = SSLBuiltIn::kRootCADigest;
    std::optional<SSLBuiltIn::Digest> client_cert = SSLBuiltIn::kClientCertDigest;
    std::optional<SSLBuiltIn::Digest> client_key = SSLBuiltIn::kClientKeyDigest;
  };

  NetSSLDevice(EmulationKernel& ios, const std::string& device_name);
  ~NetSSLDevice() override;

  std::optional<IPCReply> IOCtl(const IOCtlRequest& request) override;
  std::optional<IPCReply> IOCtlV(const IOCtlVRequest& request) override;

  // The file's bytes when they could be read whole and their SHA-256 is the expected one;
  // otherwise empty, with an error line and, unless silent, a Warning alert. An unknown
  // expected digest refuses every file.
  static std::vector<u8> ReadVerifiedFile(const std::string& path,
                                          const std::optional<SSLBuiltIn::Digest>& expected,
                                          bool silent);

  // Runs one attempt of a queued handshake, read or write; the IPC result, the result word
  // written into the request.
  static s32 ExecuteQueuedOperation(WiiSocket& socket, EmulationKernel& kernel,
                                    const IOCtlVRequest& request, SSLOperation operation);

  // The digests the built-in files are checked against; tests give their own.
  static void SetExpectedDigests(const ExpectedDigests& digests);

  // The dump file name for a guest host name, or nothing when the name cannot name a file in
  // the dump folder: characters other than letters, digits, '.', '-' and '_' become '_', and a
  // name that is empty or only dots is refused.
  static std::optional<std::string> DumpFileName(std::string_view host_name,
                                                 std::string_view suffix);

  static const SSLContextSlot& GetSlot(int index);

private:
  s32 NewContext(const IOCtlVRequest& request);
  s32 Connect(const IOCtlVRequest& request, int index);
  s32 SetRootCA(const IOCtlVRequest& request, int index);
  s32 SetBuiltInRootCA(int index);
  s32 SetBuiltInClientCert(int index);

  bool m_cert_error_shown = false;
};

// The transport of a connected context, over the slot's host socket.
int SSLSendCallback(void* slot, const unsigned char* data, size_t length);
int SSLReceiveCallback(void* slot, unsigned char* buffer, size_t length);
} // namespace IOS::HLE
