#include "Core/IOS/Network/SSL.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/platform.h>
#include <mbedtls/ssl_internal.h>

#include "Common/Config/Config.h"
#include "Common/Crypto/SHA256.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Network/SocketHeaders.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/Debugger/PPCDebugInterface.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Network/Socket.h"
#include "Core/IOS/Request.h"
#include "Core/NetworkCaptureLogger.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace IOS::HLE
{
// Hashes SHA-1, SHA-224, SHA-256, SHA-384, SHA-512 and RIPEMD-160; every key type and curve; no
// minimum RSA size.
const mbedtls_x509_crt_profile GuestCertificateProfile = {0x1F8, 0x0FFFFFFF, 0x0FFFFFFF, 0};

namespace
{
std::array<SSLContextSlot, NetSSLDevice::kSlotCount> s_slots;
NetSSLDevice::ExpectedDigests s_expected_digests;

// The handshake state in which the client hello has gone out and the server hello is awaited.
constexpr int kAwaitingServerHello = MBEDTLS_SSL_SERVER_HELLO;

struct VectorNeeds
{
  u32 in_count;
  u32 io_count;
  // The least sizes of in-vector 1 (read buffer: none), io-vector 0 and io-vector 1.
  u32 io0_size;
  u32 io1_size;
};

struct RequestInfo
{
  u32 number;
  const char* name;
  VectorNeeds needs;
};

constexpr std::array<RequestInfo, 12> kRequests = {{
    {IOCTLV_NET_SSL_NEW, "IOCTLV_NET_SSL_NEW", {1, 2, 4, 0}},
    {IOCTLV_NET_SSL_CONNECT, "IOCTLV_NET_SSL_CONNECT", {1, 2, 4, 4}},
    {IOCTLV_NET_SSL_DOHANDSHAKE, "IOCTLV_NET_SSL_DOHANDSHAKE", {1, 1, 4, 0}},
    {IOCTLV_NET_SSL_READ, "IOCTLV_NET_SSL_READ", {2, 1, 4, 0}},
    {IOCTLV_NET_SSL_WRITE, "IOCTLV_NET_SSL_WRITE", {1, 2, 4, 0}},
    {IOCTLV_NET_SSL_SHUTDOWN, "IOCTLV_NET_SSL_SHUTDOWN", {1, 1, 4, 0}},
    {IOCTLV_NET_SSL_SETCLIENTCERTDEFAULT, "IOCTLV_NET_SSL_SETCLIENTCERTDEFAULT", {1, 1, 4, 0}},
    {IOCTLV_NET_SSL_REMOVECLIENTCERT, "IOCTLV_NET_SSL_REMOVECLIENTCERT", {1, 1, 4, 0}},
    {IOCTLV_NET_SSL_SETROOTCA, "IOCTLV_NET_SSL_SETROOTCA", {1, 2, 4, 0}},
    {IOCTLV_NET_SSL_SETROOTCADEFAULT, "IOCTLV_NET_SSL_SETROOTCADEFAULT", {1, 1, 4, 0}},
    {IOCTLV_NET_SSL_SETBUILTINROOTCA, "IOCTLV_NET_SSL_SETBUILTINROOTCA", {1, 1, 4, 0}},
    {IOCTLV_NET_SSL_SETBUILTINCLIENTCERT, "IOCTLV_NET_SSL_SETBUILTINCLIENTCERT", {1, 1, 4, 0}},
}};

const RequestInfo* FindRequest(u32 number)
{
  const auto it = std::find_if(kRequests.begin(), kRequests.end(),
                               [number](const RequestInfo& info) { return info.number == number; });
  return it != kRequests.end() ? &*it : nullptr;
}

// The request has the vectors it needs, each inside guest memory.
bool HasVectors(const Memory::MemoryManager& memory, const IOCtlVRequest& request,
                const VectorNeeds& needs)
{
  if (!request.HasNumberOfValidVectors(needs.in_count, needs.io_count))
    return false;
  if (request.in_vectors[0].size < 4 || request.io_vectors[0].size < needs.io0_size ||
      (needs.io_count > 1 && request.io_vectors[1].size < needs.io1_size))
  {
    return false;
  }
  for (const auto* list : {&request.in_vectors, &request.io_vectors})
  {
    for (const IOCtlVRequest::IOVector& vector : *list)
    {
      if (vector.size != 0 && !IsInGuestMemory(memory, vector.address, vector.size))
        return false;
    }
  }
  return true;
}

void LogRequest(const char* name, const IOCtlVRequest& request)
{
  std::string line = name;
  for (size_t i = 0; i < 3; ++i)
  {
    const IOCtlVRequest::IOVector* in =
        i < request.in_vectors.size() ? &request.in_vectors[i] : nullptr;
    const IOCtlVRequest::IOVector* io =
        i < request.io_vectors.size() ? &request.io_vectors[i] : nullptr;
    line +=
        fmt::format(" BufferIn{}: ({:08x}, {}), BufferOut{}: ({:08x}, {})", i, in ? in->address : 0,
                    in ? in->size : 0, i, io ? io->address : 0, io ? io->size : 0);
  }
  INFO_LOG_FMT(IOS_SSL, "{}", line);
}

std::string ErrorText(int code)
{
  char text[257] = {};
  mbedtls_strerror(code, text, sizeof(text) - 1);
  return text;
}

// The slot index named by io-vector 0, when it is 1 to 4 and active.
std::optional<int> ActiveSlot(const Memory::MemoryManager& memory, const IOCtlVRequest& request)
{
  const u32 id = memory.Read_U32(request.io_vectors[0].address);
  if (id < 1 || id > static_cast<u32>(NetSSLDevice::kSlotCount) || !s_slots[id - 1].active)
    return std::nullopt;
  return static_cast<int>(id - 1);
}

void WriteResult(Memory::MemoryManager& memory, const IOCtlVRequest& request, s32 result)
{
  memory.Write_U32(static_cast<u32>(result), request.in_vectors[0].address);
}

void WriteDump(std::string_view host_name, std::string_view suffix, const u8* data, size_t size)
{
  const std::optional<std::string> name = NetSSLDevice::DumpFileName(host_name, suffix);
  if (!name)
  {
    ERROR_LOG_FMT(IOS_SSL, "Not dumping {}: the host name \"{}\" names no file", suffix, host_name);
    return;
  }
  const std::string& folder = File::GetUserPath(File::D_DUMPSSL_IDX);
  File::CreateDirs(folder);
  File::IOFile file(folder + *name, "wb");
  if (!file.WriteBytes(data, size))
    ERROR_LOG_FMT(IOS_SSL, "Failed to write {}{}", folder, *name);
}

std::shared_ptr<Net::NetworkCaptureLogger> CaptureLogger(Core::System& system)
{
  return system.GetPowerPC().GetDebugInterface().GetNetworkCaptureLogger();
}

int RecordPeerCertificate(void* context, mbedtls_x509_crt* certificate, int depth, uint32_t*)
{
  if (depth == 0)
  {
    auto& slot = *static_cast<SSLContextSlot*>(context);
    slot.peer_certificate.assign(certificate->raw.p, certificate->raw.p + certificate->raw.len);
  }
  return 0;
}

void TearDown(SSLContextSlot& slot)
{
  // A guest that closed its socket first may have had the host socket's number handed to
  // another file since.
  const std::shared_ptr<SocketManager> sockets = slot.sockets.lock();
  if (sockets && slot.hostfd != Common::kInvalidHostSocket &&
      sockets->LookupHostSocket(slot.sockfd) == slot.hostfd)
    mbedtls_ssl_close_notify(&slot.ctx);
  mbedtls_x509_crt_free(&slot.cacert);
  mbedtls_x509_crt_free(&slot.clicert);
  mbedtls_pk_free(&slot.pk);
  mbedtls_ssl_session_free(&slot.session);
  mbedtls_ssl_free(&slot.ctx);
  mbedtls_ssl_config_free(&slot.config);
  mbedtls_ctr_drbg_free(&slot.ctr_drbg);
  mbedtls_entropy_free(&slot.entropy);
  slot.hostname.clear();
  slot.peer_certificate.clear();
  slot.sockets.reset();
  slot.sockfd = -1;
  slot.hostfd = Common::kInvalidHostSocket;
  slot.active = false;
}

// Drops the configuration's own certificate and key pairs, and the slot's client chain and key.
void RemoveClientCert(SSLContextSlot& slot)
{
  mbedtls_ssl_key_cert* pair = slot.config.key_cert;
  while (pair)
  {
    mbedtls_ssl_key_cert* next = pair->next;
    mbedtls_free(pair);
    pair = next;
  }
  slot.config.key_cert = nullptr;
  mbedtls_x509_crt_free(&slot.clicert);
  mbedtls_pk_free(&slot.pk);
  mbedtls_x509_crt_init(&slot.clicert);
  mbedtls_pk_init(&slot.pk);
}

// PEM parsing wants the terminating NUL counted in the length.
std::vector<u8> WithTerminator(std::vector<u8> bytes)
{
  if (!bytes.empty() && bytes.back() != 0)
    bytes.push_back(0);
  return bytes;
}

std::string NANDFile(const char* name)
{
  std::string folder = File::GetUserPath(File::D_SESSION_WIIROOT_IDX);
  if (!folder.empty() && folder.back() == '/')
    folder.pop_back();
  return folder + name;
}

std::string GuideSentence()
{
  if (SSLBuiltIn::kNetworkGuideAddress.empty())
    return "Please refer to the guide for setting up Wii networking.";
  return fmt::format("Please refer to {} for instructions on setting up Wii networking.",
                     SSLBuiltIn::kNetworkGuideAddress);
}
} // namespace

NetSSLDevice::NetSSLDevice(EmulationKernel& ios, const std::string& device_name)
    : Device(ios, device_name, DeviceType::Static)
{
  for (SSLContextSlot& slot : s_slots)
  {
    if (slot.active)
      TearDown(slot);
  }
}

NetSSLDevice::~NetSSLDevice()
{
  for (SSLContextSlot& slot : s_slots)
  {
    if (slot.active)
      TearDown(slot);
  }
}

const SSLContextSlot& NetSSLDevice::GetSlot(int index)
{
  return s_slots.at(static_cast<size_t>(index));
}

void NetSSLDevice::SetExpectedDigests(const ExpectedDigests& digests)
{
  s_expected_digests = digests;
}

std::optional<std::string> NetSSLDevice::DumpFileName(std::string_view host_name,
                                                      std::string_view suffix)
{
  if (host_name.find_first_not_of('.') == std::string_view::npos)
    return std::nullopt;
  std::string name(host_name);
  for (char& c : name)
  {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    if (!kept)
      c = '_';
  }
  return name + std::string(suffix);
}

std::optional<IPCReply> NetSSLDevice::IOCtl(const IOCtlRequest& request)
{
  request.Log(GetDeviceName(), Common::Log::LogType::IOS_SSL, Common::Log::LogLevel::LINFO);
  return IPCReply(IPC_SUCCESS);
}

std::optional<IPCReply> NetSSLDevice::IOCtlV(const IOCtlVRequest& request)
{
  if (Core::WantsDeterminism())
    return IPCReply(-1);

  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const RequestInfo* info = FindRequest(request.request);
  if (!info)
  {
    request.DumpUnknown(memory, GetDeviceName(), Common::Log::LogType::IOS_SSL,
                        Common::Log::LogLevel::LERROR);
    return IPCReply(IPC_SUCCESS);
  }
  LogRequest(info->name, request);
  if (!HasVectors(memory, request, info->needs))
  {
    ERROR_LOG_FMT(IOS_SSL, "{}: the request's vectors are missing or too small", info->name);
    return IPCReply(IPC_EINVAL);
  }
  if (info->number == IOCTLV_NET_SSL_NEW)
  {
    WriteResult(memory, request, NewContext(request));
    return IPCReply(IPC_SUCCESS);
  }

  const std::optional<int> index = ActiveSlot(memory, request);
  if (!index)
  {
    if (info->number == IOCTLV_NET_SSL_SETBUILTINCLIENTCERT)
    {
      INFO_LOG_FMT(IOS_SSL, "IOCTLV_NET_SSL_SETBUILTINCLIENTCERT invalid sslID = {}",
                   static_cast<s32>(memory.Read_U32(request.io_vectors[0].address)) - 1);
    }
    WriteResult(memory, request, SSL_ERR_ID);
    return IPCReply(IPC_SUCCESS);
  }
  SSLContextSlot& slot = s_slots[static_cast<size_t>(*index)];

  s32 result = SSL_OK;
  switch (info->number)
  {
  case IOCTLV_NET_SSL_CONNECT:
    result = Connect(request, *index);
    break;
  case IOCTLV_NET_SSL_DOHANDSHAKE:
  case IOCTLV_NET_SSL_READ:
  case IOCTLV_NET_SSL_WRITE:
    m_ios.GetSocketManager()->QueueOperation(slot.sockfd, request,
                                             static_cast<SSLOperation>(info->number));
    return std::nullopt;
  case IOCTLV_NET_SSL_SHUTDOWN:
    TearDown(slot);
    break;
  case IOCTLV_NET_SSL_REMOVECLIENTCERT:
    RemoveClientCert(slot);
    break;
  case IOCTLV_NET_SSL_SETROOTCA:
    result = SetRootCA(request, *index);
    break;
  case IOCTLV_NET_SSL_SETBUILTINROOTCA:
    result = SetBuiltInRootCA(*index);
    break;
  case IOCTLV_NET_SSL_SETBUILTINCLIENTCERT:
    result = SetBuiltInClientCert(*index);
    break;
  default:
    // Setting the default client certificate or root certificate changes nothing.
    break;
  }
  WriteResult(memory, request, result);
  return IPCReply(IPC_SUCCESS);
}

s32 NetSSLDevice::NewContext(const IOCtlVRequest& request)
{
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const u32 verify_option = memory.Read_U32(request.io_vectors[0].address);
  const IOCtlVRequest::IOVector& name_vector = request.io_vectors[1];
  std::string host_name(name_vector.size, '\0');
  memory.CopyFromEmu(host_name.data(), name_vector.address, name_vector.size);
  host_name.resize(std::min(host_name.find('\0'), host_name.size()));
  if (host_name.size() > kMaxHostNameLength)
  {
    ERROR_LOG_FMT(IOS_SSL, "IOCTLV_NET_SSL_NEW: a host name of {} characters is too long",
                  host_name.size());
    return SSL_ERR_FAILED;
  }

  const auto free_slot =
      std::find_if(s_slots.begin(), s_slots.end(), [](const auto& slot) { return !slot.active; });
  if (free_slot == s_slots.end())
    return SSL_ERR_FAILED;
  SSLContextSlot& slot = *free_slot;

  mbedtls_ssl_init(&slot.ctx);
  mbedtls_entropy_init(&slot.entropy);
  mbedtls_ctr_drbg_init(&slot.ctr_drbg);
  const int seeded = mbedtls_ctr_drbg_seed(
      &slot.ctr_drbg, mbedtls_entropy_func, &slot.entropy,
      reinterpret_cast<const unsigned char*>(SSLBuiltIn::kPersonalisation.data()),
      SSLBuiltIn::kPersonalisation.size());
  if (seeded != 0)
  {
    ERROR_LOG_FMT(IOS_SSL, "IOCTLV_NET_SSL_NEW: seeding the generator failed: {}",
                  ErrorText(seeded));
    mbedtls_ssl_free(&slot.ctx);
    mbedtls_ctr_drbg_free(&slot.ctr_drbg);
    mbedtls_entropy_free(&slot.entropy);
    return SSL_ERR_FAILED;
  }
  mbedtls_ssl_session_init(&slot.session);
  mbedtls_x509_crt_init(&slot.cacert);
  mbedtls_x509_crt_init(&slot.clicert);
  mbedtls_pk_init(&slot.pk);

  mbedtls_ssl_config_init(&slot.config);
  mbedtls_ssl_config_defaults(&slot.config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                              MBEDTLS_SSL_PRESET_DEFAULT);
  mbedtls_ssl_conf_rng(&slot.config, mbedtls_ctr_drbg_random, &slot.ctr_drbg);
  mbedtls_ssl_conf_max_version(&slot.config, MBEDTLS_SSL_MAJOR_VERSION_3,
                               MBEDTLS_SSL_MINOR_VERSION_2);
  mbedtls_ssl_conf_cert_profile(&slot.config, &GuestCertificateProfile);
  const bool verify = Config::Get(Config::MAIN_NETWORK_SSL_VERIFY_CERTIFICATES) && verify_option;
  mbedtls_ssl_conf_authmode(&slot.config,
                            verify ? MBEDTLS_SSL_VERIFY_REQUIRED : MBEDTLS_SSL_VERIFY_NONE);
  mbedtls_ssl_conf_renegotiation(&slot.config, MBEDTLS_SSL_RENEGOTIATION_ENABLED);
  mbedtls_ssl_conf_verify(&slot.config, RecordPeerCertificate, &slot);

  slot.hostname = std::move(host_name);
  slot.sockfd = -1;
  slot.hostfd = Common::kInvalidHostSocket;
  slot.system = &m_ios.GetSystem();
  slot.active = true;
  return static_cast<s32>(free_slot - s_slots.begin()) + 1;
}

s32 NetSSLDevice::Connect(const IOCtlVRequest& request, int index)
{
  SSLContextSlot& slot = s_slots[static_cast<size_t>(index)];
  // A second connect starts the context over rather than setting it up again.
  const int setup = slot.ctx.conf ? mbedtls_ssl_session_reset(&slot.ctx)
                                  : mbedtls_ssl_setup(&slot.ctx, &slot.config);
  if (setup != 0)
  {
    ERROR_LOG_FMT(IOS_SSL, "IOCTLV_NET_SSL_CONNECT: {}", ErrorText(setup));
    return SSL_ERR_FAILED;
  }
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  slot.sockfd = static_cast<s32>(memory.Read_U32(request.io_vectors[1].address));
  slot.hostfd = m_ios.GetSocketManager()->LookupHostSocket(slot.sockfd);
  slot.sockets = m_ios.GetSocketManager();
  slot.system = &m_ios.GetSystem();
  slot.peer_certificate.clear();
  INFO_LOG_FMT(IOS_SSL, "IOCTLV_NET_SSL_CONNECT socket = {}", slot.sockfd);
  mbedtls_ssl_set_bio(&slot.ctx, &slot, SSLSendCallback, SSLReceiveCallback, nullptr);
  return SSL_OK;
}

s32 NetSSLDevice::SetRootCA(const IOCtlVRequest& request, int index)
{
  SSLContextSlot& slot = s_slots[static_cast<size_t>(index)];
  Memory::MemoryManager& memory = m_ios.GetSystem().GetMemory();
  const IOCtlVRequest::IOVector& der = request.io_vectors[1];
  std::vector<u8> bytes(der.size);
  memory.CopyFromEmu(bytes.data(), der.address, der.size);
  const int ret = mbedtls_x509_crt_parse_der(&slot.cacert, bytes.data(), bytes.size());
  if (Config::Get(Config::MAIN_NETWORK_SSL_DUMP_ROOT_CA))
    WriteDump(slot.hostname, "_rootca.der", bytes.data(), bytes.size());
  INFO_LOG_FMT(IOS_SSL, "IOCTLV_NET_SSL_SETROOTCA = {}", ret);
  if (ret != 0)
    return SSL_ERR_FAILED;
  mbedtls_ssl_conf_ca_chain(&slot.config, &slot.cacert, nullptr);
  return SSL_OK;
}

s32 NetSSLDevice::SetBuiltInRootCA(int index)
{
  SSLContextSlot& slot = s_slots[static_cast<size_t>(index)];
  const std::vector<u8> bytes = WithTerminator(
      ReadVerifiedFile(NANDFile("/rootca.pem"), s_expected_digests.root_ca, m_cert_error_shown));
  if (bytes.empty())
    m_cert_error_shown = true;
  const int ret = mbedtls_x509_crt_parse(&slot.cacert, bytes.data(), bytes.size());
  INFO_LOG_FMT(IOS_SSL, "IOCTLV_NET_SSL_SETBUILTINROOTCA = {}", ret);
  if (ret != 0)
  {
    mbedtls_x509_crt_free(&slot.cacert);
    mbedtls_x509_crt_init(&slot.cacert);
    return SSL_ERR_FAILED;
  }
  mbedtls_ssl_conf_ca_chain(&slot.config, &slot.cacert, nullptr);
  return SSL_OK;
}

s32 NetSSLDevice::SetBuiltInClientCert(int index)
{
  SSLContextSlot& slot = s_slots[static_cast<size_t>(index)];
  const std::vector<u8> cert = WithTerminator(ReadVerifiedFile(
      NANDFile("/clientca.pem"), s_expected_digests.client_cert, m_cert_error_shown));
  if (cert.empty())
    m_cert_error_shown = true;
  const std::vector<u8> key = WithTerminator(ReadVerifiedFile(
      NANDFile("/clientcakey.pem"), s_expected_digests.client_key, m_cert_error_shown));
  if (key.empty())
    m_cert_error_shown = true;

  RemoveClientCert(slot);
  const int cert_ret = mbedtls_x509_crt_parse(&slot.clicert, cert.data(), cert.size());
  const int key_ret = mbedtls_pk_parse_key(&slot.pk, key.data(), key.size(), nullptr, 0);
  INFO_LOG_FMT(IOS_SSL, "IOCTLV_NET_SSL_SETBUILTINCLIENTCERT = ({}, {})", cert_ret, key_ret);
  if (cert_ret != 0 || key_ret != 0 ||
      mbedtls_ssl_conf_own_cert(&slot.config, &slot.clicert, &slot.pk) != 0)
  {
    RemoveClientCert(slot);
    return SSL_ERR_FAILED;
  }
  return SSL_OK;
}

std::vector<u8> NetSSLDevice::ReadVerifiedFile(const std::string& path,
                                               const std::optional<SSLBuiltIn::Digest>& expected,
                                               bool silent)
{
  std::vector<u8> bytes;
  File::IOFile file(path, "rb");
  const u64 size = file.IsOpen() ? file.GetSize() : 0;
  bytes.resize(static_cast<size_t>(size));
  if (!file.IsOpen() || !file.ReadBytes(bytes.data(), bytes.size()))
  {
    ERROR_LOG_FMT(IOS_SSL, "Failed to read {}", path);
    if (!silent)
    {
      PanicAlertFmtT(MASTER, "IOS: Could not read a file required for SSL services ({0}). {1}",
                     path, GuideSentence());
    }
    return {};
  }

  const Common::SHA256::Digest words = Common::SHA256::CalculateDigest(bytes);
  SSLBuiltIn::Digest digest{};
  for (size_t i = 0; i < words.size(); ++i)
  {
    for (size_t b = 0; b < 4; ++b)
      digest[4 * i + b] = static_cast<u8>(words[i] >> (24 - 8 * b));
  }
  if (!expected || digest != *expected)
  {
    ERROR_LOG_FMT(IOS_SSL, "Wrong hash for {}", path);
    if (!silent)
    {
      PanicAlertFmtT(MASTER, "IOS: A file required for SSL services ({0}) is invalid. {1}", path,
                     GuideSentence());
    }
    return {};
  }
  return bytes;
}

s32 NetSSLDevice::ExecuteQueuedOperation(WiiSocket& socket, EmulationKernel& kernel,
                                         const IOCtlVRequest& request, SSLOperation operation)
{
  Memory::MemoryManager& memory = kernel.GetSystem().GetMemory();
  const RequestInfo* info = FindRequest(static_cast<u32>(operation));
  // The guest may have changed the request block while it waited.
  if (!info || !HasVectors(memory, request, info->needs))
    return IPC_EINVAL;
  const std::optional<int> index = ActiveSlot(memory, request);
  if (!index)
  {
    WriteResult(memory, request, SSL_ERR_ID);
    return IPC_SUCCESS;
  }
  SSLContextSlot& slot = s_slots[static_cast<size_t>(*index)];
  // The transport goes to the socket the operation was queued on, which the guest may have
  // closed and opened again since the connect.
  slot.hostfd = socket.GetHostSocket();
  mbedtls_ssl_context& ctx = slot.ctx;
  const bool blocking = !socket.IsNonBlocking();
  // A retry result is the IPC result of a blocking socket, which keeps the request queued; a
  // non-blocking socket is answered at once and the guest reads the result word.
  const auto answer = [&](s32 word)
  {
    WriteResult(memory, request, word);
    return blocking ? word : IPC_SUCCESS;
  };
  const auto transfer_result = [&](int ret) -> s32
  {
    if (ret == MBEDTLS_ERR_SSL_WANT_READ)
      return answer(SSL_ERR_RAGAIN);
    if (ret == MBEDTLS_ERR_SSL_WANT_WRITE)
      return answer(SSL_ERR_WAGAIN);
    WriteResult(memory, request, ret > 0 ? ret : ret == 0 ? SSL_ERR_ZERO : SSL_ERR_FAILED);
    return IPC_SUCCESS;
  };

  switch (operation)
  {
  case SSLOperation::Handshake:
  {
    switch (socket.RefreshConnectState())
    {
    case WiiSocket::ConnectState::Connecting:
      WriteResult(memory, request, SSL_ERR_RAGAIN);
      return SSL_ERR_RAGAIN;
    case WiiSocket::ConnectState::None:
    case WiiSocket::ConnectState::Error:
      WriteResult(memory, request, SSL_ERR_SYSCALL);
      return SSL_ERR_SYSCALL;
    case WiiSocket::ConnectState::Connected:
      break;
    }
    const int ret = mbedtls_ssl_handshake(&ctx);
    if (ret != 0)
      ERROR_LOG_FMT(IOS_SSL, "IOCTLV_NET_SSL_DOHANDSHAKE: {}", ErrorText(ret));
    s32 result = IPC_SUCCESS;
    switch (ret)
    {
    case 0:
      WriteResult(memory, request, SSL_OK);
      break;
    case MBEDTLS_ERR_SSL_WANT_READ:
      result = answer(SSL_ERR_RAGAIN);
      break;
    case MBEDTLS_ERR_SSL_WANT_WRITE:
      result = answer(SSL_ERR_WAGAIN);
      break;
    case MBEDTLS_ERR_X509_CERT_VERIFY_FAILED:
    {
      const u32 flags = mbedtls_ssl_get_verify_result(&ctx);
      char description[257] = {};
      mbedtls_x509_crt_verify_info(description, sizeof(description) - 1, "", flags);
      ERROR_LOG_FMT(IOS_SSL, "MBEDTLS_ERR_X509_CERT_VERIFY_FAILED (verify_result = {}): {}", flags,
                    description);
      s32 code = SSL_ERR_FAILED;
      if (flags & MBEDTLS_X509_BADCERT_CN_MISMATCH)
        code = SSL_ERR_VCOMMONNAME;
      else if (flags & MBEDTLS_X509_BADCERT_NOT_TRUSTED)
        code = SSL_ERR_VROOTCA;
      else if (flags & MBEDTLS_X509_BADCERT_REVOKED)
        code = SSL_ERR_VCHAIN;
      else if (flags & (MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_FUTURE))
        code = SSL_ERR_VDATE;
      result = answer(code);
      break;
    }
    default:
      WriteResult(memory, request, SSL_ERR_FAILED);
      break;
    }
    // Once the handshake completes, the negotiated session has moved out and nothing is
    // dumped.
    if (Config::Get(Config::MAIN_NETWORK_SSL_DUMP_PEER_CERT) && ctx.session_negotiate)
    {
      const mbedtls_x509_crt* peer = ctx.session_negotiate->peer_cert;
      const std::vector<u8>& seen = slot.peer_certificate;
      if (peer)
        WriteDump(ctx.hostname ? ctx.hostname : "", "_peercert.der", peer->raw.p, peer->raw.len);
      else if (!seen.empty())
        WriteDump(ctx.hostname ? ctx.hostname : "", "_peercert.der", seen.data(), seen.size());
    }
    INFO_LOG_FMT(IOS_SSL, "IOCTLV_NET_SSL_DOHANDSHAKE = ({}) socket = {}", ret, slot.sockfd);
    return result;
  }
  case SSLOperation::Read:
  {
    const IOCtlVRequest::IOVector& buffer = request.in_vectors[1];
    u8* data = memory.GetPointerForRange(buffer.address, buffer.size);
    const int ret =
        data ? mbedtls_ssl_read(&ctx, data, buffer.size) : MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
    if (ret >= 0)
      CaptureLogger(kernel.GetSystem())
          ->CaptureDecryptedRead(data, static_cast<size_t>(ret), slot.hostfd);
    INFO_LOG_FMT(IOS_SSL, "IOCTLV_NET_SSL_READ = {}", ret);
    return transfer_result(ret);
  }
  case SSLOperation::Write:
  {
    const IOCtlVRequest::IOVector& buffer = request.io_vectors[1];
    const u8* data = memory.GetPointerForRange(buffer.address, buffer.size);
    const int ret =
        data ? mbedtls_ssl_write(&ctx, data, buffer.size) : MBEDTLS_ERR_SSL_BAD_INPUT_DATA;
    if (ret >= 0)
      CaptureLogger(kernel.GetSystem())
          ->CaptureDecryptedWrite(data, static_cast<size_t>(ret), slot.hostfd);
    INFO_LOG_FMT(IOS_SSL, "IOCTLV_NET_SSL_WRITE = {}", ret);
    return transfer_result(ret);
  }
  }
  return IPC_SUCCESS;
}

int SSLSendCallback(void* context, const unsigned char* data, size_t length)
{
  auto& slot = *static_cast<SSLContextSlot*>(context);
  if (slot.ctx.state == kAwaitingServerHello)
    mbedtls_ssl_set_hostname(&slot.ctx, slot.hostname.c_str());
  // A peer that has gone away gives an error, not a SIGPIPE for the process.
  const auto sent =
      send(slot.hostfd, reinterpret_cast<const char*>(data),
           static_cast<int>(std::min<size_t>(length, 0x7FFFFFFF)), Common::kSendWithoutSignal);
  if (sent < 0)
  {
    if (Common::LastSocketErrorIsTransient())
      return MBEDTLS_ERR_SSL_WANT_WRITE;
    const int error = Common::LastSocketError();
    if (error == VELMORA_SOCKET_ERROR(ECONNRESET) || error == EPIPE)
      return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_SEND_FAILED;
  }
  if (sent > 0 && !Config::Get(Config::MAIN_NETWORK_SSL_DUMP_WRITE) && slot.system)
    CaptureLogger(*slot.system)
        ->CaptureWrite(data, static_cast<size_t>(sent), slot.hostfd, nullptr);
  return static_cast<int>(sent);
}

int SSLReceiveCallback(void* context, unsigned char* buffer, size_t length)
{
  auto& slot = *static_cast<SSLContextSlot*>(context);
  // The TLS library keeps a socket in an int on both hosts.
  mbedtls_net_context net{static_cast<int>(slot.hostfd)};
  const int received = mbedtls_net_recv(&net, buffer, length);
  if (received > 0 && !Config::Get(Config::MAIN_NETWORK_SSL_DUMP_READ) && slot.system)
    CaptureLogger(*slot.system)
        ->CaptureRead(buffer, static_cast<size_t>(received), slot.hostfd, nullptr);
  return received;
}
} // namespace IOS::HLE
