// THTTPSend against a scripted server: the exact request bytes, and canned
// replies for what real servers do not send (odd framing, interim answers,
// cookie deletion, broken and hostile responses).
#include <chrono>
#include <cstdlib>
#include <thread>

#include "gtest/gtest.h"
#include "tests/peers/canned_http.h"
#include "velmora/net/httpclient.h"

namespace velmora::net {
namespace {

using velmora::testing::CannedHttpServer;
using velmora::testing::CannedReply;
using velmora::testing::SendAll;

const std::string kAgent = "User-Agent: Mozilla/4.0 (compatible; Velmora)\r\n";

std::string Doc(THTTPSend& http) {
  return std::string(http.Document().View());
}

// Sends `reply` to one GET and returns the client after the call.
struct Exchange {
  explicit Exchange(const std::string& reply, const std::string& method = "GET",
                    int32_t timeout = 5000)
      : server({CannedReply{reply}}) {
    http.set_Timeout(timeout);
    ok = http.HTTPMethod(method, server.Url("/r"));
  }
  CannedHttpServer server;
  THTTPSend http;
  bool ok = false;
};

TEST(HttpScriptedConcurrency, PostPutsHeadersInTheirOrderAndTheBodyInOneSend) {
  CannedHttpServer server({CannedReply{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}});
  THTTPSend http;
  const std::string body(1000, 'b');
  http.Document().WriteBuffer(body.data(), 1000);
  http.set_MimeType("text/plain");
  ASSERT_TRUE(http.HTTPMethod("post", server.Url("/p/a?x=1&y=2")));
  const std::string port = std::to_string(server.port());
  const std::string head = "POST /p/a?x=1&y=2 HTTP/1.0\r\nHost: 127.0.0.1:" + port +
                           "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n" + kAgent +
                           "Content-Type: text/plain\r\nContent-Length: 1000\r\n\r\n";
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], head + body);
  EXPECT_EQ(http.UploadSize(), static_cast<int64_t>(head.size() + 1000));
  EXPECT_EQ(http.ResultCode(), 200);
  EXPECT_EQ(http.ResultString(), "OK");
  EXPECT_EQ(Doc(http), "ok");
  // Protocol "1.0": the client closed the connection after the response.
  EXPECT_EQ(http.OpenHost(), "");
  EXPECT_EQ(http.Sock().Socket(), INVALID_SOCKET);
}

TEST(HttpScriptedConcurrency, EveryOptionalHeaderInItsPlaceAndCallerHeadersLast) {
  CannedHttpServer server({CannedReply{"HTTP/1.1 206 Partial\r\nContent-Length: 0\r\n\r\n"}});
  THTTPSend http;
  http.Cookies().Add("a=1");
  http.Cookies().Add("b=2");
  http.set_RangeStart(3000000000LL);  // 64-bit
  http.set_KeepAlive(false);
  http.set_UserAgent("");
  http.set_AddPortNumberToHost(false);
  http.Headers().Add("X-One: 1");
  const std::string url = "http://us%65r:pa%3As@127.0.0.1:" + std::to_string(server.port()) + "/";
  ASSERT_TRUE(http.HTTPMethod("GET", url));
  // "user:pa:s" in Base64.
  EXPECT_EQ(server.Requests().at(0),
            "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic dXNlcjpwYTpz\r\n"
            "Connection: close\r\nCookie: a=1; b=2\r\nRange: bytes=3000000000-\r\n"
            "X-One: 1\r\n\r\n");
  EXPECT_EQ(http.ResultCode(), 206);
}

TEST(HttpScriptedConcurrency, ProxyGetsTheAbsoluteFormAndProxyHeaders) {
  CannedHttpServer proxy({CannedReply{"HTTP/1.0 200 OK\r\n\r\nvia proxy"}});
  THTTPSend http;
  http.set_ProxyHost("127.0.0.1");
  http.set_ProxyPort(std::to_string(proxy.port()));
  http.set_ProxyUser("pu");
  http.set_ProxyPass("pp");
  http.set_UserName("u");
  http.set_Password("p");
  ASSERT_TRUE(http.HTTPMethod("GET", "http://example.test/x?1"));
  EXPECT_EQ(proxy.Requests().at(0),
            "GET http://example.test:80/x?1 HTTP/1.0\r\nHost: example.test\r\n"
            "Proxy-Authorization: Basic cHU6cHA=\r\nAuthorization: Basic dTpw\r\n"
            "Keep-Alive: 300\r\nProxy-Connection: keep-alive\r\n" +
                kAgent + "\r\n");
  EXPECT_EQ(Doc(http), "via proxy");
  EXPECT_EQ(http.TargetHost(), "127.0.0.1");
}

TEST(HttpScriptedConcurrency, FramingOfTheBody) {
  {  // chunked wins over a length; an extension and trailers are passed over
    Exchange x(
        "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\nhello\r\na;ext=1\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n");
    EXPECT_TRUE(x.ok);
    EXPECT_EQ(x.http.TransferEncoding(), TE_CHUNKED);
    EXPECT_EQ(Doc(x.http), "hello0123456789");
    EXPECT_EQ(x.http.DownloadSize(), 10);  // the last chunk read by length
  }
  {  // a length header without a space is not one: read until the close
    Exchange x("HTTP/1.0 200 OK\r\nContent-Length:3\r\n\r\nabcdef");
    EXPECT_TRUE(x.ok);
    EXPECT_EQ(x.http.TransferEncoding(), TE_UNKNOWN);
    EXPECT_EQ(Doc(x.http), "abcdef");
  }
  {  // interim 100 without headers, then the answer
    Exchange x("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Fine\r\nContent-Length: 2\r\n\r\nhi");
    EXPECT_TRUE(x.ok);
    EXPECT_EQ(x.http.ResultCode(), 200);
    ASSERT_GE(x.http.Headers().Count(), 3);
    EXPECT_EQ(x.http.Headers()[0], "HTTP/1.1 100 Continue");
    EXPECT_EQ(x.http.Headers()[1], "HTTP/1.1 200 Fine");
    EXPECT_EQ(x.http.Headers()[x.http.Headers().Count() - 1], "");
    EXPECT_EQ(Doc(x.http), "hi");
  }
  {  // the blank line's CR and LF in two packets: the LF is not body
    CannedReply split{"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r"};
    split.then = [](int fd, const std::atomic<bool>&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      SendAll(fd, "\nabc");
    };
    CannedHttpServer server({split});
    THTTPSend http;
    EXPECT_TRUE(http.HTTPMethod("GET", server.Url("/")));
    EXPECT_EQ(Doc(http), "abc");
  }
  {  // no status line: the first line and the rest are the body
    Exchange x("just text\r\nand more");
    EXPECT_TRUE(x.ok);
    EXPECT_EQ(x.http.ResultCode(), 0);
    EXPECT_EQ(Doc(x.http), "just text\r\nand more");
  }
  {  // HEAD reads no body; "head" is sent as HEAD but reads one
    Exchange upper("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "HEAD", 2000);
    EXPECT_TRUE(upper.ok);
    EXPECT_EQ(Doc(upper.http), "");
    Exchange lower("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", "head");
    EXPECT_TRUE(lower.ok);
    EXPECT_EQ(lower.server.Requests().at(0).substr(0, 8), "HEAD /r ");
    EXPECT_EQ(Doc(lower.http), "abc");
  }
}

TEST(HttpScriptedConcurrency, NoContentAndNotModifiedEndAfterTheHeaders) {
  for (const char* status : {"204 No Content", "304 Not Modified"}) {
    // The server keeps the connection open: reading a body would wait.
    CannedHttpServer server({CannedReply{std::string("HTTP/1.1 ") + status + "\r\n\r\n", false}});
    THTTPSend http;
    http.set_Protocol("1.1");
    http.set_Timeout(20000);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(http.HTTPMethod("GET", server.Url("/")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << status;
    EXPECT_EQ(http.ResultCode(), std::atoi(status));
  }
}

TEST(HttpScriptedConcurrency, CookiesAreKeptReplacedDeletedAndSentBack) {
  CannedHttpServer server(
      {CannedReply{"HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; Path=/\r\nSET-COOKIE: k = v \r\n"
                   "set-cookie: sid=; Path=/\r\nContent-Length: 0\r\n\r\n"},
       CannedReply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
  THTTPSend http;
  ASSERT_TRUE(http.HTTPMethod("GET", server.Url("/")));
  EXPECT_EQ(http.Cookies().Text(), "k=v\r\n");
  http.Clear();
  ASSERT_TRUE(http.HTTPMethod("GET", server.Url("/")));
  EXPECT_NE(server.Requests().at(1).find("\r\nCookie: k=v\r\n"), std::string::npos);
}

TEST(HttpScriptedConcurrency, KeptConnectionIsReusedUntilTheServerAsksToClose) {
  const std::string chunked_with_trailer =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\nT: 1\r\n\r\n";
  CannedHttpServer server({CannedReply{chunked_with_trailer, false},
                           CannedReply{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", false},
                           CannedReply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nlast"},
                           CannedReply{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\ny", false}});
  THTTPSend http;
  http.set_Protocol("1.1");
  std::vector<std::string> bodies;
  for (int i = 0; i < 4; ++i) {
    http.Clear();
    ASSERT_TRUE(http.HTTPMethod("GET", server.Url("/"))) << i << http.Sock().LastErrorText();
    EXPECT_EQ(http.ResultCode(), 200) << i;
    bodies.push_back(Doc(http));
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"ab", "x", "last", "y"}));
  // The first three went over one connection (the trailer did not spoil
  // it); "Connection: close" made the fourth open a new one.
  EXPECT_EQ(server.Connections(), 2);
}

TEST(HttpScriptedConcurrency, ExpectContinueSendsTheBodyOnlyAfterAnInterimAnswer) {
  CannedReply go{"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", false};
  go.interim = "HTTP/1.1 100 Continue\r\n\r\n";
  CannedReply refuse{"HTTP/1.1 417 Expectation Failed\r\nContent-Length: 4\r\n\r\nnope"};
  refuse.interim = refuse.bytes;
  refuse.bytes.clear();
  refuse.skip_body = true;
  CannedHttpServer server({go, refuse});
  THTTPSend http;
  http.set_Protocol("1.1");
  http.set_Status100(true);
  http.Document().WriteBuffer("12345", 5);
  ASSERT_TRUE(http.HTTPMethod("PUT", server.Url("/u")));
  EXPECT_EQ(http.ResultCode(), 201);
  EXPECT_EQ(http.UploadSize(), 5);
  const std::string first = server.Requests().at(0);
  EXPECT_NE(first.find("Content-Length: 5\r\nExpect: 100-continue\r\n\r\n12345"),
            std::string::npos);
  // A final answer instead of 100: the body stays home, and the answer's own
  // headers frame its body.
  http.Clear();
  http.Document().WriteBuffer("12345", 5);
  ASSERT_TRUE(http.HTTPMethod("PUT", server.Url("/u")));
  EXPECT_EQ(http.ResultCode(), 417);
  EXPECT_EQ(http.UploadSize(), 0);
  EXPECT_EQ(Doc(http), "nope");
}

TEST(HttpScriptedConcurrency, BrokenResponsesFailWithTheSocketError) {
  {  // closed in the middle of a length-delimited body
    Exchange x("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    EXPECT_FALSE(x.ok);
    EXPECT_EQ(x.http.Sock().LastError(), 10054);
    EXPECT_EQ(Doc(x.http), "0123456789");
  }
  {  // the same close with RaiseExcept: the document holds exactly the
     // bytes that came, none of the room made for the piece that did not
    CannedReply cut{"HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n0123456789"};
    cut.then = [](int fd, const std::atomic<bool>&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      SendAll(fd, "abcdef");
    };
    CannedHttpServer server({cut});
    THTTPSend http;
    http.Sock().set_RaiseExcept(true);
    EXPECT_THROW(http.HTTPMethod("GET", server.Url("/")), ESocketError);
    EXPECT_EQ(http.Sock().LastError(), 10054);
    EXPECT_EQ(Doc(http), "0123456789abcdef");
  }
  {  // headers, then silence
    CannedReply stall{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"};
    stall.then = [](int, const std::atomic<bool>& stop) {
      for (int i = 0; i < 60 && !stop.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    CannedHttpServer server({stall});
    THTTPSend http;
    http.set_Timeout(300);
    EXPECT_FALSE(http.HTTPMethod("GET", server.Url("/")));
    EXPECT_EQ(http.Sock().LastError(), 10060);
  }
  {  // nobody listens
    int port = velmora::testing::FreeLoopbackPort();
    THTTPSend http;
    EXPECT_FALSE(http.HTTPMethod("GET", "http://127.0.0.1:" + std::to_string(port) + "/"));
    EXPECT_EQ(http.Sock().LastError(), 10061);
    EXPECT_EQ(http.ResultCode(), 500);
    EXPECT_EQ(http.OpenHost(), "");
  }
}

// What a hostile or broken server sends ends in a failure with a text that
// says why, and costs memory only for what arrived.
TEST(HttpScriptedConcurrency, BadInputFailsClearlyWithBoundedMemory) {
  struct Case {
    std::string reply;
    int32_t error;
    std::string text;
  };
  const std::string lines(64, 'x');
  std::string endless_block = "HTTP/1.1 200 OK\r\n";
  while (endless_block.size() < (1u << 20) + 4096) endless_block += "X-Filler: " + lines + "\r\n";
  const std::vector<Case> cases = {
      {"HTTP/1.1 abc OK\r\n\r\n", 10022, "HTTP status line is not valid: HTTP/1.1 abc OK"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", 10022,
       "HTTP Content-Length does not fit 63 bits: 99999999999999999999"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 10022,
       "HTTP chunk size is not hexadecimal: zz"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8000000000000000\r\n", 10022,
       "HTTP chunk size does not fit 63 bits: 8000000000000000"},
      {endless_block, 10055, "HTTP header block exceeds 1048576 bytes"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(3 << 20, 'y'), 10055,
       "HTTP header block exceeds 1048576 bytes"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1" + std::string(2 << 20, '0'), 10055,
       "HTTP chunk-size line exceeds 1048576 bytes"},
  };
  for (const Case& c : cases) {
    Exchange x(c.reply);
    EXPECT_FALSE(x.ok) << c.text;
    EXPECT_EQ(x.http.Sock().LastError(), c.error) << c.text;
    EXPECT_EQ(x.http.Sock().LastErrorText(), c.text);
    EXPECT_LE(x.http.Sock().InputBacklog().size(), (1u << 20) + 2 * 65536) << c.text;
  }
  // A length beyond 32 bits is taken as it is; what does not come is not
  // reserved.
  Exchange big("HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\n0123456789");
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(big.http.DownloadSize(), 5000000000LL);
  EXPECT_EQ(Doc(big.http), "0123456789");
}

TEST(HttpScriptedConcurrency, BodyOverTwoGibibytesArrivesWholeAndExact) {
  const int64_t size = (int64_t{1} << 31) + 4099;
  CannedReply reply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"};
  reply.then = [size](int fd, const std::atomic<bool>& stop) {
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
    for (int64_t sent = 0; sent < size && !stop.load();) {
      size_t n = static_cast<size_t>(std::min<int64_t>(size - sent, block.size()));
      if (!SendAll(fd, block.substr(0, n))) return;
      sent += static_cast<int64_t>(n);
    }
  };
  CannedHttpServer server({reply});
  THTTPSend http;
  ASSERT_TRUE(http.HTTPMethod("GET", server.Url("/big"))) << http.Sock().LastErrorText();
  ASSERT_EQ(http.Document().Size(), size);
  EXPECT_EQ(http.DownloadSize(), size);
  const auto* p = static_cast<const unsigned char*>(http.Document().Memory());
  for (int64_t at : {int64_t{0}, int64_t{1} << 20, (int64_t{1} << 31) - 1, size - 1}) {
    size_t i = static_cast<size_t>(at % (1 << 20));
    EXPECT_EQ(p[at], static_cast<unsigned char>(i * 7 + i / 251)) << at;
  }
}

TEST(HttpScriptedConcurrency, AbortFromAnotherThreadEndsASlowDownload) {
  CannedReply slow{"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n"};
  std::atomic<int> sent{0};
  slow.then = [&sent](int fd, const std::atomic<bool>& stop) {
    while (!stop.load() && SendAll(fd, "z")) {
      ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  CannedHttpServer server({slow});
  THTTPSend http;
  std::atomic<bool> returned{false};
  // Aborts once the body is flowing, and again until the call returns, so an
  // abort never lands before the transfer it is meant for.
  std::thread aborter([&] {
    while (sent.load() < 20 && !returned.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (!returned.load()) {
      http.Abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const bool ok = http.HTTPMethod("GET", server.Url("/slow"));
  returned = true;
  aborter.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(http.Sock().LastError(), 10053);
  EXPECT_GT(http.Document().Size(), 0);
  EXPECT_LT(http.Document().Size(), 1000000);
}

TEST(HttpScriptedConcurrency, PostBinaryEmptiesTheCallersStreamEvenOnFailure) {
  host::TMemoryStream data;
  data.WriteBuffer("payload", 7);
  int port = velmora::testing::FreeLoopbackPort();
  EXPECT_FALSE(HttpPostBinary("http://127.0.0.1:" + std::to_string(port) + "/", data));
  EXPECT_EQ(data.Size(), 0);
}

}  // namespace
}  // namespace velmora::net
