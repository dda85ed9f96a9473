// "/dev/net/ssl" through request blocks in guest memory, against openssl s_server peers on
// 127.0.0.1 with certificates made by openssl for each run, and the guest's malformed requests.

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../SocketTestFixture.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/Debugger/PPCDebugInterface.h"
#include "Core/IOS/Network/HostSocketTables.h"
#include "Core/IOS/Network/IP/Top.h"
#include "Core/IOS/Network/SSL.h"
#include "Core/Movie.h"
#include "Core/NetworkCaptureLogger.h"
#include "Core/PowerPC/PowerPC.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/PeerProcess.h"

namespace
{
using namespace IOS::HLE;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector and no error, so a comparison with known
// bytes fails on a missing file.
std::vector<u8> ReadBytes(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The certificates of every test, made once by openssl.
struct Certificates
{
  Certificates();
  ~Certificates()
  {
    // The error code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  fs::path folder;
  // Stays false when any openssl step failed; the tests that need certificates then skip.
  bool made = false;

  fs::path File(const std::string& name) const { return folder / name; }
  // Converts the PEM file on first use and keeps the result beside it for later calls. If openssl
  // fails the result is empty, and HandshakeWith would then set no root at all.
  std::vector<u8> Der(const std::string& pem) const
  {
    const std::string der = File(pem).string() + ".der";
    if (!fs::exists(der))
    {
      TestPeer::RunProgram(
          {"openssl", "x509", "-in", File(pem).string(), "-outform", "der", "-out", der});
    }
    return ReadBytes(der);
  }
  SSLBuiltIn::Digest Digest(const std::string& name) const
  {
    const TestPeer::PeerResult result =
        TestPeer::RunProgram({"openssl", "dgst", "-sha256", "-binary", File(name).string()});
    SSLBuiltIn::Digest digest{};
    // Output of any other length is not copied, so a failed openssl run cannot write past the
    // array.
    if (result.out.size() == digest.size())
      std::copy(result.out.begin(), result.out.end(), digest.begin());
    return digest;
  }
};

Certificates::Certificates()
{
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  folder = fs::temp_directory_path() / fmt::format("ssl-certs-{}", getpid());
  fs::create_directories(folder);
  const std::string d = folder.string() + "/";
  // Makes a key and a certificate signed with it, and reports whether openssl exited with 0. The
  // -nodes option leaves the key unencrypted, so the server can load it without asking for a
  // passphrase.
  const auto self_signed =
      [&](const std::string& cert, const std::string& key, const std::string& subject)
  {
    return TestPeer::RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                 "-sha256", "-subj", subject, "-days", "30", "-keyout", d + key,
                                 "-out", d + cert})
               .status == 0;
  };
  // "c.pem" and "other.pem" carry the same name but have different keys. A test that swaps one for
  // the other as root therefore changes only the trust and not the host name.
  bool ok = self_signed("c.pem", "k.pem", "/CN=wc24.test") &&
            self_signed("other.pem", "otherk.pem", "/CN=wc24.test") &&
            self_signed("ca.pem", "cak.pem", "/CN=Velmora Test CA") &&
            self_signed("client.pem", "clientk.pem", "/CN=velmora client");
  // A certificate of the test CA whose validity ended long ago.
  std::ofstream(d + "index.txt").close();
  // "openssl ca" needs a database, a serial number and a configuration on disk. Each stream is a
  // temporary that closes at the end of its statement, so the files are complete before openssl
  // reads them.
  std::ofstream(d + "serial") << "1000\n";
  std::ofstream(d + "ca.cnf") << "[ca]\ndefault_ca = test\n[test]\ndatabase = " << d
                              << "index.txt\nnew_certs_dir = " << d << "\nserial = " << d
                              << "serial\ndefault_md = sha256\npolicy = any\n"
                                 "[any]\ncommonName = supplied\n";
  // First a key and a signing request, then the signature of the test CA. The "ca" command is used
  // because it accepts explicit start and end dates, which makes a certificate that has already
  // expired possible.
  ok = ok &&
       TestPeer::RunProgram({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj",
                             "/CN=wc24.test", "-keyout", d + "ek.pem", "-out", d + "e.csr"})
               .status == 0 &&
       TestPeer::RunProgram({"openssl", "ca", "-batch", "-config", d + "ca.cnf", "-cert",
                             d + "ca.pem", "-keyfile", d + "cak.pem", "-in", d + "e.csr", "-out",
                             d + "e.pem", "-notext", "-startdate", "20200101000000Z", "-enddate",
                             "20200201000000Z"})
               .status == 0;
  made = ok;
}

const Certificates& Certs()
{
  // Built on first use and shared by the whole process, since making the RSA keys is slow. The
  // folder goes away when the process ends.
  static const Certificates certificates;
  return certificates;
}

// An openssl s_server on a free loopback port, up once the constructor returns.
class TLSServer
{
public:
  TLSServer(const std::string& cert, const std::string& key, std::vector<std::string> extra)
      : m_port(LoopbackPeers::ClosedPort())
  {
    // The cipher string lowers the security level to 0, because current OpenSSL releases refuse
    // TLS 1.1 at their default level. With -rev the server sends each line back reversed, which
    // the echo test relies on.
    std::vector<std::string> argv = {"openssl", "s_server",
                                     "-accept", fmt::format("127.0.0.1:{}", m_port),
                                     "-cert",   Certs().File(cert).string(),
                                     "-key",    Certs().File(key).string(),
                                     "-cipher", "DEFAULT:@SECLEVEL=0",
                                     "-rev",    "-quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Start(argv);
  }
  // A peer of the test's own, started with this argv.
  explicit TLSServer(u16 port, const std::vector<std::string>& argv) : m_port(port) { Start(argv); }

  bool Up() const { return m_up; }
  u16 Port() const { return m_port; }
  void Stop() { m_program.reset(); }

private:
  void Start(const std::vector<std::string>& argv)
  {
    m_program = std::make_unique<TestPeer::BackgroundProgram>(argv);
    // Tries to connect up to 300 times with 20 ms between tries, so it gives up after about six
    // seconds. Each probe is a real connection that closes without sending anything, so a peer
    // must survive one and go on accepting.
    for (int i = 0; i < 300 && !m_up; ++i)
    {
      const int probe = socket(AF_INET, SOCK_STREAM, 0);
      const sockaddr_in address = LoopbackPeers::Loopback(m_port);
      m_up = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
      close(probe);
      if (!m_up)
        poll(nullptr, 0, 20);
    }
  }

  u16 m_port;
  bool m_up = false;
  std::unique_ptr<TestPeer::BackgroundProgram> m_program;
};

// Equal to the 0xEE fill of Buffer. A result word that still reads like this was never written by
// the device.
constexpr u32 kUnwritten = 0xEEEEEEEE;

// Sends requests to the device as guest code does. Call adds the result word and the id around a
// request's own vectors, and Run posts the block and drives the sockets until the answer is there.
// The named helpers such as New and Handshake sit on top of Call. The device's slots are static
// and outlive a test, so tests that open contexts close them with ShutdownAll.
class NetSSLTest : public SocketTestFixture
{
protected:
  void SetUp() override
  {
    SocketTestFixture::SetUp();
    m_old_user = File::GetUserPath(File::D_USER_IDX);
    // The dump folder and the session's Wii root both move into the scratch folder before the
    // device is opened, so dumps and built-in certificate files never touch the user's own.
    File::SetUserPath(File::D_USER_IDX, (m_scratch.Path() / "user/").string());
    File::SetUserPath(File::D_SESSION_WIIROOT_IDX, File::GetUserPath(File::D_WIIROOT_IDX));
    File::CreateDirs(File::GetUserPath(File::D_SESSION_WIIROOT_IDX));
    const u32 block = NextBlock();
    WriteOpen(block, "/dev/net/ssl");
    const std::optional<IPCReply> reply = Kernel().HandleIPCCommand(block);
    ASSERT_TRUE(reply && reply->return_value >= 0);
    m_fd = static_cast<u32>(reply->return_value);
  }

  void TearDown() override
  {
    // Settings and expected digests are global to the process and would carry over into the next
    // test, so they go back to the values the other tests count on.
    for (const auto* setting :
         {&Config::MAIN_NETWORK_SSL_DUMP_PEER_CERT, &Config::MAIN_NETWORK_SSL_DUMP_ROOT_CA,
          &Config::MAIN_NETWORK_DUMP_AS_PCAP})
    {
      Config::SetCurrent(*setting, false);
    }
    Config::SetCurrent(Config::MAIN_NETWORK_SSL_VERIFY_CERTIFICATES, true);
    NetSSLDevice::SetExpectedDigests({});
    SocketTestFixture::TearDown();
    File::SetUserPath(File::D_USER_IDX, m_old_user);
  }

  // Hands out guest memory from one rising position and never takes any back. Each buffer has a
  // gap on both sides, and the fill runs 0x40 bytes past its end. From position N, a request for
  // 16 bytes returns N + 0x100 and moves the position to N + 0x300.
  u32 Buffer(u32 size = 0x100)
  {
    const u32 address = m_next_buffer + 0x100;
    m_next_buffer = address + std::max<u32>(size, 0x100) + 0x100;
    Memory().Memset(address, 0xEE, size + 0x40);
    return address;
  }
  u32 Word(u32 value)
  {
    const u32 address = Buffer();
    Memory().Write_U32(value, address);
    return address;
  }
  u32 Bytes(const std::string& bytes)
  {
    const u32 address = Buffer(static_cast<u32>(bytes.size()));
    Memory().CopyToEmu(address, bytes.data(), bytes.size());
    return address;
  }
  u32 Bytes(const std::vector<u8>& bytes) { return Bytes(std::string(bytes.begin(), bytes.end())); }

  // The request's IPC answer: at once, or after the socket updates it needs.
  s32 Run(u32 request, const std::vector<Vector>& in, const std::vector<Vector>& io)
  {
    const u32 block = WriteIOCtlV(request, in, io);
    // WriteIOCtlV takes no descriptor, so the one for "/dev/net/ssl" is put into the block
    // afterwards.
    Memory().Write_U32(m_fd, block + 8);
    const std::optional<IPCReply> reply = Kernel().HandleIPCCommand(block);
    if (reply)
      return reply->return_value;
    // Requests that wait on a socket are finished by the updates of the IP device and not by the
    // SSL device, so that is the one driven here. After 500 rounds of 10 ms, about five seconds,
    // the request counts as unanswered.
    auto& top = *Kernel().GetDeviceByName("/dev/net/ip/top");
    for (int i = 0; i < 500; ++i)
    {
      top.Update();
      if (Answered(block))
        return Result(block);
      poll(nullptr, 0, 10);
    }
    return kUnanswered;
  }

  // A request with a result word and the id; the result word.
  u32 Call(u32 request, u32 id, std::vector<Vector> in = {}, std::vector<Vector> io = {})
  {
    // The result word starts as kUnwritten, so a caller can tell "not written" from any real
    // answer. It must be the first in vector and the id the first io vector, so a request's own
    // vectors follow them. The IPC reply is a separate value and is kept in m_last_ipc.
    const u32 result = Word(kUnwritten);
    in.insert(in.begin(), {result, 4});
    io.insert(io.begin(), {Word(id), 4});
    m_last_ipc = Run(request, in, io);
    return Memory().Read_U32(result);
  }

  s32 New(const std::string& host, u32 verify = 1)
  {
    // For this request the id's place holds the verify value. The host vector includes the NUL, so
    // "wc24.test" is sent as 10 bytes.
    return static_cast<s32>(Call(IOCTLV_NET_SSL_NEW, verify, {},
                                 {{Bytes(host + '\0'), static_cast<u32>(host.size() + 1)}}));
  }
  s32 SetRootCA(u32 id, const std::vector<u8>& der)
  {
    return static_cast<s32>(
        Call(IOCTLV_NET_SSL_SETROOTCA, id, {}, {{Bytes(der), static_cast<u32>(der.size())}}));
  }
  s32 Connect(u32 id, s32 socket)
  {
    // Ties a guest socket to the context and sends nothing to the peer; the socket's own
    // connection is made elsewhere.
    return static_cast<s32>(Call(IOCTLV_NET_SSL_CONNECT, id, {}, {{Word(u32(socket)), 4}}));
  }
  s32 Handshake(u32 id) { return static_cast<s32>(Call(IOCTLV_NET_SSL_DOHANDSHAKE, id)); }
  s32 Write(u32 id, const std::string& text)
  {
    return static_cast<s32>(
        Call(IOCTLV_NET_SSL_WRITE, id, {}, {{Bytes(text), static_cast<u32>(text.size())}}));
  }
  std::string Read(u32 id, u32 size, s32* word)
  {
    const u32 buffer = Buffer(size);
    *word = static_cast<s32>(Call(IOCTLV_NET_SSL_READ, id, {{buffer, size}}));
    // A positive word is the number of bytes read. Zero or an error gives an empty text, and the
    // caller learns which from the word.
    std::string text(*word > 0 ? static_cast<size_t>(*word) : 0, '\0');
    Memory().CopyFromEmu(text.data(), buffer, text.size());
    return text;
  }

  // A context for the host on a socket connected to the server, with the root certificate; the
  // handshake's result word.
  s32 HandshakeWith(const TLSServer& server, const std::string& host,
                    const std::vector<u8>& root_der, u32* id_out = nullptr)
  {
    // The order follows what the handshake needs: a connected socket, a context, its root, and the
    // tie between them. Failures on the way use EXPECT, because ASSERT cannot be used in a
    // function that returns a value.
    const s32 socket = ConnectedSocket(server.Port());
    const s32 id = New(host);
    EXPECT_GE(id, 1);
    if (!root_der.empty())
    {
      EXPECT_EQ(SetRootCA(u32(id), root_der), 0);
    }
    EXPECT_EQ(Connect(u32(id), socket), 0);
    if (id_out)
      *id_out = u32(id);
    return Handshake(u32(id));
  }

  std::string DumpFile(const std::string& name)
  {
    return File::GetUserPath(File::D_DUMPSSL_IDX) + name;
  }

  void ShutdownAll()
  {
    // Covers all four ids whether or not they are in use, and ignores the answers, so it can end
    // any test.
    for (u32 id = 1; id <= 4; ++id)
      Call(IOCTLV_NET_SSL_SHUTDOWN, id);
  }

  TestPeer::ScratchDir m_scratch;
  std::string m_old_user;
  u32 m_fd = 0;
  s32 m_last_ipc = 0;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, and that
// has to be the test itself.
#define REQUIRE_CERTIFICATES()                                                                     \
  if (!Certs().made)                                                                               \
  GTEST_SKIP() << "openssl could not make the test certificates"

TEST_F(NetSSLTest, AHandshakeWithATLS11ServerCarriesTheEcho)
{
  REQUIRE_CERTIFICATES();
  TLSServer server("c.pem", "k.pem", {"-tls1_1"});
  ASSERT_TRUE(server.Up());
  u32 id = 0;
  ASSERT_EQ(HandshakeWith(server, "wc24.test", Certs().Der("c.pem"), &id), 0);
  EXPECT_EQ(m_last_ipc, 0);
  EXPECT_EQ(Write(id, "hello\n"), 6);
  std::string echoed;
  // The reply may arrive in pieces, so reads are joined until five characters are there. The
  // server reverses the line, which turns "hello" into "olleh"; the line end is left out of the
  // comparison.
  for (int i = 0; i < 10 && echoed.size() < 5; ++i)
  {
    s32 word = 0;
    echoed += Read(id, 64, &word);
    ASSERT_GT(word, 0);
  }
  EXPECT_EQ(echoed.substr(0, 5), "olleh");

  // The peer goes away: a write fails with the result word -1 instead of a SIGPIPE that would
  // end the process.
  server.Stop();
  s32 word = 0;
  // The first writes after the peer's end can still succeed, because the host learns of the closed
  // connection only once the peer's side has answered. Hence up to 20 tries, 10 ms apart.
  for (int i = 0; i < 20 && word >= 0; ++i)
  {
    word = Write(id, "again\n");
    poll(nullptr, 0, 10);
  }
  EXPECT_EQ(word, SSL_ERR_FAILED);
  EXPECT_EQ(Call(IOCTLV_NET_SSL_SHUTDOWN, id), 0u);
}

TEST_F(NetSSLTest, AShutdownAfterTheGuestClosedItsSocketSendsNothingToItsSuccessor)
{
  REQUIRE_CERTIFICATES();
  TLSServer server("c.pem", "k.pem", {"-tls1_1"});
  ASSERT_TRUE(server.Up());
  const s32 socket = ConnectedSocket(server.Port());
  // The host's number is noted while the guest socket still exists; it is needed below to prove
  // that the number was used again.
  const s32 host_socket = Manager().LookupHostSocket(socket);
  const s32 id = New("wc24.test");
  ASSERT_EQ(SetRootCA(u32(id), Certs().Der("c.pem")), 0);
  ASSERT_EQ(Connect(u32(id), socket), 0);
  ASSERT_EQ(Handshake(u32(id)), 0);

  // The guest closes its socket first, and the host hands the number to another socket.
  EXPECT_EQ(Manager().RemoveSocket(socket), 0);
  // POSIX gives out the lowest free descriptor, so the pair's first end should get the number just
  // released. The comparison with host_socket checks this premise, without which the test would
  // prove nothing.
  int pair[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(pair[0], host_socket);
  // Closing a TLS session normally sends a closing alert. If the context still used the old
  // number, the alert would arrive at pair[1], where the read below, which does not wait, must
  // find nothing.
  EXPECT_EQ(Call(IOCTLV_NET_SSL_SHUTDOWN, u32(id)), 0u);
  char byte = 0;
  EXPECT_EQ(recv(pair[1], &byte, 1, MSG_DONTWAIT), -1);
  close(pair[0]);
  close(pair[1]);
}

TEST_F(NetSSLTest, HandshakeOutcomesGiveTheirResultWords)
{
  REQUIRE_CERTIFICATES();
  struct Case
  {
    const char* what;
    const char* cert;
    const char* key;
    const char* protocol;
    const char* host;
    const char* root;
    bool verify;
    s32 expected;
  };
  // Each failing case changes one thing against a working handshake, so its result word has a
  // single cause. The expired certificate, for example, comes with its true CA and the right host
  // name. The last case has both a wrong name and a wrong root and still succeeds, so turning
  // verification off must skip both checks.
  const Case cases[] = {
      {"TLS 1.2 only: above the cap", "c.pem", "k.pem", "-tls1_2", "wc24.test", "c.pem", true,
       SSL_ERR_FAILED},
      {"another host name", "c.pem", "k.pem", "-tls1_1", "other.test", "c.pem", true,
       SSL_ERR_VCOMMONNAME},
      {"another CA", "c.pem", "k.pem", "-tls1_1", "wc24.test", "other.pem", true, SSL_ERR_VROOTCA},
      {"expired", "e.pem", "ek.pem", "-tls1_1", "wc24.test", "ca.pem", true, SSL_ERR_VDATE},
      {"verification off", "c.pem", "k.pem", "-tls1_1", "other.test", "other.pem", false, SSL_OK},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Config::SetCurrent(Config::MAIN_NETWORK_SSL_VERIFY_CERTIFICATES, c.verify);
    // Certificate and protocol are options on the server's command line, so each case starts its
    // own.
    TLSServer server(c.cert, c.key, {c.protocol});
    ASSERT_TRUE(server.Up());
    EXPECT_EQ(HandshakeWith(server, c.host, Certs().Der(c.root)), c.expected);
    // A blocking socket is answered with a verification failure's word, 0 for the rest.
    EXPECT_EQ(m_last_ipc, c.expected <= SSL_ERR_VCOMMONNAME ? c.expected : 0);
    // There are five cases and only four slots; without this the last case would get no context.
    ShutdownAll();
  }

  SCOPED_TRACE("the server closes mid-handshake");
  const u16 port = LoopbackPeers::ClosedPort();
  // Takes five bytes of the client's first message and closes. It accepts in a loop because the
  // first connection is the probe from Start, which would use up a server that accepts only once.
  TLSServer closer(port, {"/usr/bin/python3", "-c",
                          fmt::format("import socket\ns=socket.socket()\n"
                                      "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                                      "s.bind(('127.0.0.1',{}))\ns.listen(4)\n"
                                      "while True:\n c,_=s.accept()\n c.recv(5)\n c.close()\n",
                                      port)});
  ASSERT_TRUE(closer.Up());
  EXPECT_EQ(HandshakeWith(closer, "wc24.test", Certs().Der("c.pem")), SSL_ERR_FAILED);
}

TEST_F(NetSSLTest, DumpsHoldThePeerCertificateAndTheGuestsRootBytes)
{
  REQUIRE_CERTIFICATES();
  Config::SetCurrent(Config::MAIN_NETWORK_SSL_DUMP_PEER_CERT, true);
  Config::SetCurrent(Config::MAIN_NETWORK_SSL_DUMP_ROOT_CA, true);
  TLSServer server("c.pem", "k.pem", {"-tls1_1"});
  ASSERT_TRUE(server.Up());
  // Verification fails, and the certificate the server sent is dumped all the same.
  EXPECT_EQ(HandshakeWith(server, "wc24.test", Certs().Der("other.pem")), SSL_ERR_VROOTCA);
  // The expected bytes come from openssl's own conversion, so the dump must be the exact DER
  // certificate.
  EXPECT_EQ(ReadBytes(DumpFile("wc24.test_peercert.der")), Certs().Der("c.pem"));
  EXPECT_EQ(ReadBytes(DumpFile("wc24.test_rootca.der")), Certs().Der("other.pem"));
  ShutdownAll();

  // A guest host name cannot leave the dump folder; garbage is dumped as the guest sent it.
  const std::vector<u8> garbage = {0x30, 0x03, 0x01, 0x02, 0x03};
  // Used unchanged as a file name, "../x" would put the dump one folder up, which is where the
  // last check of this test looks.
  const s32 id = New("../x");
  EXPECT_EQ(SetRootCA(u32(id), garbage), SSL_ERR_FAILED);
  EXPECT_EQ(ReadBytes(DumpFile(".._x_rootca.der")), garbage);
  EXPECT_FALSE(fs::exists(fs::path(File::GetUserPath(File::D_DUMP_IDX)) / "x_rootca.der"));
  ShutdownAll();
}

TEST(NetSSLDumpName, GuestHostNamesBecomeFileNamesInsideTheFolder)
{
  // Characters other than letters, digits, '.', '-' and '_' become '_', so "../../etc/x" turns
  // into the single name ".._.._etc_x". An empty host, "." and ".." give no name at all.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"wc24.test", "wc24.test_peercert.der"},
      {"nas-2.example_1.com", "nas-2.example_1.com_peercert.der"},
      {"../../etc/x", ".._.._etc_x_peercert.der"},
      {"/", "__peercert.der"},
      {"a b\\c", "a_b_c_peercert.der"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& [host, expected] : cases)
    EXPECT_EQ(NetSSLDevice::DumpFileName(host, "_peercert.der"), expected) << host;
}

TEST_F(NetSSLTest, ThePCAPCaptureShowsATLS11HandshakeWithGoodChecksums)
{
  REQUIRE_CERTIFICATES();
  if (!TestPeer::ProgramOnPath("tshark"))
    GTEST_SKIP() << "tshark is not installed";
  Config::SetCurrent(Config::MAIN_NETWORK_DUMP_AS_PCAP, true);
  auto logger = m_system.GetPowerPC().GetDebugInterface().GetNetworkCaptureLogger();
  ASSERT_EQ(logger->CaptureKind(), IOS::Net::NetworkCaptureType::PCAP);
  const std::string path = static_cast<IOS::Net::PCAPCaptureLogger&>(*logger).GetPath();
  // Lets go of the test's own reference, so that it does not keep the capture file open once the
  // setting changes.
  logger.reset();
  {
    TLSServer server("c.pem", "k.pem", {"-tls1_1"});
    ASSERT_TRUE(server.Up());
    u32 id = 0;
    ASSERT_EQ(HandshakeWith(server, "wc24.test", Certs().Der("c.pem"), &id), 0);
    EXPECT_EQ(Write(id, "hello\n"), 6);
    ShutdownAll();
  }
  Config::SetCurrent(Config::MAIN_NETWORK_DUMP_AS_PCAP, false);
  // Called for its effect and not its result: the interface looks at the setting again, now off,
  // before tshark reads the file.
  m_system.GetPowerPC().GetDebugInterface().GetNetworkCaptureLogger();

  // tshark does not verify TCP and IP checksums unless told to; without these options the check
  // for bad ones could not find any.
  const std::string base = "tshark -o tcp.check_checksum:TRUE -o ip.check_checksum:TRUE -r " +
                           TestPeer::ShellQuote(path);
  const std::vector<std::string> versions =
      TestPeer::RunLines(base + " -Y tls.handshake.type==2 -T fields -e tls.handshake.version");
  ASSERT_FALSE(versions.empty());
  // Handshake type 2 is the server hello, and 0x0302 is TLS 1.1 on the wire. Type 11, checked
  // next, is the certificate message, which this version sends unencrypted.
  EXPECT_EQ(versions.front(), "0x0302");
  EXPECT_FALSE(TestPeer::RunLines(base + " -Y tls.handshake.type==11").empty());
  // Status 0 means a bad checksum, so the filter must match no packet.
  EXPECT_TRUE(
      TestPeer::RunLines(base + " -Y 'tcp.checksum.status==0 || ip.checksum.status==0'").empty());
}

TEST_F(NetSSLTest, BuiltInClientFilesAreCheckedAgainstTheirDigests)
{
  REQUIRE_CERTIFICATES();
  const std::string root = File::GetUserPath(File::D_SESSION_WIIROOT_IDX);
  // The files go to the root of the session's Wii folder under the names the device looks for, and
  // their digests are then set as the expected ones. No digest is set for the built-in root.
  fs::copy_file(Certs().File("client.pem"), root + "clientca.pem");
  fs::copy_file(Certs().File("clientk.pem"), root + "clientcakey.pem");
  NetSSLDevice::ExpectedDigests digests;
  digests.client_cert = Certs().Digest("client.pem");
  digests.client_key = Certs().Digest("clientk.pem");
  NetSSLDevice::SetExpectedDigests(digests);

  // With a capital V the server insists on a client certificate; in lower case it would only ask
  // for one and accept a client without it.
  TLSServer server("c.pem", "k.pem", {"-tls1_1", "-Verify", "1"});
  ASSERT_TRUE(server.Up());
  // Created before the first request so that no alert is missed. A good pair of files must raise
  // none.
  AlertRecorder alerts;
  {
    const s32 socket = ConnectedSocket(server.Port());
    const s32 id = New("wc24.test");
    EXPECT_EQ(SetRootCA(u32(id), Certs().Der("c.pem")), 0);
    EXPECT_EQ(Call(IOCTLV_NET_SSL_SETBUILTINCLIENTCERT, u32(id)), 0u);
    EXPECT_EQ(Connect(u32(id), socket), 0);
    EXPECT_EQ(Handshake(u32(id)), 0);
    ShutdownAll();
  }
  EXPECT_TRUE(alerts.texts().empty());

  // The client certificate is required: without one the handshake fails.
  EXPECT_EQ(HandshakeWith(server, "wc24.test", Certs().Der("c.pem")), SSL_ERR_FAILED);
  ShutdownAll();

  // One changed byte: the first failing request alerts, the later ones only log.
  std::vector<u8> key = ReadBytes(root + "clientcakey.pem");
  // Flips one bit and keeps the file's length, so the digest is what must give the change away.
  key[40] ^= 1;
  std::ofstream(root + "clientcakey.pem", std::ios::binary)
      .write(reinterpret_cast<const char*>(key.data()), std::streamsize(key.size()));
  const s32 id = New("wc24.test");
  EXPECT_EQ(Call(IOCTLV_NET_SSL_SETBUILTINCLIENTCERT, u32(id)), u32(SSL_ERR_FAILED));
  EXPECT_EQ(Call(IOCTLV_NET_SSL_SETBUILTINCLIENTCERT, u32(id)), u32(SSL_ERR_FAILED));
  // Without a known digest the built-in root is refused too, silently now.
  EXPECT_EQ(Call(IOCTLV_NET_SSL_SETBUILTINROOTCA, u32(id)), u32(SSL_ERR_FAILED));
  // Three requests have failed by now, two for the client files and one for the root, yet there is
  // just one alert.
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("A file required for SSL services"));
  EXPECT_TRUE(alerts.Saw("clientcakey.pem) is invalid"));
  ShutdownAll();
}

TEST_F(NetSSLTest, AMissingBuiltInFileAlertsOncePerDevice)
{
  // The scratch Wii folder holds no certificate files here. The fixture opens the device anew for
  // each test, so the alert is due again even if an earlier test has already seen it.
  AlertRecorder alerts;
  const s32 id = New("wc24.test");
  EXPECT_EQ(Call(IOCTLV_NET_SSL_SETBUILTINROOTCA, u32(id)), u32(SSL_ERR_FAILED));
  EXPECT_EQ(Call(IOCTLV_NET_SSL_SETBUILTINROOTCA, u32(id)), u32(SSL_ERR_FAILED));
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("Could not read a file required for SSL services"));
  ShutdownAll();
}

TEST_F(NetSSLTest, FourSlotsAreSharedAndIdsOutsideThemAreRefused)
{
  // Ids count from 1 and slots from 0, so id 2 is slot 1. The fifth context is refused, and after
  // a shutdown the freed slot is the next one given out.
  for (s32 expected = 1; expected <= 4; ++expected)
    EXPECT_EQ(New("wc24.test"), expected);
  EXPECT_EQ(New("wc24.test"), SSL_ERR_FAILED);
  EXPECT_EQ(Call(IOCTLV_NET_SSL_SHUTDOWN, 2), 0u);
  EXPECT_FALSE(NetSSLDevice::GetSlot(1).active);
  EXPECT_EQ(New("second.test"), 2);
  EXPECT_EQ(NetSSLDevice::GetSlot(1).hostname, "second.test");

  // The refused ids are tried with every request here that names a context, the shutdown included,
  // since it could otherwise close a slot outside the range.
  const u32 requests[] = {IOCTLV_NET_SSL_CONNECT,
                          IOCTLV_NET_SSL_DOHANDSHAKE,
                          IOCTLV_NET_SSL_READ,
                          IOCTLV_NET_SSL_WRITE,
                          IOCTLV_NET_SSL_SETCLIENTCERTDEFAULT,
                          IOCTLV_NET_SSL_REMOVECLIENTCERT,
                          IOCTLV_NET_SSL_SETROOTCA,
                          IOCTLV_NET_SSL_SETROOTCADEFAULT,
                          IOCTLV_NET_SSL_SETBUILTINROOTCA,
                          IOCTLV_NET_SSL_SETBUILTINCLIENTCERT,
                          IOCTLV_NET_SSL_SHUTDOWN};
  // The nearest values on either side of the valid ids 1 to 4.
  for (const u32 id : {0u, 5u})
  {
    for (const u32 request : requests)
    {
      std::vector<Vector> in, io;
      // Gives each request the vectors its shape calls for, so that the id is the only thing left
      // to refuse.
      if (request == IOCTLV_NET_SSL_READ)
        in.push_back({Buffer(16), 16});
      if (request == IOCTLV_NET_SSL_CONNECT || request == IOCTLV_NET_SSL_WRITE ||
          request == IOCTLV_NET_SSL_SETROOTCA)
      {
        io.push_back({Word(0), 4});
      }
      EXPECT_EQ(static_cast<s32>(Call(request, id, in, io)), SSL_ERR_ID)
          << "request " << request << " id " << id;
      EXPECT_EQ(m_last_ipc, 0);
    }
  }
  // Every slot is still open after the refused shutdowns.
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(NetSSLDevice::GetSlot(i).active);

  // These two requests are answered with 0, but their result word stays as it was.
  for (const u32 request : {7u, 12u})
  {
    EXPECT_EQ(Call(request, 1), kUnwritten);
    EXPECT_EQ(m_last_ipc, 0);
  }
  ShutdownAll();
}

TEST_F(NetSSLTest, MalformedRequestsAreRefusedWithoutTouchingMemory)
{
  const s32 id = New("wc24.test");
  ASSERT_EQ(id, 1);
  // One result word serves all the cases, because a refused request must not write it.
  const u32 result = Word(kUnwritten);
  struct Case
  {
    const char* what;
    u32 request;
    std::vector<Vector> in;
    std::vector<Vector> io;
  };
  const Case cases[] = {
      {"no vectors", IOCTLV_NET_SSL_NEW, {}, {}},
      {"no host name vector", IOCTLV_NET_SSL_NEW, {{result, 4}}, {{Word(1), 4}}},
      {"result word too small", IOCTLV_NET_SSL_SHUTDOWN, {{result, 2}}, {{Word(1), 4}}},
      {"id vector too small", IOCTLV_NET_SSL_SHUTDOWN, {{result, 4}}, {{Word(1), 2}}},
      {"socket vector too small",
       IOCTLV_NET_SSL_CONNECT,
       {{result, 4}},
       {{Word(1), 4}, {Word(0), 3}}},
      {"read without a buffer", IOCTLV_NET_SSL_READ, {{result, 4}}, {{Word(1), 4}}},
      {"a vector outside memory",
       IOCTLV_NET_SSL_WRITE,
       {{result, 4}},
       {{Word(1), 4}, {0x7FFFFF00, 0x1000}}},
      {"a sized vector without an address",
       IOCTLV_NET_SSL_SETROOTCA,
       {{result, 4}},
       {{Word(1), 4}, {0, 16}}},
  };
  for (const Case& c : cases)
  {
    // Run is used directly, since Call would add a correct result word and id and so repair the
    // shapes under test.
    EXPECT_EQ(Run(c.request, c.in, c.io), IPC_EINVAL) << c.what;
    EXPECT_EQ(Memory().Read_U32(result), kUnwritten) << c.what;
  }
  // Two of the refused requests were shutdowns that named id 1, so the slot must have survived
  // them.
  EXPECT_TRUE(NetSSLDevice::GetSlot(0).active);

  // A DER blob that does not parse.
  EXPECT_EQ(SetRootCA(1, {0x30, 0x82, 0xFF, 0xFF, 0x00}), SSL_ERR_FAILED);

  // A host name without a NUL is the vector's bytes and no more.
  const u32 name = Bytes(std::string("abc.testXYZ"));
  // The vector covers 8 of the 11 bytes, so the name must end at "abc.test" and not take in the
  // "XYZ" behind it. The answer 2 is the next free id.
  EXPECT_EQ(static_cast<s32>(Call(IOCTLV_NET_SSL_NEW, 1, {}, {{name, 8}})), 2);
  EXPECT_EQ(NetSSLDevice::GetSlot(1).hostname, "abc.test");
  // One longer than the slot's field is refused.
  const std::string long_name(NetSSLDevice::kMaxHostNameLength + 1, 'a');
  EXPECT_EQ(New(long_name), SSL_ERR_FAILED);
  // The longest permitted name is accepted. Its id is 3, directly after the last one given out, so
  // the refused longer name took no slot.
  EXPECT_EQ(New(std::string(NetSSLDevice::kMaxHostNameLength, 'a')), 3);

  // A handshake on a context that never connected goes to no socket.
  EXPECT_EQ(Call(IOCTLV_NET_SSL_DOHANDSHAKE, 1), kUnwritten);
  // The error is in the IPC reply, while the result word stays unwritten.
  EXPECT_EQ(m_last_ipc, SO_EBADF);
  ShutdownAll();
}

TEST_F(NetSSLTest, EveryRequestFailsWhileDeterminismIsWantedWithoutTouchingTheSlots)
{
  // Opened before the recording starts, so there is a slot that the refused shutdown could wrongly
  // close.
  ASSERT_EQ(New("wc24.test"), 1);
  Movie::MovieManager& movie = m_system.GetMovie();
  ASSERT_TRUE(movie.BeginRecordingInput({Movie::ControllerType::Pad}, {}));
  // Starting the movie is not enough here; the wish for determinism is worked out again by this
  // call, and the assertion after it makes sure it took effect.
  Core::UpdateWantDeterminism(m_system);
  ASSERT_TRUE(Core::WantsDeterminism());
  EXPECT_EQ(Call(IOCTLV_NET_SSL_NEW, 1, {}, {{Bytes(std::string("a\0")), 2}}), kUnwritten);
  // The refusal shows only in the reply. The result word is unwritten and, as the slots show
  // below, neither request had any effect.
  EXPECT_EQ(m_last_ipc, -1);
  EXPECT_EQ(Call(IOCTLV_NET_SSL_SHUTDOWN, 1), kUnwritten);
  EXPECT_EQ(m_last_ipc, -1);
  EXPECT_TRUE(NetSSLDevice::GetSlot(0).active);
  EXPECT_FALSE(NetSSLDevice::GetSlot(1).active);
  // The recording has to end before ShutdownAll, whose requests would otherwise be refused too and
  // leave slot 0 open for the next test.
  movie.EndPlayInput(false);
  Core::UpdateWantDeterminism(m_system);
  ShutdownAll();
}

TEST_F(NetSSLTest, AHandshakeOnASocketThatNeverConnectedIsAnsweredMinusFive)
{
  const s32 socket = Manager().CreateSocket(2, 1, 0);
  ASSERT_GE(socket, 0);
  const s32 id = New("wc24.test");
  // Tying the socket to the context succeeds even though it has no peer; the handshake is the
  // first step that needs one.
  ASSERT_EQ(Connect(u32(id), socket), 0);
  EXPECT_EQ(Handshake(u32(id)), SSL_ERR_SYSCALL);
  // Here the error appears twice, as the result word and as the IPC reply.
  EXPECT_EQ(m_last_ipc, SSL_ERR_SYSCALL);
  ShutdownAll();
}
} // namespace
