// The daemon's HTTPS server on 127.0.0.1: a certificate made by the test, the router's answers
// over TLS, byte ranges of a large answer as a browser's <video> asks for them, keep-alive
// beyond the library's default of 5 requests, the bounds of headers and bodies, and the
// refusals at Start.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/ApiRouter.h"
#include "app/ApiTestRoutes.h"
#include "app/AppError.h"
#include "app/HttpServer.h"
#include "support/TempDir.h"
#include "tool/ProgramRun.h"

namespace {

using tool::ApiAnswer;
using tool::ApiRequest;
using tool::HttpServer;
using tool::HttpServerOptions;

// 3,145,745 bytes. The odd 17 at the end keep the size from being a multiple of any power-of-two
// piece, so the last piece of a transfer is a short one.
constexpr size_t kLargeBytes = 3 * 1024 * 1024 + 17;

// The byte at `offset` of the large answer.
char LargeByte(uint64_t offset) { return static_cast<char>((offset * 7 + offset / 251) & 0xFF); }

// A body that is computed and never stored: each byte depends on its offset alone, so the pieces
// can be read in any order and by several requests at once.
class LargeBody : public tool::ApiBody {
 public:
  uint64_t size() const override { return kLargeBytes; }
  bool Read(uint64_t offset, size_t length, std::string* out) override {
    // A read that reaches past the end is refused whole, not shortened. Ten bytes from offset
    // 3,145,735 are given; eleven are not.
    if (offset + length > kLargeBytes) return false;
    out->resize(length);
    for (size_t i = 0; i < length; ++i) (*out)[i] = LargeByte(offset + i);
    return true;
  }
};

// The expected bytes of a range, from the same formula as the body served. It checks no bound, so
// the caller has to pass a range that lies within kLargeBytes.
std::string LargeBytes(uint64_t first, uint64_t length) {
  std::string bytes(length, '\0');
  for (uint64_t i = 0; i < length; ++i) bytes[i] = LargeByte(first + i);
  return bytes;
}

// The test's certificate for 127.0.0.1 and localhost, made once by openssl.
struct Certificate {
  // The directory has to stay the first member: the two paths below are initialized from it, and
  // members are initialized in the order they are declared.
  dvrtest::TempDir dir;
  std::string cert = dir.path() + "/cert.pem";
  std::string key = dir.path() + "/key.pem";
  bool made = false;
  // The key is written without a passphrase (-nodes), so it can be loaded with no prompt. The
  // subjectAltName has to hold the IP address, because the clients connect by address and verify
  // it. A failure of openssl is kept in `made` and not thrown, so that SetUp can report it.
  Certificate() {
    const auto result = tooltest::RunProgram(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
        tooltest::Quote(key) + " -out " + tooltest::Quote(cert) + " 2>&1");
    made = result.exitCode == 0;
  }
};

// The first call makes the certificate and the later ones reuse it. The object is never deleted,
// so the paths handed out stay valid for every test of the process.
const Certificate& TestCertificate() {
  static const Certificate* certificate = new Certificate;
  return *certificate;
}

// Each test gets its own router, gate and metrics, with the routes added before any server exists.
// The server is made only by StartTls, so a test can choose its options first.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test's body from running, so no test goes on without a
    // certificate.
    ASSERT_TRUE(TestCertificate().made) << "openssl could not make the test's certificate";
    apitest::AddTestRoutes(&router_, &gate_);
    // Every request gets a LargeBody of its own. The answer shares its ownership, so the body
    // outlives this handler while it is being sent.
    router_.Add("GET", "/api/v1/cameras/{camera}/clip.mp4", tool::RouteClass::kView,
                [](const ApiRequest&) {
                  ApiAnswer answer;
                  answer.contentType = "video/mp4";
                  answer.large = std::make_shared<LargeBody>();
                  return answer;
                });
    // Sends back what the handler was given. It dereferences the User-Agent header, so a request
    // to this route has to carry one; the tests that post here set it themselves.
    router_.Add("POST", "/api/v1/echo", tool::RouteClass::kView, [](const ApiRequest& request) {
      // An array of pairs and not an object: an object would lose the order of the parameters and
      // merge repeated names. Because it starts as an array, push_back appends {name, value} as an
      // element of two strings.
      nlohmann::json query = nlohmann::json::array();
      for (const auto& [name, value] : request.query) query.push_back({name, value});
      return tool::JsonAnswer(nlohmann::json{{"query", query},
                                             {"body", request.body},
                                             {"path", request.path},
                                             {"agent", *request.Header("user-agent")}}
                                  .dump());
    });
  }
  // The gate opens before the server stops. Stop waits for answers in flight, and a test that
  // failed early may have left some waiting at the gate. The server is null when a test never
  // reached its start, and may already have been stopped by the test itself.
  void TearDown() override {
    gate_.Open();
    if (server_) server_->Stop();
  }

  // Overwrites the listener's address, port, certificate and key and keeps all other options as
  // passed. Port 0 lets the system pick a free port, which port() then tells, so runs side by side
  // do not collide.
  void StartTls(HttpServerOptions options = {}) {
    options.listener.address = "127.0.0.1";
    options.listener.port = 0;
    options.listener.certificateFile = TestCertificate().cert;
    options.listener.keyFile = TestCertificate().key;
    server_ = std::make_unique<HttpServer>(options, &router_);
    server_->Start();
    ASSERT_GT(server_->port(), 0);
  }

  // Each call makes a new client, and so a connection of its own. The self-signed certificate
  // serves as its own CA here. The timeouts turn a server that hangs into a failed request, and an
  // empty token sends no Authorization header.
  std::unique_ptr<httplib::SSLClient> Client(const std::string& token = "") const {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", server_->port());
    client->set_ca_cert_path(TestCertificate().cert.c_str());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(10);
    client->set_read_timeout(10);
    client->set_write_timeout(10);
    if (!token.empty()) client->set_bearer_token_auth(token.c_str());
    return client;
  }

  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server_->port()) + path;
  }

  // curl, trusting the test's certificate, bounded in time.
  tooltest::ProgramResult Curl(const std::string& arguments) const {
    // Errors go into the same output as the results, so a test that compares the output exactly
    // also fails on a curl error and shows its message.
    return tooltest::RunProgram("curl -sS --max-time 20 --cacert " +
                                tooltest::Quote(TestCertificate().cert) + " " + arguments +
                                " 2>&1");
  }

  // Declared before the router, which takes its address: it is constructed earlier and destroyed
  // later.
  tool::Metrics metrics_;
  apitest::Gate gate_;
  // The limits are two heavy requests at a time and five seconds of Retry-After; the 503 test
  // relies on both numbers.
  tool::ApiRouter router_{apitest::Tokens(), tool::ApiLimits{2, 5}, &metrics_};
  // Declared last so that it is destroyed first, while the router it was given still exists.
  std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpServerTest, RoutesAnswerOverTlsByTheTokensRole) {
  StartTls();
  struct Case {
    const char* path;
    std::string token;
    int status;
  };
  // On the same path, a missing or unknown token gives 401, a known token of the wrong role 403
  // and the right one 200. An unknown path gives 404 and a known path with the wrong method 405.
  const Case cases[] = {
      {"/healthz", "", 200},
      {"/api/v1/status", "", 401},
      {"/api/v1/status", "wrong-token", 401},
      {"/api/v1/status", apitest::kStationToken, 403},
      {"/api/v1/status", apitest::kViewerToken, 200},
      {"/site/v1/boxes/4/frames/9", apitest::kStationToken, 200},
      {"/api/v1/nowhere", apitest::kViewerToken, 404},
      {"/api/v1/events", apitest::kAdminToken, 405},
      {"/api/v1/fail/work", apitest::kViewerToken, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " with '" + c.token + "'");
    const auto result = Client(c.token)->Get(c.path);
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
      EXPECT_TRUE(nlohmann::json::parse(result->body).contains("error"));
      // Checked on every refusal and failure, the 500 of a failing handler included: the body must
      // not pass on this word.
      EXPECT_EQ(result->body.find("secret"), std::string::npos) << result->body;
    }
  }
  EXPECT_EQ(Client()->Get("/api/v1/status")->get_header_value("WWW-Authenticate"), "Bearer");
  // Asked without a token, and still the answer names the allowed method.
  EXPECT_EQ(Client()->Get("/api/v1/events")->get_header_value("Allow"), "POST");
  EXPECT_EQ(Client()->Get("/healthz")->get_header_value("X-Content-Type-Options"), "nosniff");
  // The path is decoded before it is routed.
  EXPECT_EQ(Client(apitest::kStationToken)->Get("/site/v1/boxes/%34/frames/9")->body,
            "GET box=4 item=9 by centre");
}

TEST_F(HttpServerTest, AClientThatDoesNotTrustTheCertificateIsNotAnswered) {
  StartTls();
  httplib::SSLClient client("127.0.0.1", server_->port());
  // Verification is on but the CA file does not exist, so the handshake has to fail and no HTTP
  // result comes back.
  client.enable_server_certificate_verification(true);
  client.set_ca_cert_path("/nonexistent/ca.pem");
  client.set_connection_timeout(10);
  client.set_read_timeout(10);
  EXPECT_FALSE(client.Get("/healthz"));
  // Plain HTTP to the TLS port gets no answer either.
  httplib::Client plain("127.0.0.1", server_->port());
  plain.set_connection_timeout(10);
  plain.set_read_timeout(10);
  const auto result = plain.Get("/healthz");
  // How the exchange breaks off is left open: no result at all or any status but 200 will do.
  EXPECT_TRUE(!result || result->status != 200);
}

TEST_F(HttpServerTest, TheQueryAndBodyReachTheHandlerDecodedInTheirOrder) {
  StartTls();
  auto client = Client(apitest::kViewerToken);
  client->set_default_headers({{"User-Agent", "dvrstore-test"}});
  client->set_url_encode(false);  // the target goes as written here
  // %3A and %2B decode to ':' and '+', while a bare '+' becomes a space, so "a+b" arrives as "a
  // b". "flag" without '=' has an empty value, the empty piece between the two '&' is dropped, and
  // both "from" parameters stay in their places.
  const auto result = client->Post(
      "/api/v1/echo?to=2027-01-04T10%3A15%3A00%2B01%3A00&from=a+b&"
      "flag&from=second&&empty=",
      "{\"camera\": 3}", "application/json");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  ASSERT_EQ(result->status, 200) << result->body;
  const nlohmann::json echo = nlohmann::json::parse(result->body);
  EXPECT_EQ(echo["query"], nlohmann::json::parse(R"([["to","2027-01-04T10:15:00+01:00"],
      ["from","a b"],["flag",""],["from","second"],["empty",""]])"));
  EXPECT_EQ(echo["body"], "{\"camera\": 3}");
  EXPECT_EQ(echo["path"], "/api/v1/echo");
  EXPECT_EQ(echo["agent"], "dvrstore-test");
}

TEST_F(HttpServerTest, ByteRangesOfALargeAnswerAreAnsweredAsAVideoElementAsksThem) {
  StartTls();
  const uint64_t size = kLargeBytes;
  struct Case {
    std::string range;  // the Range header; empty for none
    int status;
    uint64_t first;  // the bytes answered, for 200 and 206
    uint64_t length;
    std::string contentRange;  // empty for none
  };
  const std::string total = "/" + std::to_string(size);
  // Both ends of a range count, so 0-99 is 100 bytes. "-100" means the last 100: it starts at
  // 3,145,645 and ends at 3,145,744. An end beyond the body is cut to its last byte, and a suffix
  // longer than the body gives all of it. A start at or past the size, or a suffix of zero, is
  // 416. Two ranges at once are answered with the whole body and 200.
  const Case cases[] = {
      {"", 200, 0, size, ""},
      {"bytes=0-", 206, 0, size, "bytes 0-" + std::to_string(size - 1) + total},
      {"bytes=0-99", 206, 0, 100, "bytes 0-99" + total},
      {"bytes=1000000-1999999", 206, 1000000, 1000000, "bytes 1000000-1999999" + total},
      {"bytes=-100", 206, size - 100, 100,
       "bytes " + std::to_string(size - 100) + "-" + std::to_string(size - 1) + total},
      {"bytes=" + std::to_string(size - 10) + "-" + std::to_string(size + 1000), 206, size - 10, 10,
       "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + total},
      {"bytes=-" + std::to_string(size + 5), 206, 0, size,
       "bytes 0-" + std::to_string(size - 1) + total},
      {"bytes=" + std::to_string(size) + "-", 416, 0, 0, "bytes *" + total},
      {"bytes=" + std::to_string(size + 100) + "-" + std::to_string(size + 200), 416, 0, 0,
       "bytes *" + total},
      {"bytes=-0", 416, 0, 0, "bytes *" + total},
      {"bytes=0-1,5-6", 200, 0, size, ""},
  };
  auto client = Client(apitest::kViewerToken);
  for (const Case& c : cases) {
    SCOPED_TRACE("Range: " + c.range);
    httplib::Headers headers;
    if (!c.range.empty()) headers.emplace("Range", c.range);
    const auto result = client->Get("/api/v1/cameras/2/clip.mp4", headers);
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status);
    // A missing header reads as an empty string, so an empty contentRange checks that none was
    // sent.
    EXPECT_EQ(result->get_header_value("Content-Range"), c.contentRange);
    EXPECT_EQ(result->get_header_value("Accept-Ranges"), "bytes");
    // A 416 has no bytes of the clip to compare.
    if (c.status == 416) continue;
    EXPECT_EQ(result->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(c.length));
    // Compared inside EXPECT_TRUE so that a failure prints the size received and not three
    // megabytes of bytes.
    EXPECT_TRUE(result->body == LargeBytes(c.first, c.length)) << result->body.size();
  }
  // HEAD tells the length and sends nothing.
  const auto head = client->Head("/api/v1/cameras/2/clip.mp4");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(size));
  EXPECT_TRUE(head->body.empty());
  // A range asked of an error answer leaves the error whole.
  const auto error = client->Get("/api/v1/nowhere", {{"Range", "bytes=0-3"}});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 404);
  EXPECT_TRUE(nlohmann::json::parse(error->body).contains("error")) << error->body;
}

TEST_F(HttpServerTest, CurlPlaysTheClipByRangesAsABrowserWould) {
  StartTls();
  dvrtest::TempDir dir;
  const std::string file = dir.path() + "/part";
  // The range holds 131071 - 65536 + 1 = 65536 bytes, the second 64 KiB of the clip. The body goes
  // to the file, which leaves only the status in the output.
  const auto result = Curl("-o " + tooltest::Quote(file) + " -r 65536-131071 -w '%{http_code}' " +
                           "-H 'Authorization: Bearer viewer-token' " +
                           tooltest::Quote(Url("/api/v1/cameras/2/clip.mp4")));
  EXPECT_EQ(result.output, "206");
  const std::vector<uint8_t> bytes = tooltest::ReadHostFile(file);
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == LargeBytes(65536, 65536));
}

TEST_F(HttpServerTest, OneConnectionServesManyMoreRequestsThanTheLibrarysDefault) {
  StartTls();
  // curl reuses its connection for every URL of one run: one connect, then none.
  std::string urls;
  for (int i = 0; i < 12; ++i) urls += " " + tooltest::Quote(Url("/healthz"));
  // curl pairs each -o with one URL, so there have to be as many as URLs; a body without one would
  // land among the connection counts.
  const auto result = Curl(
      "-o /dev/null -o /dev/null -o /dev/null -o /dev/null -o /dev/null "
      "-o /dev/null -o /dev/null -o /dev/null -o /dev/null -o /dev/null "
      "-o /dev/null -o /dev/null -w '%{num_connects} '" +
      urls);
  // Each number is the count of new connections for one transfer. A server that closed after 5
  // requests would show further ones in the row.
  EXPECT_EQ(result.output, "1 0 0 0 0 0 0 0 0 0 0 0 ");
}

TEST_F(HttpServerTest, AKeepAliveConnectionEndsAfterItsCountOfRequests) {
  HttpServerOptions options;
  options.keepAliveRequests = 3;
  StartTls(options);
  std::string urls;
  for (int i = 0; i < 7; ++i) urls += " " + tooltest::Quote(Url("/healthz"));
  const auto result = Curl(
      "-o /dev/null -o /dev/null -o /dev/null -o /dev/null -o /dev/null "
      "-o /dev/null -o /dev/null -w '%{num_connects} '" +
      urls);
  // Seven requests at three per connection: the first connection serves 1 to 3, the second 4 to 6
  // and the third the last, so a 1 stands at the first, fourth and seventh place.
  EXPECT_EQ(result.output, "1 0 0 1 0 0 1 ");
}

TEST_F(HttpServerTest, MoreOpenKeepAliveConnectionsThanCoresAreServedAtOnce) {
  StartTls();
  // Each open connection holds a worker: more of them than the library's default pool.
  const size_t held = std::max<size_t>(std::thread::hardware_concurrency(), 8) + 8;
  // There has to be a worker left over for the additional client at the end. With 4 cores 16
  // connections are held, with 32 cores 40; a core count reported as 0 falls back to 8.
  ASSERT_LT(held, HttpServerOptions{}.workers);
  std::vector<std::unique_ptr<httplib::SSLClient>> clients;
  for (size_t i = 0; i < held; ++i) {
    clients.push_back(Client());
    // Without this the client would close its connection after each answer, and no worker would
    // stay held.
    clients.back()->set_keep_alive(true);
    const auto result = clients.back()->Get("/healthz");
    ASSERT_TRUE(result) << i << ": " << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
  }
  // Every one of them is answered again on its own connection, and a new one too.
  for (auto& client : clients) EXPECT_EQ(client->Get("/healthz")->status, 200);
  EXPECT_EQ(Client()->Get("/healthz")->status, 200);
}

TEST_F(HttpServerTest, OversizedHeadersAndBodiesAreRefusedWithAJsonError) {
  HttpServerOptions options;
  options.mostHeaderBytes = 4096;
  options.mostBodyBytes = 1000;
  StartTls(options);
  auto client = Client(apitest::kViewerToken);
  // The echo route reads this header, so the accepted case needs it.
  client->set_default_headers({{"User-Agent", "dvrstore-test"}});
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string body;
    int status;
  };
  httplib::Headers many;
  // Forty values of 100 bytes and their names come to 4430 bytes, beyond the bound of 4096, while
  // each single line stays far below the limit for one line. Only the bound on the sum can refuse
  // them.
  for (int i = 0; i < 40; ++i) many.emplace("X-Filler-" + std::to_string(i), std::string(100, 'h'));
  // Bodies of 1000 and 1001 bytes stand on the two sides of the bound, which is itself still
  // allowed. The single long line is refused with 400 and not with the 431 of too many header
  // bytes.
  const Case cases[] = {
      {"a body within the bound", {}, std::string(1000, 'b'), 200},
      {"a body beyond it", {}, std::string(1001, 'b'), 413},
      {"one header line beyond the library's 8 KiB", {{"X-Long", std::string(9000, 'h')}}, "", 400},
      {"header fields beyond the bound", many, "", 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = client->Post("/api/v1/echo", c.headers, c.body, "text/plain");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
      EXPECT_TRUE(nlohmann::json::parse(result->body).contains("error")) << result->body;
    }
  }
  // A chunked body beyond the bound too.
  const auto chunked = client->Post(
      "/api/v1/echo",
      [](size_t, httplib::DataSink& sink) {
        // A chunked body announces no length, so the server can only count what arrives. The first
        // 600 bytes are within the bound of 1000; the second piece brings them to 1200.
        const std::string piece(600, 'c');
        sink.write(piece.data(), piece.size());
        sink.write(piece.data(), piece.size());
        sink.done();
        return true;
      },
      "text/plain");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 413);
}

// `curl -X POST URL`, as an operator asks for a reload, sends neither a body nor its length: the
// request has an empty body and reaches its route.
TEST_F(HttpServerTest, APostWithoutABodyOrItsLengthHasAnEmptyBody) {
  StartTls();
  const auto result =
      Curl("-X POST -A dvrstore-test -H " +
           tooltest::Quote(std::string("Authorization: Bearer ") + apitest::kViewerToken) +
           " -w ' %{http_code}' " + tooltest::Quote(Url("/api/v1/echo")));
  // The -w text follows the body directly, so the last four characters are a space and the status,
  // and all before them is the JSON.
  ASSERT_EQ(result.output.substr(result.output.size() - 4), " 200") << result.output;
  const nlohmann::json echo =
      nlohmann::json::parse(result.output.substr(0, result.output.size() - 4));
  // The default differs from the expected value, so an answer without the field fails too.
  EXPECT_EQ(echo.value("body", "?"), "");
}

TEST_F(HttpServerTest, HeavyRequestsHeldOpenBeyondTheLimitAreAnswered503) {
  StartTls();
  std::vector<std::future<int>> held;
  for (int i = 1; i <= 2; ++i)
    held.push_back(std::async(std::launch::async, [this, i] {
      const auto result =
          Client(apitest::kViewerToken)->Get("/api/v1/cameras/" + std::to_string(i) + "/snapshot");
      return result ? result->status : -1;
    }));
  // Both requests have to be inside their handlers before the third is sent; otherwise the third
  // could take a free place and wait at the gate itself.
  ASSERT_TRUE(gate_.AwaitWaiting(2));
  const auto busy = Client(apitest::kViewerToken)->Get("/api/v1/cameras/3/snapshot");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->get_header_value("Retry-After"), "5");
  // The limit counts heavy requests only: a light one is answered while both places are taken.
  EXPECT_EQ(Client(apitest::kViewerToken)->Get("/api/v1/status")->status, 200);
  // The held requests cannot finish before this, so it has to come before the waits for their
  // results.
  gate_.Open();
  for (auto& status : held) {
    ASSERT_EQ(status.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(status.get(), 200);
  }
}

TEST_F(HttpServerTest, StopLetsTheAnswerInFlightFinish) {
  StartTls();
  auto held = std::async(std::launch::async, [this] {
    const auto result = Client(apitest::kViewerToken)->Get("/api/v1/cameras/1/snapshot");
    return result ? result->status : -1;
  });
  // Stop may only be called once the request is in its handler; one that arrived later would be
  // turned away and not be in flight.
  ASSERT_TRUE(gate_.AwaitWaiting(1));
  // On a thread of its own, because Stop blocks until the gate opens and this thread is the one
  // that opens it.
  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  // Stop waits for the answer, which waits at the gate.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Meanwhile a new request is turned away.
  const auto refused = Client()->Get("/healthz");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->get_header_value("Connection"), "close");
  gate_.Open();
  ASSERT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(held.get(), 200);
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Nothing listens any more.
  httplib::Client client("127.0.0.1", server_->port());
  client.set_connection_timeout(5);
  EXPECT_FALSE(client.Get("/healthz"));
}

TEST_F(HttpServerTest, StopEndsIdleKeepAliveConnectionsWithoutWaitingOutTheirTime) {
  StartTls();  // 30 s of keep-alive
  std::vector<std::unique_ptr<httplib::SSLClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(Client());
    clients.back()->set_keep_alive(true);
    // One completed request per client makes sure that the connection is open and idle when Stop
    // comes.
    ASSERT_EQ(clients.back()->Get("/healthz")->status, 200);
  }
  const auto started = std::chrono::steady_clock::now();
  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  stopped.get();
  // Well within the 30 s the library would wait (no timed assertion: the bound is generous).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  // A connection that was shut down is not answered any more.
  const auto after = clients.front()->Get("/healthz");
  EXPECT_FALSE(after);
}

TEST_F(HttpServerTest, StopLetsALargeAnswerBeingSentFinish) {
  StartTls();
  // A reader that takes its time: the answer is still being sent when Stop comes.
  std::string received;
  // The gate works the other way round here: the reader opens it and the test waits at it. No
  // request of this test waits there, so it is free for this.
  auto reading = std::async(std::launch::async, [&] {
    auto client = Client(apitest::kViewerToken);
    client->set_keep_alive(true);
    bool stopAsked = false;
    const auto result =
        client->Get("/api/v1/cameras/2/clip.mp4", [&](const char* data, size_t length) {
          received.append(data, length);
          // Only once, after about a twelfth of the clip. The pause then keeps the reader from
          // draining the rest while Stop begins.
          if (!stopAsked && received.size() > 256 * 1024) {
            stopAsked = true;
            gate_.Open();  // tells the test to stop the server now
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
          }
          return true;
        });
    return result ? result->status : -1;
  });
  ASSERT_TRUE(gate_.Wait());
  server_->Stop();
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // get() also ends the other thread's use of `received`, so it may be read only after this.
  EXPECT_EQ(reading.get(), 200);
  EXPECT_TRUE(received == LargeBytes(0, kLargeBytes)) << received.size();
}

TEST(HttpServerStartTest, ThingsThatCannotBeListenedOnAreRefusedAtStart) {
  tool::ApiRouter router(apitest::Tokens(), tool::ApiLimits{}, nullptr);
  dvrtest::TempDir dir;
  tooltest::WriteHostFile(dir.path() + "/junk.pem", {'n', 'o', 't', ' ', 'p', 'e', 'm'});
  HttpServerOptions taken;
  taken.listener.port = 0;
  // Kept running through all the cases, so that its port is really taken for the one that asks for
  // a port in use.
  HttpServer first(taken, &router);
  first.Start();

  struct Case {
    const char* what;
    tool::ServeListener listener;
    tool::AppError::Cause cause;
    const char* named;  // what the message names
  };
  // What the settings alone rule out is kBadValue; what fails only when tried, such as reading a
  // file or binding, is kWork. The missing certificate is paired with a key file that exists, so
  // only the certificate can be at fault. The last case sets the listener's flag, and its plain
  // HTTP beyond loopback then gets as far as the attempt to listen.
  const Case cases[] = {
      {"plain HTTP on every address",
       {"0.0.0.0", 0, "", "", false},
       tool::AppError::Cause::kBadValue,
       "0.0.0.0:0: plain HTTP only on loopback"},
      {"plain HTTP on a LAN address",
       {"192.168.1.20", 8080, "", "", false},
       tool::AppError::Cause::kBadValue,
       "192.168.1.20:8080"},
      {"a missing certificate",
       {"127.0.0.1", 0, dir.path() + "/none.pem", dir.path() + "/junk.pem", false},
       tool::AppError::Cause::kWork,
       "cannot read the TLS certificate"},
      {"a certificate that is not one",
       {"127.0.0.1", 0, dir.path() + "/junk.pem", dir.path() + "/junk.pem", false},
       tool::AppError::Cause::kWork,
       "cannot be used"},
      {"a port in use",
       {"127.0.0.1", first.port(), "", "", false},
       tool::AppError::Cause::kWork,
       "Address already in use"},
      {"an address not of this machine",
       {"192.0.2.1", 0, "", "", true},
       tool::AppError::Cause::kWork,
       "cannot listen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServerOptions options;
    options.listener = c.listener;
    HttpServer server(options, &router);
    try {
      server.Start();
      // Reached only when Start did not throw; the failure is recorded and the remaining cases
      // still run.
      ADD_FAILURE() << "started on port " << server.port();
    } catch (const tool::AppError& e) {
      EXPECT_EQ(e.cause(), c.cause);
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
  // A server that is already running refuses a second Start.
  EXPECT_THROW(first.Start(), tool::AppError);
  first.Stop();
}

}  // namespace
