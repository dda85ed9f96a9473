/*
 * Tests Common::HttpRequest against a small Python server on the loopback interface, so that
 * replies, stalls and early closes can be produced at will. The fixture writes the script, starts
 * it once for the whole suite and learns its port through a file; each test then builds addresses
 * with Url and turns responses into comparable strings with Text. Failures are checked twice, by
 * the empty result and by the line left in the captured log. A separate test ahead of the
 * fixture's tests checks that libcurl is opened only when a request object is created.
 */
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Common/Network/HttpRequest.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
// A loopback server with one path per behaviour under test; it writes its port to a file.
constexpr const char* kServer = R"PY(
import http.server, socketserver, sys, time
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args): pass
    def reply(self, code, body=b'', headers=()):
        self.send_response(code)
        for k, v in headers: self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self): self.route(b'')
    def do_POST(self):
        n = int(self.headers.get('Content-Length', 0))
        self.route(self.rfile.read(n))
    def route(self, body):
        p = self.path
        if p == '/ok': self.reply(200, b'hello')
        elif p == '/nocontent': self.reply(204)
        elif p == '/moved': self.reply(301, b'', [('Location', '/ok')])
        elif p == '/missing': self.reply(404, b'not here')
        elif p == '/missing-empty': self.reply(404)
        elif p == '/twice': self.reply(200, b'x', [('X-Twice', ' first '), ('X-Twice', 'second')])
        elif p == '/echo':
            lines = ''.join('%s=%s\n' % (k, v) for k, v in sorted(self.headers.items())
                            if k.startswith('X-'))
            self.reply(200, lines.encode() + b'body=' + body)
        elif p == '/big': self.reply(200, b'z' * 200000)
        elif p == '/stall':
            self.send_response(200); self.send_header('Content-Length', '10'); self.end_headers()
            self.wfile.write(b'ab'); self.wfile.flush(); time.sleep(5)
        elif p == '/close':
            self.send_response(200); self.send_header('Content-Length', '100'); self.end_headers()
            self.wfile.write(b'partial'); self.wfile.flush(); self.close_connection = True
        else: self.reply(500)
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = Server(('127.0.0.1', 0), Handler)
open(sys.argv[1] + '.tmp', 'w').write(str(s.server_address[1]))
import os; os.rename(sys.argv[1] + '.tmp', sys.argv[1])
s.serve_forever()
)PY";

// The server process, its folder and its port are static because the tests of the suite share one
// server, started before the first of them and stopped after the last.
class HttpRequestTest : public testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    s_dir = new TestPeer::ScratchDir;
    const std::string script = s_dir->File("server.py");
    const std::string port_file = s_dir->File("port");
    {
      std::ofstream(script) << kServer;
    }
    // The child replaces itself with Python. If that fails it must leave through _exit, or a
    // second copy of the test program would carry on running the tests and its exit handlers.
    s_server = fork();
    if (s_server == 0)
    {
      execlp("python3", "python3", script.c_str(), port_file.c_str(), nullptr);
      _exit(127);
    }
    // Waits at most about 5 seconds, 500 rounds of 10 ms. The server binds port 0, lets the system
    // choose, and renames the finished file into place, so a port that can be read is complete. If
    // the server never starts, s_port stays empty.
    for (int i = 0; i < 500 && s_port.empty(); ++i)
    {
      std::ifstream(port_file) >> s_port;
      if (s_port.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  static void TearDownTestSuite()
  {
    kill(s_server, SIGTERM);
    // Reaps the child so that no zombie remains, and makes sure it has ended before its folder is
    // deleted.
    waitpid(s_server, nullptr, 0);
    delete s_dir;
  }
  static std::string Url(const std::string& path)
  {
    return fmt::format("http://127.0.0.1:{}{}", s_port, path);
  }
  static std::string Text(const Common::HttpRequest::Response& response)
  {
    return response ? std::string(response->begin(), response->end()) : "<none>";
  }

  static inline TestPeer::ScratchDir* s_dir = nullptr;
  static inline pid_t s_server = -1;
  static inline std::string s_port;
};
} // namespace

// A program linked with the HTTP client starts without libcurl and its dependencies, which cost
// every start about 10 ms; the first request object opens it.
TEST(HttpRequestLibraryTest, LibcurlIsOpenedByTheFirstRequestObject)
{
  const auto loaded = []
  {
    for (const char* name : {"libcurl.so.4", "libcurl-gnutls.so.4"})
    {
      // RTLD_NOLOAD returns a handle only if the library is already in the process, so asking does
      // not load it. A successful call still adds a reference, which dlclose gives back.
      if (void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD))
      {
        dlclose(handle);
        return true;
      }
    }
    return false;
  };
  // Holds only if nothing in this process has opened libcurl before, so this test must run ahead
  // of those that create request objects.
  ASSERT_FALSE(loaded());
  Common::HttpRequest request;
  EXPECT_TRUE(request.IsValid());
  EXPECT_TRUE(loaded());
  EXPECT_EQ(request.EscapeComponent("a b/c"), "a%20b%2Fc");
}

TEST_F(HttpRequestTest, StatusCodesAndLogLines)
{
  ASSERT_FALSE(s_port.empty());
  Common::HttpRequest http;
  ASSERT_TRUE(http.IsValid());
  EXPECT_EQ(Text(http.Get(Url("/ok"))), "hello");
  EXPECT_EQ(http.GetLastResponseCode(), 200);

  LogCapture log({"COMMON"});
  // By default a 204 reply counts as a failure. With the third argument set to true, the same
  // reply is returned with its empty body.
  EXPECT_FALSE(http.Get(Url("/nocontent")));
  EXPECT_EQ(Text(http.Get(Url("/nocontent"), {}, true)), "");
  // Until FollowRedirects is called a 301 is a failure too, and its code can still be read
  // afterwards.
  EXPECT_FALSE(http.Get(Url("/moved")));
  EXPECT_EQ(http.GetLastResponseCode(), 301);
  EXPECT_FALSE(http.Get(Url("/missing")));
  EXPECT_FALSE(http.Get(Url("/missing-empty")));
  EXPECT_EQ(Text(http.Get(Url("/missing"), {}, true)), "not here");
  const std::string text = log.Take();
  EXPECT_NE(text.find("Failed to GET " + Url("/nocontent") + ": server replied with code 204"),
            std::string::npos);
  // A reply body is logged on a new line after the terminal's colour reset sequence; the next
  // check shows that an empty body leaves the line ending right after the code.
  EXPECT_NE(text.find("Failed to GET " + Url("/missing") +
                      ": server replied with code 404 and body\n\x1b[0mnot here"),
            std::string::npos);
  EXPECT_NE(
      text.find("Failed to GET " + Url("/missing-empty") + ": server replied with code 404\n"),
      std::string::npos);

  // The setting applies to later requests of the same object: /moved now leads to /ok and its
  // "hello".
  http.FollowRedirects(2);
  EXPECT_EQ(Text(http.Get(Url("/moved"))), "hello");
}

TEST_F(HttpRequestTest, HeadersAndBodies)
{
  Common::HttpRequest http;
  EXPECT_EQ(Text(http.Get(Url("/twice"))), "x");
  // The server sends this header twice, as " first " and then "second". The first one wins and
  // loses its outer spaces, and the lookup below shows that the name is case-sensitive.
  EXPECT_EQ(http.GetHeaderValue("X-Twice"), "first");
  EXPECT_EQ(http.GetHeaderValue("x-twice"), "");

  // A header without value is suppressed, one with an empty value sent empty.
  const Common::HttpRequest::Headers headers{
      {"X-Given", "value"}, {"X-Empty", ""}, {"X-Removed", std::nullopt}};
  const std::string payload = "a=1&b=2";
  // The server echoes the X- headers in sorted order, followed by the body, so the missing
  // X-Removed line proves that header was not sent.
  EXPECT_EQ(Text(http.Post(Url("/echo"), reinterpret_cast<const u8*>(payload.data()),
                           payload.size(), headers)),
            "X-Empty=\nX-Given=value\nbody=a=1&b=2");

  const std::string multipart = Text(http.PostMultiform(Url("/echo"), {{"name", "velmora"}}));
  EXPECT_NE(multipart.find("Content-Disposition: form-data; name=\"name\"\r\n\r\nvelmora"),
            std::string::npos)
      << multipart;
  // Letters and the marks ~ . _ - pass unchanged, while the space and the slash become %20 and
  // %2F.
  EXPECT_EQ(http.EscapeComponent("a b/c~d.e_f-g"), "a%20b%2Fc~d.e_f-g");
}

TEST_F(HttpRequestTest, ProgressAbortStallAndEarlyClose)
{
  LogCapture log({"COMMON"});
  int calls = 0;
  Common::HttpRequest aborting(std::chrono::milliseconds{3000},
                               [&](s64, s64 now, s64, s64)
                               {
                                 ++calls;
                                 // Returning false aborts the transfer. The callback lets it go on
                                 // while no byte has arrived and stops it at the first progress,
                                 // long before the 200000 bytes of /big are all read.
                                 return now == 0;
                               });
  EXPECT_FALSE(aborting.Get(Url("/big")));
  EXPECT_GT(calls, 0);

  // One second without a byte ends the stalled transfer.
  Common::HttpRequest impatient(std::chrono::milliseconds{1000});
  // The server sends 2 of 10 promised bytes and then sleeps for 5 seconds, so the 1 second limit
  // strikes first. It handles each connection in its own thread, so that sleep does not hold up
  // the next request.
  EXPECT_FALSE(impatient.Get(Url("/stall")));
  // Here 100 bytes are promised but only the 7 of "partial" arrive before the connection closes;
  // the short body must not pass as a success.
  EXPECT_FALSE(impatient.Get(Url("/close")));
  // Relies on nothing listening on port 1 of the local machine, so that the connection is refused.
  EXPECT_FALSE(impatient.Get("http://127.0.0.1:1/refused"));
  const std::string text = log.Take();
  EXPECT_NE(text.find("Failed to GET " + Url("/big") + ": "), std::string::npos);
  EXPECT_NE(text.find("Failed to GET " + Url("/stall") + ": "), std::string::npos);
  EXPECT_NE(text.find("Failed to GET " + Url("/close") + ": "), std::string::npos);
  EXPECT_NE(text.find("Failed to GET http://127.0.0.1:1/refused: "), std::string::npos);
}
